"""One set of rows, three ways to read it: SQLite's own library (the embedded
default), the SQLite ODBC driver, and the FreeTDS driver talking to the TDS
endpoint that serves the same SQLite file. Every mode, in both proxy forms,
must give the same bytes through each of them: the exit status, both
streams and every output.

The rows hold what tends to part the clients: text outside ASCII (held
as UTF-8 by SQLite, sent as UTF-16 over TDS), characters the code page
lacks, rows that are skipped, repeats and NULLs. The other whole-program
tests compare each client with the expected bytes; this one finds where the
clients differ from each other, on inputs whose expected bytes nobody has
to write out.

Mode 1's keyword statement is SQL Server's own dialect, which the SQLite
clients refuse alike; there the SQL Server driver's file is held to the bytes
the rows give. The Windows build has no SQLite library of its own, so there
the comparison is between its two ODBC drivers.
"""

import os
import shutil
import tempfile
import unittest

from comparison_fixture import (DATABASE, FILTER_TEMPLATE, PASSWORD, SCHEMA,
                                SQUID_TEMPLATE, USER)
from harness import WINDOWS, Scratch, encode
from tds.harness import Endpoint, make_database

PEER = "10.9.9.9"

KEYWORDS = [(1, "中文", 3, 1), (2, "测试", None, 1), (3, "中文", 7, 1), (4, "ภาษา", 2, 1),
            (5, "plain", 1, 1), (6, "off", 9, 0), (7, "", 4, 1), (8, None, 5, 1),
            (9, "plain", None, 1)]
FILTER_DOMAINS = [(1, "例子.test", 1), (2, "plain.test", 1), (3, "plain.test", 1),
                  (4, "faß.de", 1), (5, "off.test", 0), (6, None, 1), (7, "😀.test", 1)]

# Each host address of the bindings table is one scenario.
SCENARIOS = {
    "192.0.2.10": [  # the worked example, with a retired row
        ("10.0.0.5", "*.alpha.test"), ("10.0.0.5", "alpha.test"), ("10.0.0.7", "beta.test"),
        ("10.0.0.7", None)],
    "192.0.2.11": [  # names outside ASCII, and one GBK lacks
        ("10.0.0.5", "例子.test"), ("10.0.0.5", "Bücher.test"), ("10.0.0.6", "faß.de"),
        ("10.0.0.6", "中文.example"), ("10.0.0.7", "ภาษา.test"), ("10.0.0.7", "😀.test")],
    "192.0.2.12": [  # rows that are skipped in one form or both
        ("10.0.0.5", "bad domain.test"), ("10.0.0.5", "x;y.test"), ("10.0.0.5", "ok.test"),
        ("peer.local", "host-name-peer.test"), ("10.0.0.6", ""), ("10.0.0.6", "a..b.test"),
        ("10.0.0.6", "-lead.test"), ("10.0.0.7", "bad\r\nrow.test"), ("", "no-peer.test"),
        ("10.0.0.8", "x" * 64 + ".test"), ("10.0.0.8", "y" * 63 + ".test")],
    "192.0.2.13": [  # repeats: the same name, a name on two peers, a peer met again
        ("10.0.0.5", "dup.test"), ("10.0.0.5", "dup.test"), ("10.0.0.5", "DUP.test."),
        ("10.0.0.6", "dup.test"), ("10.0.0.6", ".wild.test"), ("10.0.0.6", "in.wild.test"),
        ("10.0.0.5", "later.test"), (" 10.0.0.7 ", " trimmed.test "),
        ("FD00:0::5", "six.test"), ("fd00::5", "six-again.test")],
}

OUTPUTS = ["IISFILTER.CFG", "squid.conf", "domain.list"]


def rows():
    statements = list(SCHEMA)
    statements += [("insert into filterKeyList values (?,?,?,?)", r) for r in KEYWORDS]
    statements += [("insert into filterDomainList values (?,?,?)", r) for r in FILTER_DOMAINS]
    next_id = 1
    for host, bindings in SCENARIOS.items():
        # A retired row and another host's row beside each scenario: the
        # query must leave both out on every client.
        for values in ([(host, 1, a, d) for a, d in bindings]
                       + [(host, 0, "10.0.0.99", "retired.test"),
                          ("198.51.100.1", 1, "10.0.0.98", "elsewhere.test")]):
            statements.append(("insert into vps_BindList values (?,?,?,?,?)",
                               (next_id,) + values))
            next_id += 1
    return statements


class ClientsAgreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="hostcfg-clients-")
        cls.db = os.path.join(cls.work, "main.db")
        make_database(cls.db, rows())
        cls.endpoint = Endpoint(cls.db, cls.work, user=USER, password=PASSWORD,
                                database=DATABASE)
        cls.endpoint.__enter__()
        cls.clients = {}
        sqlite_login = "[MainHost]\r\nDBNAME=bindings.db\r\n"
        if not WINDOWS:
            cls.clients["sqlite library"] = ({"OdbcDriver": "SQLite3"}, sqlite_login)
        cls.clients["sqlite odbc"] = ({"OdbcDriver": "SQLite3", "DatabaseClient": "odbc"},
                                      sqlite_login)
        cls.clients["freetds"] = (
            {"OdbcDriver": "FreeTDS", "OdbcOptions": "TDS_Version=7.4", "LoginTimeout": "5"},
            "[MainHost]\r\nDBIP=127.0.0.1,%d\r\nDBNAME=%s\r\nDBUSER_E_COM=%s\r\n"
            "DBPWD_E_COM=%s\r\n" % (cls.endpoint.port, DATABASE, encode(USER),
                                     encode(PASSWORD)))

    @classmethod
    def tearDownClass(cls):
        cls.endpoint.__exit__(None, None, None)
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.scratch = {}
        for name, (deploy, login) in self.clients.items():
            s = Scratch()
            self.addCleanup(s.cleanup)
            shutil.copy(self.db, s.path("bindings.db"))
            s.write("db.cfg", login + "[FilterKeyHost]\r\nDBIP=10.1.1.1\r\nDBNAME=kvFilter\r\n"
                    "DBUSER_E_COM=%s\r\nDBPWD_E_COM=%s\r\n" % (encode("kv"), encode("kv-密码")))
            s.write("IISFILTER.CFG.template", FILTER_TEMPLATE)
            s.write("squid.conf.template", SQUID_TEMPLATE)
            self.scratch[name] = (s, deploy)

    def run_everywhere(self, settings, *args):
        """Each client's (exit status, stdout, stderr, outputs) of one run in
        a folder of its own, with the previous run's outputs removed."""
        results = {}
        for name, (s, deploy) in self.scratch.items():
            for f in OUTPUTS:
                if s.exists(f):
                    os.remove(s.path(f))
            s.write_deploy(dict(deploy, FilterSettingsPath="db.cfg", **settings))
            r = s.run(*args)
            results[name] = (r.returncode, r.raw_stdout, r.raw_stderr,
                             {f: s.read(f) for f in OUTPUTS if s.exists(f)})
        return results

    def assert_agree(self, results):
        names = list(results)
        first = results[names[0]]
        for other in names[1:]:
            for part, a, b in zip(["exit status", "stdout", "stderr", "outputs"],
                                  first, results[other]):
                self.assertEqual(a, b, "%s: %s and %s differ" % (part, names[0], other))
        return first

    def test_mode_1(self):
        results = self.run_everywhere({}, "1", "192.0.2.10")
        # Mode 1's keyword statement is SQL Server's dialect, which SQLite
        # reads as a comparison: both SQLite clients refuse it alike, and only
        # the SQL Server driver gets a file, whose bytes follow from the rows.
        tds = results.pop("freetds")
        refusal = (0, b"", b"Query Failed: the result has no column filterKeyLevel" +
                   (b"\r\n" if WINDOWS else b"\n"), {})
        self.assertEqual(refusal, self.assert_agree(results))
        levels = {}
        for _, name, level, status in KEYWORDS:
            if status == 1:
                old = levels.get(name)
                levels[name] = level if old is None else max(old, level or old)
        # Groups come in the byte order of their names, NULL first; a
        # character the code page lacks is "?".
        order = sorted(levels, key=lambda n: (n is not None, (n or "").encode("utf-8")))
        keys = "@".join(encode(("%s[%s]" % (n or "", "" if levels[n] is None else levels[n]))
                               .encode("gbk", "replace")) for n in order)
        domains = "".join("@" + (d or "") for _, d, status in FILTER_DOMAINS if status == 1)
        expected = (FILTER_TEMPLATE.replace("${FILTERKEYLIST}", keys)
                    .replace("${FILTERDOMAINLIST}", domains).replace("${FILTERDBIP}", "10.1.1.1")
                    .replace("${FILTERDBNAME}", "kvFilter")
                    .replace("${FILTERDBUSER}", encode("kv"))
                    .replace("${FILTERDBPWD}", encode("kv-密码")).encode("gbk", "replace"))
        self.assertEqual((0, b"OK_1" + (b"\r\n" if WINDOWS else b"\n"), b""), tds[:3])
        self.assertEqual({"IISFILTER.CFG": expected}, tds[3])

    def test_modes_2_and_3_in_both_forms(self):
        for syntax in ["cache_peer_domain", "cache_peer_access"]:
            for host in SCENARIOS:
                for args in [("2", host), ("3", host, PEER)]:
                    with self.subTest(syntax=syntax, host=host, mode=args[0]):
                        status, out, err, files = self.assert_agree(
                            self.run_everywhere({"ProxySyntax": syntax}, *args))
                        self.assertEqual(0, status, err)
                        self.assertIn(b"OK_" + args[0].encode(), out)
                        self.assertEqual(["domain.list", "squid.conf"], sorted(files), err)
                        self.assertIn(b"# tail", files["squid.conf"])
                        self.assertNotIn(b"retired.test", files["domain.list"])
                        self.assertNotIn(b"elsewhere.test", files["domain.list"])
                        if host == "192.0.2.12":
                            self.assertIn(b"Skipped Row", err)


if __name__ == "__main__":
    unittest.main()
