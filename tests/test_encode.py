"""hostcfg --encode: a login written into db.cfg with it is the login the tool
then uses, through FreeTDS to the TDS endpoint; the value never shows on a
terminal; values db.cfg cannot hold are refused."""

import hashlib
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import unittest

from harness import Result, Scratch, WINDOWS, encode, posix_only
from tds.harness import Endpoint, make_database
from test_sqlserver_end_to_end import PROXY_SCHEMA, PROXY_SQL, binding_rows

HOST = "192.0.2.10"
# Not the default order: the encoding follows the deploy.cfg in use.
SYMBOLS = "0123456789+/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def sha256(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


class EncodeTestCase(unittest.TestCase):
    def setUp(self):
        self.s = Scratch({"OdbcDriver": "FreeTDS", "OdbcOptions": "TDS_Version=7.4",
                          "LoginTimeout": "5", "SymbolOrder": SYMBOLS})
        self.addCleanup(self.s.cleanup)

    def encode_with_tool(self, data, lang="C"):
        env = dict(os.environ, LANG=lang, LC_ALL=lang)
        proc = subprocess.run(self.s.wrapper + [self.s.exe, "--encode"], cwd=self.s.dir,
                              input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env, timeout=60)
        return Result(proc, self.s.line_end)


class LoginRoundTripTest(EncodeTestCase):
    def login_with(self, user_input, password_input, lang, user, password):
        """Writes db.cfg with the tool's encoding of the inputs and runs mode 2
        against an endpoint that takes only `user` and `password`."""
        encoded = []
        for data in (user_input, password_input):
            r = self.encode_with_tool(data, lang)
            self.assertEqual((0, []), (r.returncode, r.err_lines), r.stderr)
            self.assertEqual(1, len(r.out_lines))
            encoded.append(r.out_lines[0])
        folder = tempfile.mkdtemp(prefix="tds-")
        self.addCleanup(shutil.rmtree, folder, True)
        db = os.path.join(folder, "main.db")
        make_database(db, PROXY_SCHEMA + binding_rows([(1, HOST, 1, "10.0.0.5", "alpha.test")]))
        with Endpoint(db, folder, user=user, password=password, database="vimsek") as ep:
            self.s.write("db.cfg", "[MainHost]\r\nDBIP=127.0.0.1,%d\r\nDBNAME=vimsek\r\n"
                         "DBUSER_E_COM=%s\r\nDBPWD_E_COM=%s\r\n" % (ep.port, *encoded))
            self.s.write("squid.conf.template", b"${recordliststr}")
            r = self.s.run("2", HOST)
            logins = ep.logins()
        self.assertEqual(([PROXY_SQL % ("'%s'" % HOST), "OK_2"], []), (r.out_lines, r.err_lines))
        self.assertEqual((user, sha256(password)),
                         (logins[0]["user"], logins[0]["password_sha256"]))
        return encoded

    def test_bytes_of_the_code_page_from_a_pipe(self):
        # The C locale takes the bytes as they stand, as db.cfg holds them; a
        # line end at the end (echo's) is not part of the value.
        user, password = "hostcfg_web", "密码;pw}{ x"
        encoded = self.login_with(b"hostcfg_web\n", password.encode("gbk"), "C", user, password)
        self.assertEqual([encode(user, SYMBOLS), encode(password, SYMBOLS)], encoded)

    @posix_only("the Windows build takes the bytes as they stand in every locale")
    def test_utf8_locale_text_is_converted_to_the_code_page(self):
        user, password = "网站", "密码;pw"
        encoded = self.login_with(user.encode("utf-8") + b"\r\n", password.encode("utf-8"),
                                  "C.UTF-8", user, password)
        self.assertEqual([encode(user, SYMBOLS), encode(password, SYMBOLS)], encoded)


class RefusedValuesTest(EncodeTestCase):
    def test_values_db_cfg_cannot_hold(self):
        cases = [
            ("empty", b"", "C", "the value is empty"),
            ("only a line end", b"\r\n", "C", "the value is empty"),
            ("two lines", b"user\nmore\n", "C", "more than one line"),
            # A CR inside is no line end of the input: the value would hold it.
            ("a carriage return inside", b"user\rmore", "C", "more than one line"),
            ("a zero byte", b"us\0er", "C", "zero byte"),
            # The last byte is the value's too, not a terminator.
            ("a zero byte at the end", b"user\0", "C", "zero byte"),
            ("too long for db.cfg", b"a" * 85, "C", "at most 84 (127 encoded)"),
            ("a file piped in", b"a" * 5000, "C", "more than 4096 bytes"),
        ]
        if not WINDOWS:
            cases += [
                ("a character GBK lacks", "p\u00e5ss\U0001F600".encode("utf-8"), "C.UTF-8",
                 "cannot hold"),
                ("bytes that are no UTF-8", b"\xff\xfe", "C.UTF-8", "no UTF-8 text"),
            ]
        for label, data, lang, why in cases:
            with self.subTest(label):
                r = self.encode_with_tool(data, lang)
                self.assertEqual((2, b""), (r.returncode, r.stdout))
                self.assertEqual(1, len(r.err_lines))
                self.assertTrue(r.err_lines[0].startswith("Encode Failed: "), r.err_lines)
                self.assertIn(why, r.err_lines[0])
        # The longest value db.cfg holds is taken.
        r = self.encode_with_tool(b"a" * 84)
        self.assertEqual((0, 126), (r.returncode, len(r.out_lines[0])))

    def test_unusable_settings_fail_the_start(self):
        self.s.write_deploy({"SymbolOrder": "ABC"})
        r = self.encode_with_tool(b"web")
        self.assertEqual((1, b""), (r.returncode, r.stdout))
        self.assertEqual("Fatal Error: MFC initialization failed", r.err_lines[0])


@posix_only("a pseudo-terminal")
class TerminalTest(EncodeTestCase):
    def test_typed_value_is_not_echoed(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        proc = subprocess.Popen([self.s.exe, "--encode"], cwd=self.s.dir, stdin=slave,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(slave)
        # The prompt comes once echo is off; type the value after it.
        prompt = proc.stderr.readline()
        self.assertEqual(b"Value to encode (not shown), then Enter:\n", prompt)
        os.write(master, b"s3cret-typed\n")
        out, err = proc.communicate(timeout=30)
        screen = b""
        while select.select([master], [], [], 0.5)[0]:
            try:
                chunk = os.read(master, 1024)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
        self.assertEqual((0, b""), (proc.returncode, err))
        self.assertEqual(encode("s3cret-typed", SYMBOLS) + "\n", out.decode())
        self.assertNotIn(b"s3cret", screen)
        self.assertIn(b"\n", screen)  # the Enter still ends the line

    def test_terminal_gets_its_echo_back_when_the_run_is_ended(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        for signal_number in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]:
            with self.subTest(signal=signal_number):
                proc = subprocess.Popen([self.s.exe, "--encode"], cwd=self.s.dir, stdin=slave,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                proc.stderr.readline()  # the prompt: echo is off now
                self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO)
                proc.send_signal(signal_number)
                out, _ = proc.communicate(timeout=30)
                self.assertEqual((-signal_number, b""), (proc.returncode, out))
                self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO)


if __name__ == "__main__":
    unittest.main()
