"""The Windows build beside the Linux build: the same inputs give the same
bytes, in every output and on both streams (with CR LF line ends on Windows).

Runs where both executables are at hand: the Windows build's test run names
the Linux executable in HOSTCFG_LINUX_BINARY. Each scenario is set up twice,
once per executable, from the same database rows, and the results are
compared with each other; the other whole-program tests already compare each
build with the expected bytes.
"""

import os
import shutil
import tempfile
import unittest

from comparison_fixture import (DATABASE, FILTER_TEMPLATE, PASSWORD, SCHEMA,
                                SQUID_TEMPLATE, USER)
from harness import BINARY, WINDOWS, Scratch, encode
from tds.harness import Endpoint, make_database

LINUX_BINARY = os.environ.get("HOSTCFG_LINUX_BINARY") or ""
HOST = "192.0.2.10"
# Chinese text where the database gives it, a character GBK lacks (it
# becomes "?"), a row that is skipped, and NULLs.
ROWS = [
    ("insert into filterKeyList values (?,?,?,?)", (1, "中文", 3, 1)),
    ("insert into filterKeyList values (?,?,?,?)", (2, "测试", None, 1)),
    ("insert into filterKeyList values (?,?,?,?)", (3, "ภาษา", 2, 1)),
    ("insert into filterDomainList values (?,?,?)", (1, "例子.test", 1)),
    ("insert into filterDomainList values (?,?,?)", (2, "plain.test", 1)),
    ("insert into vps_BindList values (?,?,?,?,?)", (1, HOST, 1, "10.0.0.5", "*.alpha.test")),
    ("insert into vps_BindList values (?,?,?,?,?)", (2, HOST, 1, "10.0.0.5", "例子.test")),
    ("insert into vps_BindList values (?,?,?,?,?)", (3, HOST, 1, "10.0.0.7", "beta.test")),
    ("insert into vps_BindList values (?,?,?,?,?)", (4, HOST, 1, "10.0.0.7", None)),
    ("insert into vps_BindList values (?,?,?,?,?)", (5, HOST, 1, "10.0.0.8", "bad\r\nrow.test")),
    ("insert into vps_BindList values (?,?,?,?,?)", (6, "192.0.2.11", 1, "10.0.1.5", "x.test")),
]
OUTPUTS = ["IISFILTER.CFG", "squid.conf", "domain.list"]


@unittest.skipUnless(WINDOWS and LINUX_BINARY,
                     "compares the Windows build with the Linux one (HOSTCFG_LINUX_BINARY)")
class WindowsParityTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="hostcfg-parity-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.db = os.path.join(self.work, "main.db")
        make_database(self.db, SCHEMA + ROWS)
        self.builds = {"windows": Scratch(binary=BINARY),
                       "linux": Scratch(binary=LINUX_BINARY, wrapper=[])}
        for s in self.builds.values():
            self.addCleanup(s.cleanup)
            s.write("IISFILTER.CFG.template", FILTER_TEMPLATE)
            s.write("squid.conf.template", SQUID_TEMPLATE)

    def use_sqlite(self):
        for s in self.builds.values():
            shutil.copy(self.db, s.path("bindings.db"))
            s.write_deploy({"OdbcDriver": "SQLite3"})
            s.write("db.cfg", "[MainHost]\r\nDBNAME=bindings.db\r\n")

    def use_endpoint(self):
        ep = Endpoint(self.db, self.work, user=USER, password=PASSWORD, database=DATABASE)
        ep.__enter__()
        self.addCleanup(ep.__exit__, None, None, None)
        for s in self.builds.values():
            s.write_deploy({"OdbcDriver": "FreeTDS", "LoginTimeout": "5",
                            "FilterSettingsPath": "db.cfg"})
            s.write("db.cfg", (
                "[MainHost]\r\nDBIP=127.0.0.1,%d\r\nDBNAME=%s\r\nDBUSER_E_COM=%s\r\n"
                "DBPWD_E_COM=%s\r\n[FilterKeyHost]\r\nDBIP=10.1.1.1\r\nDBNAME=kvFilter\r\n"
                "DBUSER_E_COM=%s\r\nDBPWD_E_COM=%s\r\n")
                % (ep.port, DATABASE, encode(USER), encode(PASSWORD), encode("kv"),
                   encode("kv-密码")))

    def assert_same(self, *args):
        results = {}
        for name, s in self.builds.items():
            r = s.run(*args)
            files = {f: s.read(f) for f in OUTPUTS if s.exists(f)}
            results[name] = (r.returncode, r.raw_stdout, r.raw_stderr, files)
        win, lin = results["windows"], results["linux"]
        self.assertEqual(lin[0], win[0], "exit status")
        # Console lines differ in their line end only; the outputs not at all.
        self.assertEqual(lin[1].replace(b"\n", b"\r\n"), win[1], "stdout")
        self.assertEqual(lin[2].replace(b"\n", b"\r\n"), win[2], "stderr")
        self.assertEqual(lin[3], win[3], "outputs")
        return lin

    def test_mode_1_through_freetds(self):
        self.use_endpoint()
        status, out, _, files = self.assert_same("1", HOST)
        self.assertEqual((0, b"OK_1\n"), (status, out))
        self.assertIn("IISFILTER.CFG", files)

    def test_modes_2_and_3_through_sqlite_and_freetds(self):
        for backend in [self.use_sqlite, self.use_endpoint]:
            backend()
            for args, word in [(("2", HOST), b"OK_2\n"), (("3", HOST, "10.9.9.9"), b"OK_3\n")]:
                with self.subTest(backend=backend.__name__, mode=args[0]):
                    _, out, err, files = self.assert_same(*args)
                    self.assertTrue(out.endswith(word), out)
                    self.assertIn(b"Skipped Row", err)
                    self.assertEqual({"squid.conf", "domain.list"},
                                     set(files) - {"IISFILTER.CFG"})

    def test_gbk_messages_arrive_as_gbk_bytes(self):
        for s in self.builds.values():
            os.remove(s.path("squid.conf.template"))
            os.remove(s.path("IISFILTER.CFG.template"))
        self.use_sqlite()
        _, _, err, _ = self.assert_same("2", HOST)
        message = "模板文件读取失败!\n".encode("gbk")
        self.assertTrue(err == message or err.endswith(b"\n" + message), err)
        self.use_endpoint()
        _, _, err, _ = self.assert_same("1", HOST)
        self.assertEqual("模板文件读取失败1!\n".encode("gbk"), err)


if __name__ == "__main__":
    unittest.main()
