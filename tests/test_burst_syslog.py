"""Syslog=1 in a merged burst: the run that read the rows logs its summary,
and each run merged into it logs one line of its own naming that run. The
runs happen inside a private mount namespace whose /dev/log is the test's
socket, as in test_syslog."""

import json
import os
import subprocess
import sys
import time
import unittest

from harness import BURST_SLOT, NAMESPACES, Scratch, encode, namespace_command, posix_only
from test_proxy_config import SCHEMA, TEMPLATE, inserts
from test_syslog import DATAGRAM, LOG_DAEMON, LOG_INFO, private_dev_log, queued_datagrams

HOST = "192.0.2.10"
BOUND = 120
CHECK = ("#!/bin/sh\n"
         "echo $$ >> checks.log\n"
         "while [ ! -e release ]; do sleep 0.02; done\n")


def slot_fields(folder):
    try:
        with open(os.path.join(folder, BURST_SLOT)) as f:
            return f.read().split()
    except OSError:
        return []


def wait_for(condition):
    deadline = time.monotonic() + BOUND
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("waited in vain")
        time.sleep(0.02)


def burst(folder, exe, args):
    """A run held in its check, a waiting run behind it, and one merged into
    that: their (pid, status, stderr), in that order."""
    def start():
        return subprocess.Popen([exe] + args, cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def checks():
        path = os.path.join(folder, "checks.log")
        return len(open(path).read().split()) if os.path.exists(path) else 0

    first = start()
    wait_for(lambda: checks() == 1)
    waiting = start()
    # The second run holds the slot before the third starts.
    wait_for(lambda: (slot_fields(folder)[1:2] or [""])[0].startswith(
        ".hostcfg.run.%d." % waiting.pid))
    merged = start()
    wait_for(lambda: slot_fields(folder)[3:4] == ["1"])
    open(os.path.join(folder, "release"), "w").close()
    runs = []
    for p in (first, waiting, merged):
        _, err = p.communicate(timeout=BOUND)
        runs.append((p.pid, p.returncode, err.decode("gbk")))
    return runs


def inside(folder, exe, args):
    with private_dev_log() as receiver:
        runs = burst(folder, exe, args)
        datagrams = [d.decode("gbk") for d in queued_datagrams(receiver)]
        json.dump({"runs": runs, "datagrams": datagrams}, sys.stdout)


@posix_only("syslog(3), mount namespaces, and runs merge only on POSIX")
@unittest.skipUnless(NAMESPACES, "no private mount namespace (unshare) on this machine")
class MergedRunSyslogTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch({"OdbcDriver": "SQLite3", "ProxyCheck": "./check", "RunLockWait": "1",
                          "Syslog": "1"})
        self.addCleanup(self.s.cleanup)
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=bindings.db\r\nDBUSER_E_COM=%s\r\n"
                     "DBPWD_E_COM=%s\r\n" % (encode("web"), encode("pw-s3cret")))
        self.s.write("squid.conf.template", TEMPLATE)
        self.s.write("check", CHECK)
        os.chmod(self.s.path("check"), 0o755)

    def logged_burst(self):
        r = subprocess.run(namespace_command() + [sys.executable, os.path.abspath(__file__),
                                                  "--inside", self.s.dir, self.s.exe, "2", HOST],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=3 * BOUND)
        self.assertEqual(0, r.returncode, r.stderr.decode())
        report = json.loads(r.stdout)
        by_pid = {}
        for datagram in report["datagrams"]:
            m = DATAGRAM.match(datagram)
            self.assertIsNotNone(m, datagram)
            by_pid.setdefault(int(m.group(2)), []).append((int(m.group(1)), m.group(3)))
        return report["runs"], by_pid

    def test_a_merged_run_logs_one_line_that_names_the_run_it_joined(self):
        self.s.sqlite("bindings.db", SCHEMA + inserts([(HOST, 1, "10.0.0.5", "alpha.test")]))
        runs, by_pid = self.logged_burst()
        self.assertEqual([0, 0, 0], [status for _, status, _ in runs], runs)
        (first, _, _), (waiting, _, _), (merged, _, merged_err) = runs
        self.assertEqual("Merged: the rows were read by the run with pid %d\n" % waiting,
                         merged_err)
        self.assertEqual(1, len(by_pid.get(merged, [])), by_pid)
        priority, message = by_pid[merged][0]
        self.assertEqual(LOG_DAEMON | LOG_INFO, priority)
        self.assertRegex(message, r"^mode=2 host=%s result=OK_2 merged_with=%d seconds=\d+\.\d\d$"
                         % (HOST, waiting))
        # The runs that read rows log their own summaries, as any run does.
        for pid in (first, waiting):
            self.assertEqual(1, len(by_pid.get(pid, [])), by_pid)
            self.assertIn(" rows_read=1 ", by_pid[pid][0][1])


if __name__ == "__main__" and sys.argv[1:2] == ["--inside"]:
    inside(sys.argv[2], sys.argv[3], sys.argv[4:])
elif __name__ == "__main__":
    unittest.main()
