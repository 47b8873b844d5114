"""deploy.cfg names the tool does not read: one stderr line each, and the
run goes on with the settings it does read."""

import os
import shutil
import unittest

from harness import SOURCE_DIR, WINDOWS, Scratch
from test_proxy_config import SCHEMA, TEMPLATE, inserts

HOST = "192.0.2.10"


def shown_path(scratch):
    path = scratch.path("deploy.cfg")
    if WINDOWS:
        # The Windows build names the file as Windows does, on Wine's
        # drive for the root.
        path = "Z:" + path.replace("/", "\\")
    # A backslash is escaped like every byte that could read as an escape.
    return path.replace("\\", "\\\\")


class DeployWarningsTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch()
        self.addCleanup(self.s.cleanup)
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=bindings.db\r\n")
        self.s.write("squid.conf.template", TEMPLATE)
        self.s.sqlite("bindings.db", SCHEMA + inserts([(HOST, 1, "10.0.0.5", "alpha.test")]))

    def test_unknown_keys_and_sections_warn_and_the_run_goes_on(self):
        self.s.write("deploy.cfg",
                     "ProxySyntax=cache_peer_access\r\n"
                     "[Deployment]\r\n"
                     "OdbcDriver=SQLite3\r\n"
                     "ProxyChek=/usr/sbin/squid\r\n"
                     "proxysyntax=cache_peer_access\r\n"
                     "# ProxyCheker=commented out, not a key\r\n"
                     "[Deploy]\r\n"
                     "ProxyCheck=/no/such/squid\r\n")
        r = self.s.run("2", HOST)
        path = shown_path(self.s)
        self.assertEqual(0, r.returncode)
        self.assertEqual([
            "Unknown Section: %s [Deploy] (ignored)" % path,
            "Unknown Setting: %s ProxySyntax (outside [Deployment]; ignored)" % path,
            "Unknown Setting: %s [Deployment] ProxyChek (ignored)" % path,
        ], r.err_lines)
        # The keys of [Deployment] were read (the dstdomain form, any case of
        # the key), the other section's check was not run.
        self.assertEqual("OK_2", r.out_lines[-1])
        self.assertIn(b"dstdomain -n alpha.test", self.s.read("squid.conf"))

    def test_repeats_and_malformed_lines_warn_and_change_nothing(self):
        # Each slip is told, and the values are the ones read before the
        # warnings: a repeated key's first line (an empty one gives the
        # default, so the check that would fail is not run; the invalid
        # second ProxySyntax is never looked at), a malformed line is no
        # setting, a second [Deployment] is not read at all.
        self.s.write("deploy.cfg",
                     "stray words\r\n"
                     "[Deployment]\r\n"
                     "OdbcDriver=SQLite3\r\n"
                     "ProxyCheck=\r\n"
                     "ExitStatus detailed\r\n"
                     "ProxySyntax=cache_peer_access\r\n"
                     "ProxyCheck=/no/such/squid\r\n"
                     "\r\n"
                     "  # a comment, and a blank line above\r\n"
                     "proxysyntax = nonsense\r\n"
                     "ProxyCheck=/no/such/squid -k parse\r\n"
                     "[DEPLOYMENT]\r\n"
                     "ExitStatus=detailed\r\n"
                     "ProxyReload=/no/such/reload\r\n")
        r = self.s.run("0", HOST)
        path = shown_path(self.s)
        self.assertEqual([
            'Malformed Line: %s line 1: "stray words" (not key=value, and outside [Deployment]; '
            'ignored)' % path,
            'Malformed Line: %s [Deployment] line 5: "ExitStatus detailed" (not key=value; '
            'ignored)' % path,
            "Repeated Section: %s [DEPLOYMENT] at line 12 (its keys are not read; the one at "
            "line 2 is)" % path,
            "Repeated Setting: %s [Deployment] ProxyCheck (lines 4, 7 and 11; line 4 is used: "
            "its value is empty, so the default applies)" % path,
            "Repeated Setting: %s [Deployment] ProxySyntax (lines 6 and 10; line 6 is used)"
            % path,
        ], r.err_lines)
        # ExitStatus stayed always-zero: a mode that does nothing gives 0.
        self.assertEqual(0, r.returncode)
        r = self.s.run("2", HOST)
        self.assertEqual(5, len(r.err_lines), r.err_lines)
        self.assertEqual((0, "OK_2"), (r.returncode, r.out_lines[-1]))
        self.assertIn(b"dstdomain -n alpha.test", self.s.read("squid.conf"))

    def test_byte_order_mark_of_a_windows_editor_is_no_part_of_the_section(self):
        # Left in, it would hide [Deployment]: every key would warn as being
        # outside it and fall back to its default (the historical form).
        self.s.write("deploy.cfg", b"\xef\xbb\xbf[Deployment]\r\nOdbcDriver=SQLite3\r\n"
                     b"ProxySyntax=cache_peer_access\r\n")
        r = self.s.run("2", HOST)
        self.assertEqual((0, []), (r.returncode, r.err_lines))
        self.assertEqual("OK_2", r.out_lines[-1])
        self.assertIn(b"dstdomain -n alpha.test", self.s.read("squid.conf"))

    def test_a_file_with_no_section_to_read_stops_the_start(self):
        # Read on, each would run on the defaults: the historical lines, no
        # check, no guard. A file of comments alone is an empty one.
        utf16 = "\ufeff[Deployment]\r\nOdbcDriver=SQLite3\r\n".encode("utf-16-le")
        cases = [
            ("misspelt header", b"[Deploymnet]\r\nOdbcDriver=SQLite3\r\n", ""),
            ("no header", b"OdbcDriver=SQLite3\r\nExitStatus=detailed\r\n", ""),
            ("UTF-16", utf16, " (the file is UTF-16: save it as UTF-8)"),
            ("UTF-16 big-endian", "\ufeff[Deployment]\r\n".encode("utf-16-be"),
             " (the file is UTF-16: save it as UTF-8)"),
        ]
        for label, data, tail in cases:
            with self.subTest(label):
                self.s.write("deploy.cfg", data)
                before = self.s.files()
                r = self.s.run("2", HOST)
                self.assertEqual((1, b""), (r.returncode, r.stdout))
                self.assertEqual(["Fatal Error: MFC initialization failed",
                                  "Settings Unread: %s has no [Deployment] section%s"
                                  % (shown_path(self.s), tail)], r.err_lines)
                self.assertEqual(before, self.s.files())
        self.s.write("deploy.cfg", b"# all defaults\r\n\r\n; [Deploy]\r\n")
        r = self.s.run("0", HOST)
        self.assertEqual((0, b"", b""), (r.returncode, r.stdout, r.stderr))

    def test_packaged_file_and_a_failed_start_give_no_warnings(self):
        shutil.copy(os.path.join(SOURCE_DIR, "packaging", "deploy.cfg"), self.s.path("deploy.cfg"))
        r = self.s.run("0", HOST)  # starts the platform, then does nothing
        # The packaged file sets ExitStatus=detailed: a mode that writes
        # nothing gives 2, silently.
        self.assertEqual((2, b"", b""), (r.returncode, r.stdout, r.stderr))
        # An invalid value fails the start with its two lines, nothing more.
        self.s.write("deploy.cfg", "[Deployment]\r\nLoginTimeout=soon\r\nBogus=1\r\n")
        r = self.s.run("0", HOST)
        self.assertEqual(1, r.returncode)
        self.assertEqual(2, len(r.err_lines))


if __name__ == "__main__":
    unittest.main()
