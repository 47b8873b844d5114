"""A reload is never lost, and one the proxy does not take is undone: the
pending marker made before the first rename and kept until the reload (and
its verify) succeeded, whatever kills the run in between; with ProxyVerify,
the last pair the proxy served put back when the reload or the verify
fails. The real executable on SQLite's own library; the reload and verify
are scripts the test steers through files."""

import os
import signal
import subprocess
import sys
import time
import unittest

import test_syslog
from harness import posix_only
from test_change_guard import GuardTestCase, rows
from test_proxy_config import HOST, QUERY

PENDING = ".hostcfg.reload-pending"
KEPT = ".hostcfg.last-good"

# Counts its runs in "<its own name>.log"; exits with the number in
# "<its own name>.once" (which it then removes) or "<name>.status" when there
# is one, else 0. With "<name>.block", it says so in "<name>.started" and
# sleeps until killed.
STEERED = """#!%s
import os, sys, time
me = sys.argv[0]
open(me + '.log', 'a').write('ran\\n')
if os.path.exists(me + '.block'):
    open(me + '.started', 'w').close()
    time.sleep(60)
for suffix in ('.once', '.status'):
    if os.path.exists(me + suffix):
        status = int(open(me + suffix).read())
        if suffix == '.once':
            os.remove(me + suffix)
        print('said %%d' %% status)
        sys.exit(status)
""" % sys.executable


@posix_only("helper commands are not run on Windows")
class ReloadSafetyCase(GuardTestCase):
    VERIFY = False

    def setUp(self):
        super().setUp()
        settings = dict(self.DEPLOY, ProxyReload=self.s.path("reload"), ExitStatus="detailed")
        self.s.write("reload", STEERED)
        if self.VERIFY:
            self.s.write("verify", STEERED)
            settings["ProxyVerify"] = self.s.path("verify")
        for name in ("reload", "verify"):
            if self.s.exists(name):
                os.chmod(self.s.path(name), 0o755)
        self.s.write_deploy(settings)
        self.settings = settings

    def runs(self, name):
        path = self.s.path(name + ".log")
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            return len(f.readlines())

    def steer(self, name, status=None, block=False, once=None):
        for suffix, wanted in ((".status", status is not None), (".block", block),
                               (".once", once is not None)):
            path = self.s.path(name + suffix)
            if wanted:
                with open(path, "w") as f:
                    f.write({".block": "", ".status": str(status), ".once": str(once)}[suffix])
            elif os.path.exists(path):
                os.remove(path)

    def run_killed_at(self, point):
        env = dict(os.environ, HOSTCFG_TEST_KILL_AT=point)
        proc = subprocess.run([self.s.exe, "2", HOST], cwd=self.s.dir, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(-signal.SIGKILL, proc.returncode, proc.stderr)


class NoReloadLostTest(ReloadSafetyCase):
    def test_a_run_killed_after_the_marker_leaves_the_next_run_reloading(self):
        # Killed just before the first rename, between the two renames, and
        # after both before the reload: whatever is in place then, the next
        # run (the rows unchanged since) reloads and clears the marker.
        for point, renamed in (("before-rename", ()), ("between-renames", ("squid.conf",)),
                               ("before-reload", ("squid.conf", "domain.list"))):
            with self.subTest(point=point):
                self.bindings(rows(3))
                self.assert_ok(self.s.run("2", HOST))
                before = self.outputs()
                reloads = self.runs("reload")
                self.bindings(rows(4))
                self.run_killed_at(point)
                self.assertTrue(self.s.exists(PENDING))
                for name in ("squid.conf", "domain.list"):
                    self.assertEqual(name in renamed, self.s.read(name) != before[name], name)
                self.assertEqual(reloads, self.runs("reload"))
                self.assert_ok(self.s.run("2", HOST))
                self.assertEqual(reloads + 1, self.runs("reload"))
                self.assertFalse(self.s.exists(PENDING))
                self.assertEqual([], [n for n in os.listdir(self.s.dir)
                                      if n.startswith(".hostcfg-squid.conf.") or
                                      n.startswith(".hostcfg-domain.list.")])
                os.remove(self.s.path("reload.log"))

    def test_a_signal_during_the_reload_leaves_the_marker(self):
        self.bindings(rows(3))
        self.steer("reload", block=True)
        proc = subprocess.Popen([self.s.exe, "2", HOST], cwd=self.s.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not self.s.exists("reload.started") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.s.exists("reload.started"))
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=30)
        self.assertEqual(-signal.SIGTERM, proc.returncode)
        self.assertTrue(self.s.exists(PENDING))
        # Nothing changed since, yet the next run reloads: the one before
        # never finished.
        self.steer("reload")
        self.assert_ok(self.s.run("2", HOST))
        self.assertEqual(2, self.runs("reload"))
        self.assertFalse(self.s.exists(PENDING))

    def test_a_folder_of_the_markers_name_is_told_and_reloads(self):
        self.bindings(rows(3))
        self.assert_ok(self.s.run("2", HOST))
        os.mkdir(self.s.path(PENDING))
        r = self.s.run("2", HOST)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "OK_2"], r.out_lines)
        self.assertEqual(["Odd Reload Marker: ./%s is a directory, not a regular file, which the "
                          "tool does not remove; it counts as a pending reload" % PENDING],
                         r.err_lines)
        self.assertEqual(2, self.runs("reload"))


class RollBackTest(ReloadSafetyCase):
    VERIFY = True

    def test_a_failed_verify_puts_the_pair_in_place_before_the_run_back(self):
        self.bindings(rows(3))
        self.assert_ok(self.s.run("2", HOST))
        first = self.outputs()
        self.assertTrue(self.s.exists(KEPT))
        self.bindings(rows(4))
        self.steer("verify", once=1)
        r = self.s.run("2", HOST)
        self.assertEqual(3, r.returncode, r.stderr)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "OK_2"], r.out_lines)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        self.assertRegex(r.err_lines[0], r'^Rolled Back: ".*/verify" exited with status 1: said 1; '
                         r"the outputs in place are those of the run verified at "
                         r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$")
        self.assertEqual(first, self.outputs())
        # Put back, reloaded and verified again: the proxy serves it, so no
        # reload is pending. Verified twice, reloaded twice.
        self.assertEqual((3, 3), (self.runs("reload"), self.runs("verify")))
        self.assertFalse(self.s.exists(PENDING))

    def test_before_the_first_verify_the_pair_of_before_the_run_is_kept(self):
        self.bindings(rows(3))
        self.s.write_deploy(dict(self.DEPLOY))
        self.assert_ok(self.s.run("2", HOST))
        first = self.outputs()
        self.s.write_deploy(self.settings)
        self.bindings(rows(4))
        self.steer("reload", status=1)
        r = self.s.run("2", HOST)
        self.assertEqual(3, r.returncode, r.stderr)
        self.assertRegex(r.err_lines[0], r"^Rolled Back: .*reload\" exited with status 1: said 1; "
                         r"the outputs in place are those of the pair in place before the run "
                         r"of .* UTC \(never verified\)$")
        self.assertEqual(first, self.outputs())
        # The proxy still refuses the reload: the marker stays for the next run.
        self.assertEqual(2, len(r.err_lines), r.err_lines)
        self.assertTrue(r.err_lines[1].startswith("Reload Failed: "), r.err_lines)
        self.assertTrue(self.s.exists(PENDING))

    def test_a_proxy_that_is_down_keeps_the_last_good_pair_for_its_start(self):
        self.bindings(rows(3))
        self.assert_ok(self.s.run("2", HOST))
        first = self.outputs()
        self.bindings(rows(4))
        self.steer("verify", status=3)
        r = self.s.run("2", HOST)
        self.assertEqual(3, r.returncode, r.stderr)
        self.assertEqual(2, len(r.err_lines), r.err_lines)
        self.assertTrue(r.err_lines[0].startswith("Rolled Back: "), r.err_lines)
        self.assertTrue(r.err_lines[1].startswith("Proxy Down: "), r.err_lines)
        self.assertTrue(r.err_lines[1].endswith("the outputs in place wait for its next start"))
        self.assertEqual(first, self.outputs())
        self.assertTrue(self.s.exists(PENDING))
        # The proxy is back: the next run puts the new pair in place again.
        self.steer("verify")
        self.assert_ok(self.s.run("2", HOST))
        self.assertNotEqual(first, self.outputs())
        self.assertFalse(self.s.exists(PENDING))

    def test_a_first_run_has_nothing_to_put_back(self):
        self.bindings(rows(3))
        self.steer("verify", status=1)
        r = self.s.run("2", HOST)
        self.assertEqual(3, r.returncode, r.stderr)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        self.assertTrue(r.err_lines[0].startswith("Reload Failed: "), r.err_lines)
        self.assertTrue(self.s.exists("squid.conf"))
        self.assertTrue(self.s.exists(PENDING))


@posix_only("helper commands are not run on Windows")
@unittest.skipUnless(test_syslog.NAMESPACES, "no private mount namespace (unshare) here")
class RolledBackLogTest(unittest.TestCase):
    setUp = test_syslog.SyslogTest.setUp
    run_logged = test_syslog.SyslogTest.run_logged
    fields = test_syslog.SyslogTest.fields

    def test_the_syslog_line_says_the_pair_was_rolled_back(self):
        deploy = {"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access", "Syslog": "1",
                  "ProxyReload": "/bin/true", "ProxyVerify": "/bin/true"}
        report, _ = self.run_logged(deploy, "2", HOST)
        self.assertEqual([], [line for line in report["err"].splitlines()
                              if not line.startswith("Skipped Row: ")])
        self.s.write("squid.conf.template", b"# changed\r\n${recordliststr}")
        report, messages = self.run_logged(dict(deploy, ProxyVerify="/bin/false"), "2", HOST)
        self.assertIn("Rolled Back: ", report["err"])
        self.assertEqual(1, len(messages), messages)
        f = self.fields(messages[0][2])
        self.assertEqual(("OK_2", "failed"), (f["result"], f["reload"]))
        # The verify fails for the pair put back too: both lines are there.
        self.assertRegex(messages[0][2], r' failure="Rolled Back: \\x22/bin/false\\x22 exited with '
                         r'status 1; the outputs in place are those of the run verified at [^"]*" '
                         r'failure="Reload Failed: ')


if __name__ == "__main__":
    unittest.main()
