"""--help, -h and --version: answers on stdout with exit status 0, before
any settings, database or file is touched."""

import unittest

from harness import NAMESPACES, NO_DEPLOY, WINDOWS, Scratch, build_version, posix_only
from test_proxy_config import HOST, SCHEMA, TEMPLATE, inserts

SYSTEM_DEPLOY = "/etc/hostcfg/deploy.cfg"
BROKEN = {"SymbolOrder": "ABC"}


class InfoOptionsTest(unittest.TestCase):
    def scratch(self, deploy=None):
        s = Scratch(deploy)
        self.addCleanup(s.cleanup)
        return s

    def test_help_fits_one_screen(self):
        # A broken deploy.cfg must not hide the usage.
        for deploy in [None, BROKEN]:
            for option in ["--help", "-h"]:
                with self.subTest(option=option, deploy=deploy):
                    s = self.scratch(deploy)
                    before = s.files()
                    r = s.run(option, "2", "192.0.2.10")
                    self.assertEqual((0, b""), (r.returncode, r.stderr))
                    lines = r.out_lines
                    self.assertTrue(lines[0].startswith("Usage: hostcfg MODE HOST"), lines[0])
                    self.assertLessEqual(len(lines), 24)
                    self.assertLessEqual(max(len(l) for l in lines), 79)
                    for mode_line in ["hostcfg 1 HOST", "hostcfg 2 HOST", "hostcfg 3 HOST PEER"]:
                        self.assertIn(mode_line, r.stdout.decode())
                    self.assertEqual(before, s.files())

    @posix_only("the path is the POSIX one; on Windows deploy.cfg is beside the executable only")
    def test_version_names_the_deploy_cfg_in_use(self):
        s = self.scratch({"OdbcDriver": "SQLite3"})
        r = s.run("--version")
        self.assertEqual((0, b""), (r.returncode, r.stderr))
        # The version names the build: the release and the commit.
        self.assertEqual(["hostcfg " + build_version(), "deploy.cfg: " + s.path("deploy.cfg")],
                         r.out_lines)
        # Also when that file is invalid: --version is how an operator finds it.
        s.write_deploy(BROKEN)
        self.assertEqual(r.out_lines, s.run("--version").out_lines)

    @posix_only("the path is the POSIX one; on Windows deploy.cfg is beside the executable only")
    @unittest.skipUnless(NAMESPACES, "no private mount namespace (unshare) on this machine")
    def test_version_without_a_local_file_names_the_system_one(self):
        # The system folder is the test's own, empty or with a file; the
        # machine's is never looked at.
        s = self.scratch(NO_DEPLOY)
        for files, tail in [({}, " (absent: every key at its default)"),
                            ({"deploy.cfg": "[Deployment]\nExitStatus=detailed\n"}, "")]:
            with self.subTest(files=files):
                r = s.run_with_system_settings(files, "--version")
                self.assertEqual((0, b""), (r.returncode, r.stderr))
                self.assertEqual("deploy.cfg: " + SYSTEM_DEPLOY + tail, r.out_lines[1])

    def test_only_the_first_argument_is_an_option(self):
        # Anything else keeps its old meaning: an unknown mode does nothing.
        # ("--help" after the mode is a misplaced option: see below.)
        s = self.scratch()
        for args in [("-help", "x")]:
            with self.subTest(args=args):
                r = s.run(*args)
                self.assertEqual((0, b"", b""), (r.returncode, r.stdout, r.stderr))

    def test_unknown_option_is_refused_with_the_usage(self):
        # Before the mode, an argument that starts with "--" is an option;
        # one the tool does not know ends the run before anything is read,
        # even with a deploy.cfg that would stop it.
        s = self.scratch()
        s.write_deploy(BROKEN)
        usage = self.scratch().run("--help").stdout
        for args in [("--bogus",), ("--helpx", "192.0.2.10"), ("--HELP", "2", "x")]:
            with self.subTest(args=args):
                r = s.run(*args)
                self.assertEqual(2, r.returncode)
                self.assertEqual(b"", r.stdout)
                self.assertEqual(("Unknown Option: %s\n" % args[0]).encode() + usage, r.stderr)
        # "--" alone ends the options: what follows is the mode.
        r = self.scratch().run("--", "0", "x")
        self.assertEqual((0, b"", b""), (r.returncode, r.stdout, r.stderr))

    def test_option_after_the_mode_is_refused(self):
        # Taken for a spare argument, "--dry-run" after the mode would give a
        # live run. Everything is in place for one that would replace the
        # outputs, so a run that went ahead would show.
        s = self.scratch({"OdbcDriver": "SQLite3"})
        s.write("db.cfg", "[MainHost]\r\nDBNAME=b.db\r\n")
        s.write("squid.conf.template", TEMPLATE)
        s.sqlite("b.db", SCHEMA + inserts([(HOST, 1, "10.0.0.5", "a.test")]))
        s.write("squid.conf", b"old\r\n")
        usage = self.scratch().run("--help").stdout
        before = {name: s.read(name) for name in s.files()}
        # Each case with the option its line names: the first after the mode.
        cases = [(("2", HOST, "--dry-run"), "--dry-run"),
                 (("2", HOST, "--allow-shrink"), "--allow-shrink"),
                 (("--dry-run", "3", HOST, "10.0.0.9", "--allow-shrink"), "--allow-shrink"),
                 (("3", HOST, "--dry-run", "10.0.0.9"), "--dry-run"),
                 (("2", HOST, "--bogus", "--dry-run"), "--bogus"),
                 (("1", HOST, "--"), "--"),
                 (("0", "--help"), "--help"),
                 (("--", "2", HOST, "--dry-run"), "--dry-run"),
                 # One dash, or a dash an editor or a chat tool put in place
                 # of "--": each would have made a live run.
                 (("2", HOST, "-dry-run"), "-dry-run"),
                 (("2", HOST, "-n"), "-n"),
                 (("3", HOST, "10.0.0.9", "-"), "-")]
        dashes = ["\u2010", "\u2011", "\u2012", "\u2013", "\u2014", "\u2015", "\u2212",
                  "\ufe58", "\ufe63", "\uff0d"]
        cases += [(("2", HOST, dash + "dry-run"), dash + "dry-run") for dash in dashes]
        for args, option in cases:
            with self.subTest(args=args):
                r = s.run(*args)
                self.assertEqual(2, r.returncode)
                self.assertEqual(b"", r.stdout)
                tail = b" (options go before the mode)\n" + usage
                if WINDOWS and not option.isascii():
                    # The line echoes the argument in the ANSI code page.
                    self.assertTrue(r.stderr.startswith(b"Misplaced Option: "), r.stderr)
                    self.assertTrue(r.stderr.endswith(tail), r.stderr)
                else:
                    self.assertEqual(b"Misplaced Option: " + option.encode("utf-8") + tail,
                                     r.stderr)
                self.assertEqual(before, {name: s.read(name) for name in s.files()})
        # The same run without the misplaced option does go ahead.
        r = s.run("2", HOST)
        self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
        self.assertNotEqual(b"old\r\n", s.read("squid.conf"))
