"""Runs that overlap, die or meet odd files: the real executable on the
SQLite driver, in scratch folders.

Waits here are bounds from the tool's own settings or generous subprocess
limits; no test measures time."""

import fcntl
import os
import resource
import signal
import stat
import subprocess
import time
import unittest

from harness import BINARY, RUN_LOCK, Scratch, encode, posix_only, to_lf
from test_proxy_config import QUERY, SCHEMA, TEMPLATE, inserts

HOST_A = "192.0.2.10"
HOST_B = "192.0.2.11"
NOBODY = 65534
OUT_OF_MEMORY = "Out Of Memory: the run was stopped; no output was replaced"
CREATE_FAILURE = "Cannot Create File"
# Mode 1's tables, empty: the runs here are about files, not rows.
FILTER_SCHEMA = """
CREATE TABLE filterKeyList (filterKeyID INT PRIMARY KEY, filterKeyName NVARCHAR(50),
                            filterKeyLevel INT, filterKeyStatus INT);
CREATE TABLE filterDomainList (filterDomainID INT PRIMARY KEY, filterDomainName NVARCHAR(255),
                               filterDomainStatus INT);
"""


def temporaries(folder):
    """The names a run stages its outputs under."""
    return sorted(n for n in os.listdir(folder)
                  if n.startswith(".hostcfg-squid.conf.") or n.startswith(".hostcfg-domain.list."))


def sanitized_binary():
    """An AddressSanitizer build maps terabytes of shadow memory and cannot
    run under an address-space limit at all."""
    with open(BINARY, "rb") as f:
        return b"__asan_init" in f.read()


class RunsTestCase(unittest.TestCase):
    DEPLOY = {"OdbcDriver": "SQLite3", "FallbackDatabase": "bindings.db"}

    def setUp(self):
        self.s = Scratch(self.DEPLOY)
        self.addCleanup(self.s.cleanup)
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=bindings.db\r\nDBUSER_E_COM=%s\r\n"
                     "DBPWD_E_COM=%s\r\n" % (encode("web"), encode("secret")))
        self.s.write("squid.conf.template", TEMPLATE)

    def bindings(self, rows):
        self.s.sqlite("bindings.db", SCHEMA + FILTER_SCHEMA + inserts(rows))

    def start(self, *args):
        return subprocess.Popen(self.s.wrapper + [self.s.exe] + list(args), cwd=self.s.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)

    def old_outputs(self):
        old = {"squid.conf": b"old squid\r\n", "domain.list": b"old domains\r\n"}
        for name, data in old.items():
            self.s.write(name, data)
        return old

    def assert_outputs(self, expected):
        for name, data in expected.items():
            self.assertEqual(data, self.s.read(name), name)


class OverlappingRunsTest(RunsTestCase):
    def test_two_hosts_started_together_leave_a_matching_pair(self):
        # A large host and a small one, the small one started a little later
        # each time: without the lock its two outputs would sometimes land
        # between the large run's two.
        rows = [(HOST_A, 1, "10.0.0.%d" % (i % 200), "a%d.test" % i) for i in range(20000)]
        rows += [(HOST_B, 1, "10.1.0.%d" % (i % 20), "b%d.test" % i) for i in range(200)]
        self.bindings(rows)
        for attempt in range(30):
            first = self.start("2", HOST_A)
            time.sleep(0.005 * attempt)
            runs = [first, self.start("2", HOST_B)]
            for p in runs:
                out, err = p.communicate(timeout=300)
                out = to_lf(out, self.s.line_end)
                self.assertEqual(0, p.returncode)
                self.assertEqual(b"", err)
                self.assertTrue(out.endswith(b"OK_2\n"), out)
            squid = self.s.read("squid.conf").decode()
            domains = self.s.read("domain.list").decode().split("\r\n")[:-1]
            from_squid = [line.split(" ")[2] for line in squid.split("\r\n")
                          if line.startswith("cache_peer_domain ")]
            self.assertEqual(from_squid, domains, "attempt %d" % attempt)
            self.assertEqual(1, len({d[0] for d in domains}), "one host's domains only")
            self.assertEqual([], temporaries(self.s.dir))

    @posix_only("the lock is held here with flock, which Windows' byte-range locks do not see")
    def test_a_held_lock_past_its_bound_writes_nothing(self):
        self.s.write_deploy(dict(self.DEPLOY, RunLockWait="1"))
        self.bindings([(HOST_A, 1, "10.0.0.5", "a.test")])
        old = self.old_outputs()
        self.s.write("IISFILTER.CFG", b"old filter\r\n")
        with open(self.s.path(RUN_LOCK), "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            for args in (("1", HOST_A), ("2", HOST_A), ("3", HOST_A, "10.9.9.9")):
                with self.subTest(mode=args[0]):
                    r = self.s.run(*args)
                    self.assertEqual(0, r.returncode)
                    self.assertEqual([], r.out_lines)
                    self.assertEqual(
                        ["Run Locked: ./%s still held by another run after RunLockWait=1; "
                         "nothing was written" % RUN_LOCK], r.err_lines)
                    self.assert_outputs(old)
                    self.assertEqual(b"old filter\r\n", self.s.read("IISFILTER.CFG"))
        # Let go, the next run goes ahead.
        r = self.s.run("2", HOST_A)
        self.assertEqual([QUERY % ("'%s'" % HOST_A), "OK_2"], r.out_lines)

    def test_bad_wait_setting_is_a_failed_start(self):
        for value in ("-1", "3601", "soon"):
            with self.subTest(value=value):
                self.s.write_deploy(dict(self.DEPLOY, RunLockWait=value))
                r = self.s.run("2", HOST_A)
                self.assertEqual(1, r.returncode)
                self.assertEqual("Fatal Error: MFC initialization failed", r.err_lines[0])
                self.assertIn("RunLockWait", r.err_lines[1])


@posix_only("a lock file held open cannot be removed on Windows: the lock is never lost there")
class LostLockTest(RunsTestCase):
    """The lock file removed while a run holds it, and a second run writing
    the folder meanwhile."""

    # The first run's check takes the lock file away, and a second run (for
    # another host) writes the folder before the first one goes on.
    INTERLOPER = ("#!/bin/sh\n"
                  "if [ -z \"$HC_SECOND\" ]; then\n"
                  "  rm -f %s\n"
                  "  HC_SECOND=1 ./%s 2 %s > second.out 2> second.err\n"
                  "fi\n"
                  "exit 0\n")

    def assert_matching_pair(self, host_prefix):
        squid = self.s.read("squid.conf").decode()
        domains = self.s.read("domain.list").decode().split("\r\n")[:-1]
        from_squid = [line.split(" ")[2] for line in squid.split("\r\n")
                      if line.startswith("cache_peer_domain ")]
        self.assertEqual(from_squid, domains)
        self.assertTrue(domains and all(d.startswith(host_prefix) for d in domains), domains)

    def test_the_first_run_writes_nothing_and_leaves_the_second_runs_pair(self):
        self.bindings([(HOST_A, 1, "10.0.0.%d" % i, "a%d.test" % i) for i in range(50)] +
                      [(HOST_B, 1, "10.1.0.%d" % i, "b%d.test" % i) for i in range(20)])
        self.old_outputs()
        self.s.write("interloper", self.INTERLOPER % (RUN_LOCK, os.path.basename(self.s.exe),
                                                      HOST_B))
        os.chmod(self.s.path("interloper"), 0o755)
        self.s.write_deploy(dict(self.DEPLOY, ProxyCheck="./interloper"))
        r = self.s.run("2", HOST_A)
        self.assertEqual(0, r.returncode)
        self.assertEqual([QUERY % ("'%s'" % HOST_A)], r.out_lines)
        self.assertEqual(["Run Lock Lost: ./%s was removed while this run held it; nothing was "
                          "written" % RUN_LOCK], r.err_lines)
        self.assertTrue(to_lf(self.s.read("second.out"), self.s.line_end).endswith(b"OK_2\n"),
                        self.s.read("second.err"))
        self.assert_matching_pair("b")
        self.assertEqual([], temporaries(self.s.dir))

    def test_a_lock_file_removed_at_any_moment_never_mixes_the_pair(self):
        # The lock file goes at a moment of the first run's walk; the second
        # run then takes a new one. Each time the pair on disk is one run's,
        # and the first run either wrote its pair before the second began or
        # says it lost the lock and wrote nothing.
        self.bindings([(HOST_A, 1, "10.0.0.%d" % (i % 200), "a%d.test" % i) for i in range(20000)] +
                      [(HOST_B, 1, "10.1.0.%d" % (i % 20), "b%d.test" % i) for i in range(200)])
        for attempt in range(12):
            first = self.start("2", HOST_A)
            time.sleep(0.01 * attempt)
            try:
                os.remove(self.s.path(RUN_LOCK))
            except FileNotFoundError:
                pass
            second = self.start("2", HOST_B)
            out1, err1 = first.communicate(timeout=300)
            out2, err2 = second.communicate(timeout=300)
            self.assertTrue(to_lf(out2, self.s.line_end).endswith(b"OK_2\n"), err2)
            lost = err1.startswith(b"Run Lock Lost: ")
            if not lost:
                self.assertEqual(b"", err1)
                self.assertTrue(to_lf(out1, self.s.line_end).endswith(b"OK_2\n"), out1)
            squid = self.s.read("squid.conf").decode()
            domains = self.s.read("domain.list").decode().split("\r\n")[:-1]
            from_squid = [line.split(" ")[2] for line in squid.split("\r\n")
                          if line.startswith("cache_peer_domain ")]
            self.assertEqual(from_squid, domains, "attempt %d" % attempt)
            self.assertEqual(1, len({d[0] for d in domains}), "one host's domains only")
            if lost:
                self.assertTrue(domains[0].startswith("b"), "the second run's pair stays")
            self.assertEqual([], temporaries(self.s.dir))


def gone(pid):
    """True when the process has ended (reaped, or a zombie waiting for its
    parent's reaper)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


@posix_only("the run is ended with POSIX signals")
class SignalDuringCheckTest(RunsTestCase):
    """SIGTERM or SIGINT while ProxyCheck runs: the check's whole process
    group ends with the run, and nothing of the run is left."""

    # Tells its own pid and its child's, then waits; with "ignore" it ignores
    # SIGTERM and SIGINT (and so does its child), to be killed after the grace.
    CHECK = ("#!/bin/sh\n"
             "[ \"$HC_IGNORE\" ] && trap '' TERM INT\n"
             "sleep 1000 &\n"
             "echo $$ $! > check.pids.new && mv check.pids.new check.pids\n"
             "wait\n")

    def run_and_signal(self, signal_number, ignore):
        self.s.write("check", self.CHECK)
        os.chmod(self.s.path("check"), 0o755)
        self.s.write_deploy(dict(self.DEPLOY, ProxyCheck="./check"))
        # The template loads domain.list by its path: the check reads a copy.
        self.s.write("squid.conf.template", TEMPLATE + b'acl served dstdomain "domain.list"\r\n')
        if self.s.exists("check.pids"):
            os.remove(self.s.path("check.pids"))
        env = dict(os.environ, HC_IGNORE="1" if ignore else "")
        run = subprocess.Popen([self.s.exe, "2", HOST_A], cwd=self.s.dir, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not self.s.exists("check.pids") and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(self.s.exists("check.pids"), "the check did not start")
        pids = [int(p) for p in self.s.read("check.pids").split()]
        self.assertEqual(2, len(pids))
        self.assertTrue([n for n in temporaries(self.s.dir) if n.startswith(".hostcfg-squid.conf.")],
                        "the staged file and the check's copy are there meanwhile")
        run.send_signal(signal_number)
        run.communicate(timeout=120)
        self.assertEqual(-signal_number, run.returncode)
        deadline = time.monotonic() + 30
        while not all(gone(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([], [p for p in pids if not gone(p)], "a check process outlived the run")
        self.assertEqual([], temporaries(self.s.dir))

    def test_no_check_process_outlives_the_run(self):
        self.bindings([(HOST_A, 1, "10.0.0.5", "a.test")])
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            for ignore in (False, True):
                with self.subTest(signal=signal_number, ignores_it=ignore):
                    old = self.old_outputs()
                    self.run_and_signal(signal_number, ignore)
                    self.assert_outputs(old)


@posix_only("the run is stopped and killed with POSIX signals")
class KilledRunTest(RunsTestCase):
    """A run killed while it writes a large output."""

    # A template of some tens of megabytes makes the write take long enough
    # to be caught with the process stopped in the middle of it.
    TEMPLATE_BYTES = 64 * 1024 * 1024

    def setUp(self):
        super().setUp()
        self.bindings([(HOST_A, 1, "10.0.0.5", "a.test")])
        line = b"# padding line of the proxy template\r\n"
        big = line * (self.TEMPLATE_BYTES // len(line)) + b"${recordliststr}"
        self.s.write("squid.conf.template", big)

    def kill_during_write(self, signal_number):
        """Starts runs until one is caught, stopped, with a temporary file
        in place, and sends it `signal_number`. True when one was caught."""
        for _ in range(20):
            p = self.start("2", HOST_A)
            caught = False
            while p.poll() is None:
                p.send_signal(signal.SIGSTOP)
                if temporaries(self.s.dir):
                    caught = True
                    p.send_signal(signal_number)
                    p.send_signal(signal.SIGCONT)
                    break
                p.send_signal(signal.SIGCONT)
                time.sleep(0.001)
            p.communicate(timeout=120)
            if caught:
                self.assertEqual(-signal_number, p.returncode)
                return True
            self.old_outputs()  # the run finished first: put the old ones back
        return False

    def check_signal(self, signal_number, leaves_debris):
        old = self.old_outputs()
        if not self.kill_during_write(signal_number):
            self.skipTest("no run could be caught during its write")
        self.assert_outputs(old)
        if not leaves_debris:
            self.assertEqual([], temporaries(self.s.dir))
        r = self.s.run("2", HOST_A)
        self.assertEqual([QUERY % ("'%s'" % HOST_A), "OK_2"], r.out_lines)
        self.assertEqual([], temporaries(self.s.dir))
        self.assertEqual(b"a.test\r\n", self.s.read("domain.list"))

    def test_sigterm_removes_its_temporary_file(self):
        self.check_signal(signal.SIGTERM, leaves_debris=False)

    def test_sigkill_debris_is_cleared_by_the_next_run(self):
        self.check_signal(signal.SIGKILL, leaves_debris=True)


class OddInputsTest(RunsTestCase):
    def fifo(self, name):
        path = self.s.path(name)
        if os.path.lexists(path):
            os.remove(path)
        os.mkfifo(path)

    @posix_only("named pipes in a folder")
    def test_fifo_inputs_return_with_their_messages(self):
        self.bindings([(HOST_A, 1, "10.0.0.5", "a.test")])
        self.s.write("IISFILTER.CFG.template", b"${FILTERDOMAINLIST}\r\n")
        filter_cfg = self.s.path("filter.cfg")
        self.s.write_deploy(dict(self.DEPLOY, FilterSettingsPath=filter_cfg))
        cases = [
            # A settings file that cannot be loaded gives the fallback login,
            # which here names the same database, and says so.
            ("db.cfg", ("2", HOST_A), 0, [QUERY % ("'%s'" % HOST_A), "OK_2"],
             ["Settings Unreadable: %s: not a regular file; the fallback login is used"
              % os.path.join(self.s.dir, "db.cfg")]),
            ("filter.cfg", ("1", HOST_A), 0, ["OK_1"],
             ["Settings Unreadable: %s: not a regular file; the fallback login is used"
              % filter_cfg]),
            ("squid.conf.template", ("2", HOST_A), 0, [QUERY % ("'%s'" % HOST_A)],
             ["模板文件读取失败!"]),
            ("IISFILTER.CFG.template", ("1", HOST_A), 0, [], ["模板文件读取失败1!"]),
            ("deploy.cfg", ("2", HOST_A), 1, [],
             ["Fatal Error: MFC initialization failed",
              self.s.path("deploy.cfg") + ": not a regular file"]),
        ]
        for name, args, status, out, err in cases:
            with self.subTest(fifo=name):
                saved = self.s.read(name) if os.path.exists(self.s.path(name)) else None
                self.fifo(name)
                r = self.s.run(*args, timeout=120)
                os.remove(self.s.path(name))
                if saved is not None:
                    self.s.write(name, saved)
                self.assertEqual((status, out, err), (r.returncode, r.out_lines, r.err_lines))

    @posix_only("named pipes in a folder")
    def test_output_pipe_that_nobody_reads_fails_instead_of_hanging(self):
        # Waiting for a reader would hold the run, and the folder's lock,
        # for good; with no reader the write fails at once and says why.
        self.bindings([(HOST_A, 1, "10.0.0.5", "a.test")])
        self.fifo("domain.list")
        r = self.s.run("2", HOST_A, timeout=120)
        self.assertEqual([QUERY % ("'%s'" % HOST_A), "Cannot Create File 3"], r.out_lines)
        self.assertEqual(["Write Failed: ./domain.list: No such device or address"],
                         r.err_lines)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.s.path("domain.list")).st_mode))
        # With a reader the pipe gets the list, as any device output does.
        reader = os.open(self.s.path("domain.list"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            r = self.s.run("2", HOST_A, timeout=120)
            received = os.read(reader, 65536)
        finally:
            os.close(reader)
        self.assertEqual([QUERY % ("'%s'" % HOST_A), "OK_2"], r.out_lines)
        self.assertEqual(b"a.test\r\n", received)

    def test_device_and_folder_templates_are_read_failures(self):
        self.bindings([(HOST_A, 1, "10.0.0.5", "a.test")])
        old = self.old_outputs()
        template = self.s.path("squid.conf.template")
        os.remove(template)
        cases = [("a link to /dev/zero", lambda: os.symlink("/dev/zero", template), os.remove),
                 ("a folder", lambda: os.mkdir(template), os.rmdir)]
        for name, make, unmake in cases:
            with self.subTest(template=name):
                make()
                r = self.s.run("2", HOST_A)
                unmake(template)
                self.assertEqual((0, [QUERY % ("'%s'" % HOST_A)], ["模板文件读取失败!"]),
                                 (r.returncode, r.out_lines, r.err_lines))
                self.assert_outputs(old)

    @posix_only("the memory limit is set with setrlimit")
    @unittest.skipIf(sanitized_binary(), "no address-space limit under AddressSanitizer")
    def test_out_of_memory_is_one_line_and_status_1(self):
        self.bindings([(HOST_A, 1, "10.0.0.5", "a.test")])
        old = self.old_outputs()
        # A sparse template far larger than the limit: a regular file, so it
        # is read, and holding it runs out of memory.
        limit = 1 << 30
        with open(self.s.path("squid.conf.template"), "wb") as f:
            f.truncate(4 * limit)

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        p = subprocess.run([self.s.exe, "2", HOST_A], cwd=self.s.dir, preexec_fn=limit_memory,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(1, p.returncode)
        self.assertEqual((QUERY % ("'%s'" % HOST_A) + "\n").encode(), p.stdout)
        self.assertEqual((OUT_OF_MEMORY + "\n").encode(), p.stderr)
        self.assert_outputs(old)
        self.assertEqual([], temporaries(self.s.dir))


@posix_only("sticky folders and the owners of links")
@unittest.skipUnless(os.geteuid() == 0, "needs root to plant another user's link")
class SharedFolderTest(RunsTestCase):
    def test_planted_link_in_sticky_folder_is_refused(self):
        self.bindings([(HOST_A, 1, "10.0.0.5", "a.test")])
        os.chmod(self.s.dir, 0o1777)
        victim = os.path.join(self.s.dir + "-victim")
        with open(victim, "wb") as f:
            f.write(b"precious\n")
        self.addCleanup(os.remove, victim)
        self.s.write("domain.list", b"old domains\r\n")
        os.symlink(victim, self.s.path("squid.conf"))
        os.lchown(self.s.path("squid.conf"), NOBODY, NOBODY)
        r = self.s.run("2", HOST_A)
        self.assertEqual(0, r.returncode)
        self.assertEqual([QUERY % ("'%s'" % HOST_A), CREATE_FAILURE], r.out_lines)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        self.assertTrue(r.err_lines[0].startswith("Refused Output: not following ./squid.conf"),
                        r.err_lines)
        self.assertIn("uid 65534", r.err_lines[0])
        with open(victim, "rb") as f:
            self.assertEqual(b"precious\n", f.read())
        self.assertEqual(b"old domains\r\n", self.s.read("domain.list"))
        self.assertEqual([], temporaries(self.s.dir))

        # The folder owner's own link is followed.
        os.lchown(self.s.path("squid.conf"), 0, 0)
        r = self.s.run("2", HOST_A)
        self.assertEqual([QUERY % ("'%s'" % HOST_A), "OK_2"], r.out_lines)
        self.assertTrue(stat.S_ISLNK(os.lstat(self.s.path("squid.conf")).st_mode))
        with open(victim, "rb") as f:
            self.assertIn(b"cache_peer_domain 10.0.0.5 a.test", f.read())


if __name__ == "__main__":
    unittest.main()
