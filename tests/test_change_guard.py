"""What reaches a live proxy: the shrink guard against a result that lost
most of its names, only a change replacing an output or reaching the check
and the reload, and the dry run that shows the change as a diff and writes
nothing. The real executable on SQLite's own library, in scratch folders."""

import os
import subprocess
import sys
import unittest

from harness import Scratch, encode, posix_only
from test_proxy_config import HOST, QUERY, SCHEMA, TEMPLATE, inserts

TYPO_HOST = "192.0.2.01"  # meant: 192.0.2.10
FILTER_SCHEMA = """
CREATE TABLE filterKeyList (filterKeyID INT PRIMARY KEY, filterKeyName NVARCHAR(50),
                            filterKeyLevel INT, filterKeyStatus INT);
CREATE TABLE filterDomainList (filterDomainID INT PRIMARY KEY, filterDomainName NVARCHAR(255),
                               filterDomainStatus INT);
"""
FILTER_TEMPLATE = b"keys=${FILTERKEYLIST}\r\ndomains=${FILTERDOMAINLIST}\r\n"
OUTPUTS = ("squid.conf", "domain.list")

# A stand-in for the check and the reload: it adds a line to "<its own
# name>.log", so a test can count its runs, prints nothing and exits 0.
COUNTER = "#!%s\nimport sys\nopen(sys.argv[0] + '.log', 'a').write('ran\\n')\n" % sys.executable


def rows(count, first=0, host=HOST):
    return [(host, 1, "10.0.0.5", "d%d.test" % i)
            for i in range(first, first + count)]


def refused(gone, current, percent=50, output="domain.list"):
    return ["Shrink Refused: %d of the %d domains of %s would go (MaxShrinkPercent=%d); "
            "nothing was written" % (gone, current, output, percent)]


class GuardTestCase(unittest.TestCase):
    DEPLOY = {"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access"}

    def setUp(self):
        self.s = Scratch(self.DEPLOY)
        self.addCleanup(self.s.cleanup)
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=bindings.db\r\nDBUSER_E_COM=%s\r\n"
                     "DBPWD_E_COM=%s\r\n" % (encode("web"), encode("secret")))
        self.s.write("squid.conf.template", TEMPLATE)

    def bindings(self, bound, domains=()):
        """Makes the database afresh: the bindings `bound`, and for mode 1
        the filter domains `domains`."""
        if self.s.exists("bindings.db"):
            os.remove(self.s.path("bindings.db"))
        filters = "".join("INSERT INTO filterDomainList VALUES (%d, '%s', 1);\n" % (i, d)
                          for i, d in enumerate(domains))
        self.s.sqlite("bindings.db", SCHEMA + FILTER_SCHEMA + inserts(bound) + filters)

    def outputs(self, names=OUTPUTS):
        return {n: self.s.read(n) for n in names}

    def identity(self, names=OUTPUTS):
        """Inode and modification time of each output: equal only when it was
        not replaced."""
        return {n: (os.stat(self.s.path(n)).st_ino, os.stat(self.s.path(n)).st_mtime_ns)
                for n in names}

    def assert_ok(self, r, word="OK_2", host=HOST):
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual([QUERY % ("'" + host + "'"), word], r.out_lines)

    def assert_refused(self, r, err, host=HOST):
        self.assertEqual(0, r.returncode)
        self.assertEqual([QUERY % ("'" + host + "'")], r.out_lines)
        self.assertEqual(err, r.err_lines)


class ShrinkGuardTest(GuardTestCase):
    DEPLOY = dict(GuardTestCase.DEPLOY, MaxShrinkPercent="50")

    def test_a_quarter_lost_passes_two_thirds_lost_is_refused(self):
        self.bindings(rows(4))
        self.assert_ok(self.s.run("2", HOST))
        self.bindings(rows(3))
        self.assert_ok(self.s.run("2", HOST))
        self.assertEqual(b"d0.test\r\nd1.test\r\nd2.test\r\n", self.s.read("domain.list"))
        kept = self.outputs()
        names = self.s.files()

        self.bindings(rows(1))
        self.assert_refused(self.s.run("2", HOST), refused(2, 3))
        self.assertEqual(kept, self.outputs())
        self.assertEqual(names, self.s.files(), "nothing staged is left")

        # One run let through; the guard holds again for the next.
        r = self.s.run("--allow-shrink", "2", HOST)
        self.assert_ok(r)
        self.assertEqual(b"", r.stderr)
        self.assertEqual(b"d0.test\r\n", self.s.read("domain.list"))
        self.bindings([])
        self.assert_refused(self.s.run("2", HOST), refused(1, 1))

    def test_the_typo_host_is_refused(self):
        self.bindings(rows(3))
        self.assert_ok(self.s.run("2", HOST))
        kept = self.outputs()
        self.assert_refused(self.s.run("2", TYPO_HOST), refused(3, 3), host=TYPO_HOST)
        self.assertEqual(kept, self.outputs())
        r = self.s.run("3", TYPO_HOST, "10.0.0.9")
        self.assert_refused(r, refused(3, 3), host=TYPO_HOST)
        self.assertEqual(kept, self.outputs())

    def test_unset_the_guard_lets_any_result_through(self):
        self.s.write_deploy(GuardTestCase.DEPLOY)
        self.bindings(rows(3))
        self.assert_ok(self.s.run("2", HOST))
        self.assert_ok(self.s.run("2", TYPO_HOST), host=TYPO_HOST)
        self.assertEqual(b"", self.s.read("domain.list"))

    def test_invalid_values_stop_the_start(self):
        self.bindings(rows(3))
        for value in ["101", "-1", "fifty", "50%", "5.5", "0x10"]:
            with self.subTest(value):
                self.s.write_deploy(dict(self.DEPLOY, MaxShrinkPercent=value))
                r = self.s.run("2", HOST)
                self.assertEqual(1, r.returncode)
                self.assertEqual([], r.out_lines)
                self.assertEqual("Fatal Error: MFC initialization failed", r.err_lines[0])
                self.assertTrue(r.err_lines[1].endswith(
                    "MaxShrinkPercent must be a whole number from 0 to 100, found " + value),
                    r.err_lines[1])
                self.assertFalse(self.s.exists("squid.conf"))
        for value, refused_at_one in [("0", True), ("100", False)]:
            with self.subTest(value):
                self.s.write_deploy(dict(self.DEPLOY, MaxShrinkPercent=value))
                self.bindings(rows(3))
                self.assert_ok(self.s.run("2", HOST))
                self.bindings(rows(2))
                r = self.s.run("2", HOST)
                if refused_at_one:
                    self.assert_refused(r, refused(1, 3, 0))
                else:
                    self.assert_ok(r)


WRONG_HOST = "192.0.2.11"


class WhichNamesTest(GuardTestCase):
    """The guard compares the names the proxy serves now with those the run
    would serve, whichever output holds them."""
    DEPLOY = dict(GuardTestCase.DEPLOY, MaxShrinkPercent="50")

    def test_a_wrong_host_with_as_many_bindings_is_refused(self):
        self.bindings(rows(3) + rows(3, first=10, host=WRONG_HOST))
        self.assert_ok(self.s.run("2", HOST))
        kept = self.outputs()
        self.assert_refused(self.s.run("2", WRONG_HOST), refused(3, 3), host=WRONG_HOST)
        self.assertEqual(kept, self.outputs())
        # What it adds never makes up for what goes: a run that keeps one name
        # of three and adds ten is refused too.
        self.bindings(rows(1) + rows(10, first=20))
        self.assert_refused(self.s.run("2", HOST), refused(2, 3))
        # One gone, whatever is added, passes.
        self.bindings(rows(2) + rows(10, first=20))
        self.assert_ok(self.s.run("2", HOST))

    def test_without_domain_list_the_names_of_squid_conf_count(self):
        # A layout in which the proxy reads squid.conf alone: domain.list may
        # be gone, and the guard still sees what is served, in both forms.
        for syntax in ("cache_peer_access", "cache_peer_domain"):
            with self.subTest(syntax):
                self.s.write_deploy(dict(self.DEPLOY, ProxySyntax=syntax))
                self.bindings(rows(3) + rows(3, first=10, host=WRONG_HOST))
                for name in OUTPUTS:
                    if self.s.exists(name):
                        os.remove(self.s.path(name))
                self.assert_ok(self.s.run("2", HOST))
                os.remove(self.s.path("domain.list"))
                config = self.s.read("squid.conf")
                for host in (TYPO_HOST, WRONG_HOST):
                    self.assert_refused(self.s.run("2", host),
                                        refused(3, 3, output="squid.conf"), host=host)
                    self.assertEqual(config, self.s.read("squid.conf"))
                    self.assertFalse(self.s.exists("domain.list"))
                # The same names again pass, and bring domain.list back.
                self.assert_ok(self.s.run("2", HOST))
                self.assertEqual(config, self.s.read("squid.conf"))
                self.assertEqual(b"d0.test\r\nd1.test\r\nd2.test\r\n",
                                 self.s.read("domain.list"))

    def test_names_in_a_file_squid_conf_names(self):
        # The served names kept in a file of their own that squid.conf names:
        # the template's own list is in both the old and the new outputs.
        self.s.write("squid.conf.template",
                     b'${recordliststr}acl served dstdomain -n "static.list"\r\n')
        self.s.write("static.list", b"one.test\r\ntwo.test\r\nthree.test\r\n")
        self.bindings(rows(2))
        self.assert_ok(self.s.run("2", HOST))
        os.remove(self.s.path("domain.list"))
        # Two of the five names go: within 50.
        self.assert_ok(self.s.run("2", TYPO_HOST), host=TYPO_HOST)
        self.s.write("squid.conf", b'acl served dstdomain "static.list"\r\n'
                     b"acl mine dstdomain .a.test b.test c.test d.test\r\n")
        os.remove(self.s.path("domain.list"))
        self.assert_refused(self.s.run("2", TYPO_HOST), refused(4, 7, output="squid.conf"),
                            host=TYPO_HOST)


class CountingTestCase(GuardTestCase):
    """A check and a reload that count their runs."""

    def setUp(self):
        super().setUp()
        for name in ("check", "reload"):
            self.s.write(name, COUNTER)
            os.chmod(self.s.path(name), 0o755)
        self.s.write_deploy(dict(self.DEPLOY, ProxyCheck=self.s.path("check"),
                                 ProxyReload=self.s.path("reload")))

    def runs(self, name):
        log = name + ".log"
        return self.s.read(log).count(b"ran") if self.s.exists(log) else 0


@posix_only("helper commands are not run on Windows")
class OnlyChangesTest(CountingTestCase):
    """The same rows again replace nothing and reach neither the check nor
    the reload."""

    def test_two_identical_runs_reload_once(self):
        self.bindings(rows(4))
        self.assert_ok(self.s.run("2", HOST))
        before = self.identity()
        r = self.s.run("2", HOST)
        self.assert_ok(r)
        self.assertEqual(b"", r.stderr)
        self.assertEqual(before, self.identity())
        self.assertEqual((1, 1), (self.runs("check"), self.runs("reload")))

        self.bindings(rows(5))
        self.assert_ok(self.s.run("2", HOST))
        self.assertNotEqual(before, self.identity())
        self.assertEqual((2, 2), (self.runs("check"), self.runs("reload")))

    def test_a_change_in_domain_list_alone_replaces_it_alone(self):
        # A template without the records makes the same squid.conf for any
        # rows: a new name changes domain.list alone, and only it is
        # replaced. The check and the reload still run: the proxy may read
        # domain.list.
        self.s.write("squid.conf.template", b"http_port 80\r\n")
        self.bindings(rows(2))
        self.assert_ok(self.s.run("2", HOST))
        before = self.identity()
        self.bindings(rows(3))
        self.assert_ok(self.s.run("2", HOST))
        after = self.identity()
        self.assertEqual(before["squid.conf"], after["squid.conf"])
        self.assertNotEqual(before["domain.list"], after["domain.list"])
        self.assertEqual((2, 2), (self.runs("check"), self.runs("reload")))

    def test_mode_1_unchanged_file_is_not_replaced(self):
        self.s.write("IISFILTER.CFG.template", FILTER_TEMPLATE)
        self.s.write_deploy(dict(self.DEPLOY, FilterSettingsPath=self.s.path("db.cfg")))
        self.bindings([], domains=["a.test", "b.test"])
        r = self.s.run("1", HOST)
        self.assertEqual(["OK_1"], r.out_lines, r.stderr)
        before = self.identity(["IISFILTER.CFG"])
        r = self.s.run("1", HOST)
        self.assertEqual(["OK_1"], r.out_lines, r.stderr)
        self.assertEqual(before, self.identity(["IISFILTER.CFG"]))
        self.bindings([], domains=["a.test", "c.test"])
        self.assertEqual(["OK_1"], self.s.run("1", HOST).out_lines)
        self.assertNotEqual(before, self.identity(["IISFILTER.CFG"]))
        self.assertEqual(b"keys=\r\ndomains=@a.test@c.test\r\n", self.s.read("IISFILTER.CFG"))


# A reload that counts its runs like COUNTER, and fails while a file
# "<its own name>.fail" exists.
FLAKY_RELOAD = ("#!%s\nimport os, sys\nopen(sys.argv[0] + '.log', 'a').write('ran\\n')\n"
                "sys.exit(1 if os.path.exists(sys.argv[0] + '.fail') else 0)\n" % sys.executable)
PENDING = ".hostcfg.reload-pending"


@posix_only("helper commands are not run on Windows")
class ReloadRetryTest(CountingTestCase):
    """A reload that failed after the outputs were replaced is tried again by
    the next runs, changed or not, until one succeeds."""

    def setUp(self):
        super().setUp()
        self.s.write("reload", FLAKY_RELOAD)
        self.s.write_deploy(dict(self.DEPLOY, ProxyCheck=self.s.path("check"),
                                 ProxyReload=self.s.path("reload"), ExitStatus="detailed"))

    def assert_reload_failed(self, r):
        self.assertEqual(3, r.returncode, r.stderr)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "OK_2"], r.out_lines)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        self.assertTrue(r.err_lines[0].startswith("Reload Failed: "), r.err_lines)

    def test_a_failed_reload_is_retried_until_it_succeeds(self):
        self.bindings(rows(3))
        self.s.write("reload.fail", b"")
        self.assert_reload_failed(self.s.run("2", HOST))
        self.assertTrue(self.s.exists(PENDING))
        before = self.identity()

        # Nothing changed: the outputs stay, the check (passed by these very
        # files) does not run again, the reload does, and fails again.
        self.assert_reload_failed(self.s.run("2", HOST))
        self.assertEqual(before, self.identity())
        self.assertEqual((1, 2), (self.runs("check"), self.runs("reload")))
        self.assertTrue(self.s.exists(PENDING), "the marker outlives the sweep")

        # A dry run tells of it, and leaves it.
        r = self.s.run("--dry-run", "2", HOST)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "OK_2",
                          "Reload Pending: ./%s (an earlier ProxyReload failed; the next run "
                          "reloads, changed or not)" % PENDING, "No change"], r.out_lines)
        self.assertEqual(2, self.runs("reload"))
        self.assertTrue(self.s.exists(PENDING))

        # The proxy is back: the next run reloads, succeeds and clears it;
        # the one after has nothing to do.
        os.remove(self.s.path("reload.fail"))
        self.assert_ok(self.s.run("2", HOST))
        self.assertFalse(self.s.exists(PENDING))
        self.assert_ok(self.s.run("2", HOST))
        self.assertEqual((1, 3), (self.runs("check"), self.runs("reload")))
        self.assertEqual(before, self.identity())
        r = self.s.run("--dry-run", "2", HOST)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "OK_2", "No change"], r.out_lines)

    def test_a_changed_run_that_reloads_clears_the_marker(self):
        self.bindings(rows(3))
        self.s.write("reload.fail", b"")
        self.assert_reload_failed(self.s.run("2", HOST))
        os.remove(self.s.path("reload.fail"))
        self.bindings(rows(4))
        self.assert_ok(self.s.run("2", HOST))
        self.assertFalse(self.s.exists(PENDING))
        self.assertEqual((2, 2), (self.runs("check"), self.runs("reload")))

    def test_refused_runs_and_runs_without_a_reload_leave_no_marker_behind(self):
        self.bindings(rows(3))
        self.s.write("reload.fail", b"")
        self.assert_reload_failed(self.s.run("2", HOST))
        # A refused run reloads nothing and keeps the marker.
        self.s.write_deploy(dict(self.DEPLOY, ProxyCheck="/bin/false",
                                 ProxyReload=self.s.path("reload"), ExitStatus="detailed"))
        self.bindings(rows(4))
        self.assertEqual(2, self.s.run("2", HOST).returncode)
        self.assertEqual(1, self.runs("reload"))
        self.assertTrue(self.s.exists(PENDING))
        # Without ProxyReload there is nothing to retry, and no marker is made.
        os.remove(self.s.path(PENDING))
        self.s.write_deploy(dict(self.DEPLOY, ExitStatus="detailed"))
        self.bindings(rows(5))
        self.assert_ok(self.s.run("2", HOST))
        self.assertFalse(self.s.exists(PENDING))

    def test_a_planted_link_is_not_followed(self):
        # A link of the marker's name counts as the marker; the run never
        # writes through it.
        outside = self.s.path("elsewhere")
        os.symlink(outside, self.s.path(PENDING))
        self.bindings(rows(3))
        self.s.write("reload.fail", b"")
        self.assert_reload_failed(self.s.run("2", HOST))
        self.assertFalse(os.path.lexists(outside))
        self.assertTrue(os.path.islink(self.s.path(PENDING)))
        os.remove(self.s.path("reload.fail"))
        self.assert_ok(self.s.run("2", HOST))
        self.assertFalse(os.path.lexists(self.s.path(PENDING)))


# Files an operator or an editor keeps beside the outputs. The sweep of what
# killed runs left must never take them, however old.
LOOK_ALIKES = (".squid.conf.backup", ".domain.list.201231", ".squid.conf.swp",
               ".domain.list.orig", ".squid.conf.Ab12Cd")


class SweepTest(GuardTestCase):
    """A run removes the staged files that a killed run left, and nothing
    else."""

    def test_look_alikes_stay_and_what_a_killed_run_left_goes(self):
        self.bindings(rows(3))
        three_days_ago = os.stat(self.s.path("db.cfg")).st_mtime - 3 * 24 * 3600
        for i, name in enumerate(LOOK_ALIKES):
            self.s.write(name, b"kept by the operator\r\n")
            if i % 2 == 0:
                os.utime(self.s.path(name), (three_days_ago, three_days_ago))
        # What runs killed outright left, just now and days ago: no run holds
        # them.
        left = [".hostcfg-squid.conf.k3vz0q8m2d7a", ".hostcfg-domain.list.000000000000"]
        for name in left:
            self.s.write(name, b"half a staged file")
        os.utime(self.s.path(left[1]), (three_days_ago, three_days_ago))

        self.assert_ok(self.s.run("2", HOST))
        for name in LOOK_ALIKES:
            self.assertTrue(self.s.exists(name), name)
            self.assertEqual(b"kept by the operator\r\n", self.s.read(name))
        for name in left:
            self.assertFalse(self.s.exists(name), name)
        self.assertEqual([], [n for n in self.s.files() if n.startswith(".hostcfg-")],
                         "nothing staged is left")


def diff_u(old, new, name):
    """What diff -u writes for the pair, labelled as the dry run labels."""
    folder = Scratch()
    try:
        folder.write("old", old)
        folder.write("new", new)
        return subprocess.run(["diff", "-u", "--label", name, "--label", name + " (new)",
                               folder.path("old"), folder.path("new")],
                              stdout=subprocess.PIPE).stdout
    finally:
        folder.cleanup()


@posix_only("the check and the reload are helper commands; diff is the reference")
class DryRunTest(CountingTestCase):
    def test_dry_run_shows_the_diff_and_writes_nothing(self):
        self.bindings(rows(6))
        self.assert_ok(self.s.run("2", HOST))
        old = self.outputs()
        before = self.identity()
        names = self.s.files()
        changed = rows(6)
        changed[2] = (HOST, 1, "10.0.0.9", "moved.test")
        self.bindings(changed + rows(1, first=40))

        r = self.s.run("--dry-run", "2", HOST)
        self.assertEqual(0, r.returncode)
        self.assertEqual(b"", r.stderr)
        self.assertEqual(before, self.identity(), "the outputs are untouched")
        self.assertEqual(names, self.s.files(), "nothing staged is left")
        self.assertEqual((2, 1), (self.runs("check"), self.runs("reload")),
                         "the dry run runs the check, not the reload")

        # The real run then writes what the dry run showed.
        self.assert_ok(self.s.run("2", HOST))
        new = self.outputs()
        expected = ((QUERY % ("'" + HOST + "'")) + "\nOK_2\n").encode()
        expected += diff_u(old["squid.conf"], new["squid.conf"], "squid.conf")
        expected += diff_u(old["domain.list"], new["domain.list"], "domain.list")
        expected += b"Would change: squid.conf, domain.list\n"
        self.assertEqual(expected.decode("gbk"), r.stdout.decode("gbk"))

        r = self.s.run("--dry-run", "2", HOST)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "OK_2", "No change"], r.out_lines)

    def test_dry_run_of_a_large_output_writes_what_diff_writes(self):
        # Outputs past the chunks the diff reads them in, with changes far
        # from either end, one just past a run of repeated lines: the diff
        # is made from a window around the changes, and must still be
        # diff's own.
        bound = rows(4000) + [(HOST, 1, "10.0.0.6", "")] * 40 + rows(20, first=9000)
        self.bindings(bound)
        self.s.write_deploy(dict(self.DEPLOY, ProxySyntax="cache_peer_domain"))
        self.assert_ok(self.s.run("2", HOST))
        old = self.outputs()
        changed = list(bound)
        changed[1999] = (HOST, 1, "10.0.0.5", "moved.test")
        changed[4041] = (HOST, 1, "10.0.0.6", "new.test")
        self.bindings(changed)
        r = self.s.run("--dry-run", "2", HOST)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(old, self.outputs())
        self.assert_ok(self.s.run("2", HOST))
        new = self.outputs()
        expected = ((QUERY % ("'" + HOST + "'")) + "\nOK_2\n").encode()
        expected += diff_u(old["squid.conf"], new["squid.conf"], "squid.conf")
        expected += diff_u(old["domain.list"], new["domain.list"], "domain.list")
        expected += b"Would change: squid.conf, domain.list\n"
        self.assertEqual(expected.decode("gbk"), r.stdout.decode("gbk"))

    def test_dry_run_of_a_first_run_and_of_mode_1(self):
        self.bindings(rows(1), domains=["a.test"])
        r = self.s.run("--dry-run", "2", HOST)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "OK_2"], r.out_lines[:2])
        self.assertEqual("Would change: squid.conf, domain.list", r.out_lines[-1])
        self.assertIn("--- domain.list\n+++ domain.list (new)\n@@ -0,0 +1 @@\n+d0.test\r\n",
                      r.stdout.decode())
        self.assertFalse(self.s.exists("squid.conf"))
        self.assertFalse(self.s.exists("domain.list"))

        self.s.write("IISFILTER.CFG.template", FILTER_TEMPLATE)
        self.s.write_deploy(dict(self.DEPLOY, FilterSettingsPath=self.s.path("db.cfg")))
        self.s.write("IISFILTER.CFG", b"keys=\r\ndomains=@old.test\r\n")
        r = self.s.run("--dry-run", "1", HOST)
        self.assertEqual(b"OK_1\n--- IISFILTER.CFG\n+++ IISFILTER.CFG (new)\n@@ -1,2 +1,2 @@\n"
                         b" keys=\r\n-domains=@old.test\r\n+domains=@a.test\r\n"
                         b"Would change: IISFILTER.CFG\n", r.stdout)
        self.assertEqual(b"keys=\r\ndomains=@old.test\r\n", self.s.read("IISFILTER.CFG"))

    def test_refusals_are_printed_as_the_real_run_prints_them(self):
        self.bindings(rows(3))
        self.assert_ok(self.s.run("2", HOST))
        self.s.write_deploy(dict(self.DEPLOY, MaxShrinkPercent="50"))
        self.bindings(rows(1))
        for args in [("--dry-run", "2", HOST), ("2", HOST)]:
            with self.subTest(args):
                r = self.s.run(*args)
                self.assert_refused(r, refused(2, 3))
        self.s.write_deploy(dict(self.DEPLOY, ProxyCheck="/bin/false"))
        for args in [("--dry-run", "--allow-shrink", "2", HOST), ("--allow-shrink", "2", HOST)]:
            with self.subTest(args):
                r = self.s.run(*args)
                self.assert_refused(r, ["Check Failed: /bin/false -k parse exited with status 1"])


if __name__ == "__main__":
    unittest.main()
