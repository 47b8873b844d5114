"""A burst of runs, each started right after its own change of a binding,
becomes at most two runs: the real executable on the SQLite driver, in
scratch folders, behind a check that waits on a file the test makes.

The test never relies on how fast a run is: the runs are held in their check
until the test has seen what it waits for (the slot's count of merged runs),
and the bounds are the tool's own settings or generous subprocess limits."""

import fcntl
import os
import signal
import subprocess
import sqlite3
import time
import unittest

from harness import BURST_SLOT as SLOT, RUN_LOCK, posix_only, to_lf
from test_proxy_config import QUERY
from test_runs import HOST_A, RunsTestCase

TICKET_PREFIX = ".hostcfg.run."
BOUND = 120  # seconds; only stops a test that would hang

# Counts its runs, tells that it began, then waits until the test lets it end.
CHECK = ("#!/bin/sh\n"
         "echo $$ >> checks.log\n"
         "while [ ! -e release ]; do sleep 0.02; done\n")
# Counts the reloads; with a file named reload-fails, fails as a reload can.
RELOAD = ("#!/bin/sh\n"
          "echo $$ >> reloads.log\n"
          "if [ -e reload-fails ]; then echo 'squid is not running'; exit 1; fi\n")


def merged_line(pid):
    return "Merged: the rows were read by the run with pid %d" % pid


@posix_only("runs merge only on POSIX; on Windows each waits for the lock as before")
class BurstTestCase(RunsTestCase):
    RUN_LOCK_WAIT = "1"
    peer = "10.0.0.5"

    def setUp(self):
        super().setUp()
        for name, text in (("check", CHECK), ("reload", RELOAD)):
            self.s.write(name, text)
            os.chmod(self.s.path(name), 0o755)
        self.bindings([])
        self.db = sqlite3.connect(self.s.path("bindings.db"))
        self.addCleanup(self.db.close)
        self.deploy()

    def deploy(self, **settings):
        base = dict(self.DEPLOY, ProxyCheck="./check", ProxyReload="./reload",
                    RunLockWait=self.RUN_LOCK_WAIT, ExitStatus="detailed")
        self.s.write_deploy(dict(base, **settings))

    def start(self, *args, one_stream=False):
        """Starts a run; with `one_stream`, its standard error goes where its
        standard output goes, so the order of the lines across both shows."""
        p = subprocess.Popen(self.s.wrapper + [self.s.exe] + list(args), cwd=self.s.dir,
                             stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT if one_stream else subprocess.PIPE,
                             stdin=subprocess.DEVNULL)
        # A run a failed test leaves held in its check is ended by its pid.
        self.addCleanup(self.end, p)
        return p

    @staticmethod
    def end(p):
        if p.poll() is None:
            p.kill()
        p.communicate()

    def change_and_trigger(self, i, one_stream=False):
        """Binds d<i>.test, commits it, then starts a run for it."""
        self.db.execute("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                        " vpsBindDomain) VALUES (?, 1, ?, ?)", (HOST_A, self.peer, "d%d.test" % i))
        self.db.commit()
        return self.start("2", HOST_A, one_stream=one_stream)

    def count(self, name):
        return len(self.s.read(name).split()) if self.s.exists(name) else 0

    def wait_for(self, what, condition):
        deadline = time.monotonic() + BOUND
        while not condition():
            self.assertLess(time.monotonic(), deadline, "waited in vain for " + what)
            time.sleep(0.02)

    def slot_waiter(self):
        """The pid of the run that waits now, or None."""
        if not self.s.exists(SLOT):
            return None
        fields = self.s.read(SLOT).decode().split()
        if len(fields) < 2 or not fields[1].startswith(TICKET_PREFIX):
            return None
        return int(fields[1][len(TICKET_PREFIX):].split(".")[0])

    def trigger_the_waiting_run(self, i, one_stream=False):
        """Starts the run for change i and waits until it holds the slot, so
        that the runs started next merge into it, whichever starts first."""
        p = self.change_and_trigger(i, one_stream)
        self.wait_for("the waiting run", lambda: self.slot_waiter() == p.pid)
        return p

    def slot_joins(self):
        """How many runs have merged into the run that waits now (0 when none
        waits)."""
        if not self.s.exists(SLOT):
            return 0
        fields = self.s.read(SLOT).decode().split()
        return int(fields[3]) if len(fields) > 3 and fields[1] != "-" else 0

    def finish(self, runs):
        results = []
        for p in runs:
            out, err = p.communicate(timeout=BOUND)
            results.append((p.pid, p.returncode, to_lf(out, self.s.line_end).decode(),
                            to_lf(err or b"", self.s.line_end).decode()))
        return results

    def domains(self):
        return set(self.s.read("domain.list").decode().split())


class MergedBurstTest(BurstTestCase):
    def burst(self, size):
        # The first run reads its rows and is held in its check for longer
        # than RunLockWait; the others come meanwhile, each after its change.
        first = self.change_and_trigger(0)
        self.wait_for("the first check", lambda: self.count("checks.log") == 1)
        check_began = time.monotonic()
        runs = [first, self.trigger_the_waiting_run(1)]
        runs += [self.change_and_trigger(i) for i in range(2, size)]
        # All but the first two have merged into the second, which waits.
        self.wait_for("the merged runs", lambda: self.slot_joins() == size - 2)
        time.sleep(max(0.0, check_began + float(self.RUN_LOCK_WAIT) + 0.5 - time.monotonic()))
        self.s.write("release", "")
        return self.finish(runs)

    def test_a_burst_behind_a_long_check_costs_two_runs_and_loses_no_change(self):
        for n, size in enumerate((20, 100)):
            with self.subTest(triggers=size):
                if n:
                    self.setUp()
                results = self.burst(size)
                self.assertEqual([0] * size, [r[1] for r in results],
                                 [r for r in results if r[1] != 0][:3])
                self.assertEqual({"d%d.test" % i for i in range(size)}, self.domains())
                self.assertEqual(2, self.count("reloads.log"))
                self.assertEqual(2, self.count("checks.log"))
                first, second, merged = results[0], results[1], results[2:]
                expected_out = QUERY % ("'%s'" % HOST_A) + "\nOK_2\n"
                self.assertEqual((expected_out, ""), (first[2], first[3]))
                self.assertEqual((expected_out, ""), (second[2], second[3]))
                for pid, _, out, err in merged:
                    self.assertEqual((expected_out, merged_line(second[0]) + "\n"), (out, err))
                # Nothing of the burst is left but the slot.
                self.assertEqual([], [n for n in os.listdir(self.s.dir)
                                      if n.startswith(TICKET_PREFIX)])

    def test_a_merged_run_ends_exactly_as_the_run_it_joined(self):
        # A skipped row (a line on stderr before the result word), a reload
        # that fails (a line after it, exit status 3).
        self.db.execute("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                        " vpsBindDomain) VALUES (?, 1, ?, 'bad domain.test')", (HOST_A, self.peer))
        self.s.write("reload-fails", "")
        first = self.change_and_trigger(0)
        self.wait_for("the first check", lambda: self.count("checks.log") == 1)
        # Each stream apart, and both in one, for the waiting run and a merged one.
        runs = [first, self.trigger_the_waiting_run(1),
                self.change_and_trigger(2, one_stream=True)]
        self.wait_for("the first join", lambda: self.slot_joins() == 1)
        runs.append(self.change_and_trigger(3))
        self.wait_for("the second join", lambda: self.slot_joins() == 2)
        self.s.write("release", "")
        first, second, merged_one_stream, merged = self.finish(runs)
        self.assertEqual(3, second[1])
        self.assertIn("Skipped Row: ", second[3])
        self.assertTrue(second[3].splitlines()[-1].startswith("Reload Failed: "), second[3])
        self.assertEqual((3, second[2], merged_line(second[0]) + "\n" + second[3]),
                         merged[1:])
        # The lines come in the order the waiting run printed them: the query,
        # the skipped row, the result word, the failed reload.
        lines = merged_one_stream[2].splitlines()
        self.assertEqual(3, merged_one_stream[1])
        self.assertEqual([merged_line(second[0]), QUERY % ("'%s'" % HOST_A)], lines[:2])
        self.assertTrue(lines[2].startswith("Skipped Row: "), lines)
        self.assertEqual("OK_2", lines[3])
        self.assertTrue(lines[4].startswith("Reload Failed: "), lines)
        self.assertEqual(5, len(lines), lines)

    def test_a_quiet_period_makes_a_burst_one_run(self):
        self.deploy(MergeQuiet="2")
        self.s.write("release", "")
        runs = [self.change_and_trigger(i) for i in range(20)]
        results = self.finish(runs)
        self.assertEqual([0] * 20, [r[1] for r in results])
        self.assertEqual({"d%d.test" % i for i in range(20)}, self.domains())
        self.assertEqual(1, self.count("reloads.log"))
        readers = [r for r in results if "Merged: " not in r[3]]
        self.assertEqual(1, len(readers), readers)
        for pid, _, out, err in results:
            if pid != readers[0][0]:
                self.assertEqual(merged_line(readers[0][0]) + "\n", err)

    def test_a_bad_quiet_setting_is_a_failed_start(self):
        self.deploy(MergeQuiet="soon")
        r = self.s.run("2", HOST_A)
        self.assertEqual(1, r.returncode)
        self.assertEqual("Fatal Error: MFC initialization failed", r.err_lines[0])
        self.assertIn("MergeQuiet", r.err_lines[1])


class ForeignHolderTest(BurstTestCase):
    def test_a_lock_held_by_anything_else_bounds_the_wait_and_the_merged_runs_share_it(self):
        # Not a run of the burst: RunLockWait bounds the waiting run, as
        # before, and the run merged into it ends as it does.
        self.deploy(RunLockWait="5")
        with open(self.s.path(RUN_LOCK), "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            waiting = self.trigger_the_waiting_run(0)
            merged = self.change_and_trigger(1)
            self.wait_for("the join", lambda: self.slot_joins() == 1)
            results = self.finish([waiting, merged])
        locked = ("Run Locked: ./%s still held by another run after RunLockWait=5; "
                  "nothing was written\n" % RUN_LOCK)
        self.assertEqual([(2, "", locked), (2, "", merged_line(waiting.pid) + "\n" + locked)],
                         [r[1:] for r in results])
        self.assertFalse(self.s.exists("domain.list"))


class JoinedRunDiesTest(BurstTestCase):
    def test_the_runs_merged_into_a_killed_run_run_themselves(self):
        for n, sig in enumerate((signal.SIGKILL, signal.SIGTERM)):
            with self.subTest(signal=sig):
                if n:
                    self.setUp()
                first = self.change_and_trigger(0)
                self.wait_for("the first check", lambda: self.count("checks.log") == 1)
                waiting = self.trigger_the_waiting_run(1)
                merged = [self.change_and_trigger(2)]
                self.wait_for("the first join", lambda: self.slot_joins() == 1)
                merged.append(self.change_and_trigger(3))
                self.wait_for("the second join", lambda: self.slot_joins() == 2)
                waiting.send_signal(sig)
                waiting.communicate(timeout=BOUND)
                self.assertEqual(-sig, waiting.returncode)
                # One of the two now waits and the other has merged into it.
                self.wait_for("the new waiting run", lambda: self.slot_joins() == 1)
                self.s.write("release", "")
                results = self.finish([first] + merged)
                self.assertEqual([0, 0, 0], [r[1] for r in results])
                self.assertEqual({"d%d.test" % i for i in range(4)}, self.domains())
                self.assertEqual(2, self.count("reloads.log"))
                errs = sorted(r[3] for r in results[1:])
                reader = [r[0] for r in results[1:] if r[3] == ""]
                self.assertEqual(["", merged_line(reader[0]) + "\n"], errs)
                # The killed run's ticket goes with the next run that waits.
                r = self.s.run("2", HOST_A)
                self.assertEqual(0, r.returncode, r.err_lines)
                self.assertEqual([], [n for n in os.listdir(self.s.dir)
                                      if n.startswith(TICKET_PREFIX)])


class OtherRunsTest(BurstTestCase):
    def test_a_dry_run_and_another_job_do_not_merge(self):
        first = self.change_and_trigger(0)
        self.wait_for("the first check", lambda: self.count("checks.log") == 1)
        self.deploy(RunLockWait="60")
        waiting = self.trigger_the_waiting_run(1)
        joined = self.change_and_trigger(2)
        self.wait_for("the join", lambda: self.slot_joins() == 1)
        dry = self.start("--dry-run", "2", HOST_A)
        other = self.start("3", HOST_A, "10.9.9.9")
        self.s.write("release", "")
        results = self.finish([first, waiting, joined, dry, other])
        self.assertEqual([0] * 5, [r[1] for r in results], results)
        self.assertEqual(merged_line(waiting.pid) + "\n", results[2][3])
        for pid, _, out, err in results[3:]:
            self.assertNotIn("Merged: ", err)
        last = results[3][2].splitlines()[-1]
        self.assertTrue(last.startswith("Would change: ") or last == "No change", last)
        self.assertTrue(results[4][2].endswith("OK_3\n"), results[4][2])


if __name__ == "__main__":
    unittest.main()
