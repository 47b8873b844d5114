"""Syslog=1: one summary line per run in the system's log, in syslog(3)'s
form, received on a datagram socket at /dev/log.

The machine's /dev/log is left alone: each run happens inside a private
mount namespace (a user namespace too when not run as root) whose /dev is a
scratch folder holding the test's socket as `log` and the machine's null,
zero and random devices. The namespace ends with the helper process, leaving
nothing mounted behind.
"""

import contextlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from harness import NAMESPACES, Scratch, encode, namespace_command, posix_only
from tds.harness import Endpoint
from test_proxy_config import SCHEMA, TEMPLATE, inserts

HOST = "192.0.2.10"
# glibc's form: <PRI>Mmm dd hh:mm:ss ident[pid]: message
DATAGRAM = re.compile(r"^<(\d+)>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d hostcfg\[(\d+)\]: (.*)$", re.S)
LOG_DAEMON = 3 << 3
LOG_ERR, LOG_INFO = 3, 6
DEVICES = ["null", "zero", "random", "urandom", "full"]


def quoted(line):
    """A printed line as the summary quotes it."""
    return '"%s"' % line.replace("\\", "\\x5C").replace('"', "\\x22")


@posix_only("syslog(3) and mount namespaces")
@unittest.skipUnless(NAMESPACES, "no private mount namespace (unshare) on this machine")
class SyslogTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch()
        self.addCleanup(self.s.cleanup)
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=bindings.db\r\nDBUSER_E_COM=%s\r\n"
                     "DBPWD_E_COM=%s\r\n" % (encode("web"), encode("pw-s3cret")))
        self.s.write("squid.conf.template", TEMPLATE)
        self.s.sqlite("bindings.db", SCHEMA + inserts([
            (HOST, 1, "10.0.0.5", "alpha.test"), (HOST, 1, "10.0.0.5", "www.alpha.test"),
            (HOST, 1, "10.0.0.7", "bad domain.test"), (HOST, 1, "10.0.0.7", "beta.test")]))

    def run_logged(self, deploy, *args, full=False):
        """Runs the tool in a namespace whose /dev/log is a socket of the
        helper's (`full`: whose queue is full when the run starts); gives
        (result, [(priority, pid, message)])."""
        self.s.write_deploy(deploy)
        inside_args = ["--inside-full" if full else "--inside", self.s.dir, self.s.exe]
        r = subprocess.run(namespace_command() + [sys.executable, os.path.abspath(__file__)]
                           + inside_args + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(0, r.returncode, r.stderr.decode())
        report = json.loads(r.stdout)
        messages = []
        for datagram in report["datagrams"]:
            m = DATAGRAM.match(datagram)
            self.assertIsNotNone(m, datagram)
            messages.append((int(m.group(1)), int(m.group(2)), m.group(3)))
        return report, messages

    def fields(self, message):
        return dict(re.findall(r'(\S+?)=("[^"]*"|\S*)', message))

    def test_one_summary_line_per_run(self):
        deploy = {"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access", "Syslog": "1"}
        # One folder: each run finds the outputs of the one before it. Mode 3
        # sends the same domains to one peer, so only squid.conf changes; its
        # second run changes nothing.
        cases = [
            ("mode 2", ("2", HOST), "OK_2", {"rows_read": "4", "rows_kept": "3",
                                           "rows_skipped": "1", "peers": "2",
                                           "./squid.conf": "changed",
                                           "./domain.list": "changed"}),
            ("mode 3", ("3", HOST, "10.9.9.9"), "OK_3", {"peer": "10.9.9.9", "peers": "1",
                                                       "./squid.conf": "changed",
                                                       "./domain.list": "unchanged"}),
            ("mode 3 again", ("3", HOST, "10.9.9.9"), "OK_3", {"./squid.conf": "unchanged",
                                                             "./domain.list": "unchanged"}),
        ]
        for label, args, word, expected in cases:
            with self.subTest(label):
                report, messages = self.run_logged(deploy, *args)
                self.assertEqual(word, report["out"].splitlines()[-1])
                self.assertEqual(1, len(messages), messages)
                priority, pid, message = messages[0]
                self.assertEqual(LOG_DAEMON | LOG_INFO, priority)
                self.assertEqual(report["pid"], pid)
                self.assertNotIn("\n", message)
                f = self.fields(message)
                self.assertEqual((args[0], HOST, word), (f["mode"], f["host"], f["result"]))
                for key, value in expected.items():
                    self.assertEqual(value, f[key], key)
                self.assertEqual(("not-run", "not-run"), (f["check"], f["reload"]))
                self.assertRegex(f["seconds"], r"^\d+\.\d\d$")
                self.assertNotIn("failure", f)

    def test_failed_runs_log_their_failure_lines(self):
        deploy = {"OdbcDriver": "SQLite3", "Syslog": "1"}
        # A failed reload: the outputs are in place, the line says so.
        report, messages = self.run_logged(dict(deploy, ProxyReload="/bin/false"), "2", HOST)
        self.assertEqual("OK_2", report["out"].splitlines()[-1])
        reload_line = report["err"].splitlines()[-1]
        self.assertTrue(reload_line.startswith("Reload Failed: "), report["err"])
        self.assertEqual(1, len(messages))
        priority, _, message = messages[0]
        f = self.fields(message)
        self.assertEqual(LOG_DAEMON | LOG_ERR, priority)
        self.assertEqual(("OK_2", "failed"), (f["result"], f["reload"]))
        self.assertEqual(quoted(reload_line), f["failure"])

        # Nothing was read: the failure line, and no secret of db.cfg.
        report, messages = self.run_logged(
            {"OdbcDriver": "FreeTDS", "LoginTimeout": "2", "Syslog": "1"}, "2", HOST)
        failure = report["err"].splitlines()[-1]
        self.assertTrue(failure.startswith("Cannot Connect Database"), report["err"])
        self.assertEqual(1, len(messages))
        priority, _, message = messages[0]
        f = self.fields(message)
        self.assertEqual(LOG_DAEMON | LOG_ERR, priority)
        self.assertEqual(("failed", "0", "untouched"),
                         (f["result"], f["rows_read"], f["./squid.conf"]))
        self.assertEqual(quoted(failure), f["failure"])
        self.assertNotIn("s3cret", message)
        self.assertNotIn(encode("pw-s3cret"), message)

        # Too few arguments.
        _, messages = self.run_logged(deploy, "3", HOST)
        self.assertEqual([(LOG_DAEMON | LOG_ERR, 'result=failed failure="Not Enough Para!"')],
                         [(p, m) for p, _, m in messages])

    def test_a_full_log_costs_the_line_and_nothing_else(self):
        # A log whose queue stays full must not hold a run that has done its
        # job: the line is dropped, the run ends as it would.
        deploy = {"OdbcDriver": "SQLite3", "Syslog": "1", "ExitStatus": "detailed"}
        report, messages = self.run_logged(deploy, "2", HOST, full=True)
        self.assertFalse(report["hung"], report)
        self.assertEqual((0, "OK_2"), (report["rc"], report["out"].splitlines()[-1]))
        self.assertEqual([], messages)
        # A failed run keeps its own ending too.
        report, messages = self.run_logged(deploy, "3", HOST, full=True)
        self.assertFalse(report["hung"], report)
        self.assertEqual((2, "Not Enough Para!"), (report["rc"], report["err"].strip()))

    def test_login_values_stay_out_of_the_log(self):
        # The driver's words name the user; a database file's path is a
        # db.cfg value too. The console line keeps them, the log says what
        # failed without them.
        secret_user, secret_db = "hostcfg_web_x7", "private-tenant-dir/bindings.db"
        cases = []
        with Endpoint(self.s.path("bindings.db"), self.s.dir, user=secret_user,
                      password="right-pw") as ep:
            self.s.write("db.cfg", "[MainHost]\r\nDBIP=127.0.0.1,%d\r\nDBNAME=bindings.db\r\n"
                         "DBUSER_E_COM=%s\r\nDBPWD_E_COM=%s\r\n"
                         % (ep.port, encode(secret_user), encode("wrong-pw")))
            cases.append(("login", self.run_logged(
                {"OdbcDriver": "FreeTDS", "LoginTimeout": "5", "Syslog": "1"}, "2", HOST),
                secret_user, "<DBUSER_E_COM>"))
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=%s\r\n" % secret_db)
        cases.append(("file", self.run_logged({"OdbcDriver": "SQLite3", "Syslog": "1"}, "2", HOST),
                      secret_db, "<DBNAME>"))
        for label, (report, messages), secret, mark in cases:
            with self.subTest(label):
                failure = report["err"].splitlines()[-1]
                self.assertTrue(failure.startswith("Cannot Connect Database: "), failure)
                self.assertIn(secret, failure)
                self.assertEqual(1, len(messages))
                logged = self.fields(messages[0][2])["failure"]
                self.assertNotIn(secret, messages[0][2])
                self.assertEqual(quoted(failure.replace(secret, mark)), logged)

    def test_long_arguments_are_logged_shortened(self):
        # The host and the peer as given, but only their start when long, as
        # the printed lines show them; the mark keeps the field one field.
        deploy = {"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access", "Syslog": "1"}
        host, peer = "h" * 20000, "p" * 300
        report, messages = self.run_logged(deploy, "3", host, peer)
        failure = report["err"].splitlines()[-1]
        self.assertEqual('Bad Peer Address: "%s"... (300 bytes) is not an IPv4 or IPv6 address'
                         % ("p" * 256), failure)
        self.assertEqual(1, len(messages))
        f = self.fields(messages[0][2])
        self.assertEqual("h" * 256 + "...\\x20(20000\\x20bytes)", f["host"])
        self.assertEqual("p" * 256 + "...\\x20(300\\x20bytes)", f["peer"])
        self.assertEqual(quoted(failure), f["failure"])

    def test_nothing_is_logged_unless_asked(self):
        for deploy in [{"OdbcDriver": "SQLite3"}, {"OdbcDriver": "SQLite3", "Syslog": "0"}]:
            with self.subTest(deploy=deploy):
                report, messages = self.run_logged(deploy, "2", HOST)
                self.assertEqual("OK_2", report["out"].splitlines()[-1])
                self.assertEqual([], messages)


# What follows runs inside the private namespace, as (mapped) root.

FILLER = b"filler"


def fill(path):
    """Fills the receive queue of the datagram socket at `path`: senders
    send until one cannot send its first datagram (each sender's own buffer
    also bounds what it may have queued, so one sender may not be enough)."""
    senders = []
    while len(senders) < 1000:
        sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sender.setblocking(False)
        sender.connect(path)
        senders.append(sender)
        sent = 0
        try:
            while True:
                sender.send(FILLER)
                sent += 1
        except BlockingIOError:
            if sent == 0:
                return senders
    raise RuntimeError("the log socket's queue did not fill")


@contextlib.contextmanager
def private_dev_log():
    """A scratch /dev over the namespace's own: the machine's null, zero and
    random devices, and the test's datagram socket as `log`, which it
    yields. The mounts go with the namespace; the folder is the machine's,
    and is removed at the end."""
    dev = tempfile.mkdtemp(prefix="hostcfg-dev-")
    try:
        for name in DEVICES:
            if os.path.exists("/dev/" + name):
                open(os.path.join(dev, name), "w").close()
                subprocess.run(["mount", "--bind", "/dev/" + name, os.path.join(dev, name)],
                               check=True)
        receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        receiver.bind(os.path.join(dev, "log"))
        subprocess.run(["mount", "--bind", dev, "/dev"], check=True)
        yield receiver
    finally:
        subprocess.run(["umount", "-R", "/dev"], stderr=subprocess.DEVNULL)
        for name in DEVICES:
            subprocess.run(["umount", os.path.join(dev, name)], stderr=subprocess.DEVNULL)
        shutil.rmtree(dev, ignore_errors=True)


def queued_datagrams(receiver):
    """The datagrams queued on `receiver`: once the runs have ended, every
    one they sent."""
    receiver.setblocking(False)
    datagrams = []
    while True:
        try:
            datagrams.append(receiver.recv(65536))
        except BlockingIOError:
            return datagrams


def inside(folder, exe, args, full=False):
    with private_dev_log() as receiver:
        senders = fill("/dev/log") if full else []
        proc = subprocess.Popen([exe] + args, cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        hung = False
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            hung = True
            proc.kill()
            out, err = proc.communicate()
        datagrams = [d.decode("gbk") for d in queued_datagrams(receiver) if d != FILLER]
        for sender in senders:
            sender.close()
        json.dump({"rc": proc.returncode, "pid": proc.pid, "out": out.decode("gbk"),
                   "err": err.decode("gbk"), "datagrams": datagrams, "hung": hung}, sys.stdout)


if __name__ == "__main__" and sys.argv[1:2] in (["--inside"], ["--inside-full"]):
    inside(sys.argv[2], sys.argv[3], sys.argv[4:], full=sys.argv[1] == "--inside-full")
elif __name__ == "__main__":
    unittest.main()
