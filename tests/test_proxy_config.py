"""Modes 2 and 3 end to end: the real executable, a SQLite database file and
templates in a scratch folder, outputs compared byte for byte. Every test runs
twice: through SQLite's own library (the embedded default) and through the
SQLite ODBC driver."""

import os
import unittest

from harness import WINDOWS, Scratch, encode, posix_only

QUERY = ("select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip=%s "
         "order by vpsbindPrivateIP asc")
HOST = "192.0.2.10"
TEMPLATE = b"# head\r\nhttp_port 80\n${recordliststr}# tail\r\n"
READ_FAILURE = "模板文件读取失败!"

SCHEMA = """
CREATE TABLE vps_BindList (
  vpsBindID INTEGER PRIMARY KEY,
  vpsbindhostip VARCHAR(50),
  vpsBindStatus INT,
  vpsBindPrivateIP VARCHAR(50),
  vpsBindDomain NVARCHAR(255)
);
-- Equal addresses then come in the order of their ids.
CREATE INDEX by_private_ip ON vps_BindList (vpsBindPrivateIP);
"""

# The four rows of the worked example, in id order.
WORKED_EXAMPLE = [
    (HOST, 1, "10.0.0.5", "*.alpha.test"),
    (HOST, 1, "10.0.0.5", "alpha.test"),
    (HOST, 1, "10.0.0.7", "beta.test"),
    (HOST, 1, "10.0.0.7", None),
]


class Sql(str):
    """A value written into the statement as SQL, e.g. "'a' || char(0)"."""


def sql_value(v):
    if isinstance(v, Sql):
        return v
    if v is None:
        return "NULL"
    if isinstance(v, int):
        return str(v)
    return "'" + v.replace("'", "''") + "'"


def inserts(rows):
    return "".join(
        "INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP, "
        "vpsBindDomain) VALUES (%s);\n" % ", ".join(sql_value(v) for v in row)
        for row in rows)


def lines(*texts):
    return "".join(t + "\r\n" for t in texts).encode("gbk")


class ProxyTestCase(unittest.TestCase):
    DEPLOY = {"OdbcDriver": "SQLite3"}

    def setUp(self):
        self.s = Scratch(self.DEPLOY)
        self.addCleanup(self.s.cleanup)
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=bindings.db\r\nDBUSER_E_COM=%s\r\n"
                     "DBPWD_E_COM=%s\r\n" % (encode("web"), encode("secret")))
        self.s.write("squid.conf.template", TEMPLATE)

    def bindings(self, rows, schema=SCHEMA):
        self.s.sqlite("bindings.db", schema + inserts(rows))

    def fresh(self, rows):
        if self.s.exists("bindings.db"):
            os.remove(self.s.path("bindings.db"))
        self.bindings(rows)

    def squid(self, records):
        return TEMPLATE.replace(b"${recordliststr}", records)

    def assert_ok(self, r, word, host=HOST):
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual([QUERY % ("'" + host + "'"), word], r.out_lines)


class ProxyOutputTest(ProxyTestCase):
    def test_worked_example_mode_2(self):
        self.bindings(WORKED_EXAMPLE)
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual(b"", r.stderr)
        self.assertEqual(self.squid(lines(
            "cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange",
            "cache_peer_domain 10.0.0.5 .alpha.test",
            "cache_peer_domain 10.0.0.5 alpha.test",
            "cache_peer 10.0.0.7 parent 80 0 originserver no-netdb-exchange",
            "cache_peer_domain 10.0.0.7 beta.test",
            "cache_peer_domain 10.0.0.7 ")), self.s.read("squid.conf"))
        self.assertEqual(lines(".alpha.test", "alpha.test", "beta.test", ""),
                         self.s.read("domain.list"))

    def test_worked_example_mode_3(self):
        self.bindings(WORKED_EXAMPLE)
        r = self.s.run("3", HOST, "10.9.9.9")
        self.assert_ok(r, "OK_3")
        self.assertEqual(self.squid(lines(
            "cache_peer 10.9.9.9 parent 80 0 originserver no-netdb-exchange",
            "cache_peer_domain 10.9.9.9 .alpha.test",
            "cache_peer_domain 10.9.9.9 alpha.test",
            "cache_peer_domain 10.9.9.9 beta.test",
            "cache_peer_domain 10.9.9.9 ")), self.s.read("squid.conf"))
        self.assertEqual(lines(".alpha.test", "alpha.test", "beta.test", ""),
                         self.s.read("domain.list"))

    def test_row_selection_and_edge_values(self):
        cases = [
            ("no rows at all", [], b"", b""),
            ("other host and status 0 left out",
             [("192.0.2.11", 1, "10.0.0.5", "a.test"), (HOST, 0, "10.0.0.5", "b.test"),
              (HOST, 2, "10.0.0.5", "c.test")], b"", b""),
            ("empty first address: no peer line, two blanks",
             [(HOST, 1, "", "a.test"), (HOST, 1, "10.0.0.5", "b.test")],
             lines("cache_peer_domain  a.test", "cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange",
                   "cache_peer_domain 10.0.0.5 b.test"), lines("a.test", "b.test")),
            ("a domain of asterisks only",
             [(HOST, 1, "10.0.0.5", "***")],
             lines("cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange", "cache_peer_domain 10.0.0.5 "),
             lines("")),
            ("duplicate domains kept",
             [(HOST, 1, "10.0.0.5", "a.test"), (HOST, 1, "10.0.0.5", "a.test")],
             lines("cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange",
                   "cache_peer_domain 10.0.0.5 a.test", "cache_peer_domain 10.0.0.5 a.test"),
             lines("a.test", "a.test")),
            ("Chinese domain written in the code page",
             [(HOST, 1, "10.0.0.5", "*.中文.test")],
             lines("cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange",
                   "cache_peer_domain 10.0.0.5 .中文.test"), lines(".中文.test")),
        ]
        for name, rows, records, domains in cases:
            with self.subTest(name):
                os.remove(self.s.path("bindings.db")) if self.s.exists("bindings.db") else None
                self.bindings(rows)
                r = self.s.run("2", HOST)
                self.assert_ok(r, "OK_2")
                self.assertEqual(self.squid(records), self.s.read("squid.conf"))
                self.assertEqual(domains, self.s.read("domain.list"))

    def test_mode_3_with_an_empty_peer(self):
        self.bindings(WORKED_EXAMPLE[:2])
        r = self.s.run("3", HOST, "")
        self.assert_ok(r, "OK_3")
        self.assertEqual(self.squid(lines("cache_peer_domain  .alpha.test",
                                          "cache_peer_domain  alpha.test")),
                         self.s.read("squid.conf"))

    def test_host_address_is_bound_not_pasted(self):
        self.bindings(WORKED_EXAMPLE)
        host = "x' OR '1'='1"
        r = self.s.run("2", host)
        self.assert_ok(r, "OK_2", host=host)
        self.assertEqual(self.squid(b""), self.s.read("squid.conf"))

    def test_control_bytes_in_database_text_skip_the_row(self):
        self.bindings([(HOST, 1, "10.0.0.5", "evil.test\r\ncache_peer 6.6.6.6"),
                       (HOST, 1, "10.0.0.6\n", "b.test"),
                       (HOST, 1, "10.0.0.7", "good.test")])
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual(2, len(r.err_lines))
        for line in r.err_lines:
            self.assertTrue(line.startswith("Skipped Row"), line)
        self.assertIn("\\x0D\\x0A", r.err_lines[0])
        self.assertEqual(self.squid(lines("cache_peer 10.0.0.7 parent 80 0 originserver no-netdb-exchange",
                                          "cache_peer_domain 10.0.0.7 good.test")),
                         self.s.read("squid.conf"))


    def test_nul_anywhere_in_a_field_skips_the_row(self):
        if self.DEPLOY.get("DatabaseClient") == "odbc" or WINDOWS:
            self.skipTest("the SQLite ODBC driver (the Windows build's only way to SQLite) ends "
                          "a text at its first NUL before the tool reads it; FreeTDS hands it "
                          "over whole (test_sqlserver_end_to_end)")
        # Sorted by address: the lone NUL first, then 10.0.0.5<NUL>junk.
        self.bindings([(HOST, 1, Sql("'10.0.0.5' || char(0) || 'junk'"), "a.test"),
                       (HOST, 1, "10.0.0.6", Sql("'b.test' || char(0) || ' evil'")),
                       (HOST, 1, Sql("char(0)"), "c.test"),
                       (HOST, 1, "10.0.0.7", Sql("CAST(X'642E7465737400' AS TEXT)")),
                       (HOST, 1, "10.0.0.7", "good.test")])
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual([
            'Skipped Row: vpsBindPrivateIP holds a control byte: "\\x00" (vpsBindID 3)',
            'Skipped Row: vpsBindPrivateIP holds a control byte: "10.0.0.5\\x00junk" (vpsBindID 1)',
            'Skipped Row: vpsBindDomain holds a control byte: "b.test\\x00 evil" (vpsBindID 2)',
            'Skipped Row: vpsBindDomain holds a control byte: "d.test\\x00" (vpsBindID 4)'],
            r.err_lines)
        self.assertEqual(self.squid(lines("cache_peer 10.0.0.7 parent 80 0 originserver no-netdb-exchange",
                                          "cache_peer_domain 10.0.0.7 good.test")),
                         self.s.read("squid.conf"))
        self.assertEqual(lines("good.test"), self.s.read("domain.list"))


class FieldSyntaxTest(ProxyTestCase):
    """Tenant-chosen values cannot add tokens, options or lines: a row whose
    domain or address holds what no host name holds is left out, and the
    other rows' lines stay as they were."""

    GOOD_ROW = (HOST, 1, "10.0.0.9", "good.test")
    GOOD_LINES = ("cache_peer 10.0.0.9 parent 80 0 originserver no-netdb-exchange",
                  "cache_peer_domain 10.0.0.9 good.test")

    def test_refused_values(self):
        cases = [
            ("a domain that routes another tenant's domain",
             ("10.0.0.5", "own.example.com victim.example.org"),
             'Skipped Row: vpsBindDomain holds a blank: "own.example.com victim.example.org"'),
            ("an address that carries peer options",
             ("10.8.8.8 parent 443 0 no-query login=PASSTHRU", "a.test"),
             'Skipped Row: vpsBindPrivateIP holds a blank: '
             '"10.8.8.8 parent 443 0 no-query login=PASSTHRU"'),
            ("a comment sign", ("10.0.0.5", "a.test#x"),
             "Skipped Row: vpsBindDomain holds '#', which no host name holds: \"a.test#x\""),
            ("a tab inside", ("10.0.0.5", "a.test\tb.test"),
             'Skipped Row: vpsBindDomain holds a control byte: "a.test\\x09b.test"'),
            ("a quote", ("10.0.0.5", '"a.test"'),
             "Skipped Row: vpsBindDomain holds '\"', which no host name holds: "
             '""a.test""'),
            ("an address with a port", ("10.0.0.5:8080", "a.test"),
             "Skipped Row: vpsBindPrivateIP holds ':', which no host name holds: "
             '"10.0.0.5:8080"'),
        ]
        for name, (address, domain), err in cases:
            with self.subTest(name):
                self.fresh([(HOST, 1, address, domain), self.GOOD_ROW])
                r = self.s.run("2", HOST)
                self.assert_ok(r, "OK_2")
                self.assertEqual([err + " (vpsBindID 1)"], r.err_lines)
                self.assertEqual(self.squid(lines(*self.GOOD_LINES)), self.s.read("squid.conf"))
                self.assertEqual(lines("good.test"), self.s.read("domain.list"))

    def test_accepted_values(self):
        cases = [
            ("outer blanks are trimmed", (" 10.0.0.5\t", "  *.a.test "),
             ("cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange",
              "cache_peer_domain 10.0.0.5 .a.test"), ".a.test"),
            ("an IPv6 peer", ("fd00::5", "v6.test"),
             ("cache_peer fd00::5 parent 80 0 originserver no-netdb-exchange",
              "cache_peer_domain fd00::5 v6.test"), "v6.test"),
            ("a host name as the peer", ("backend-1.internal", "h.test"),
             ("cache_peer backend-1.internal parent 80 0 originserver no-netdb-exchange",
              "cache_peer_domain backend-1.internal h.test"), "h.test"),
            ("a Chinese domain in the code page", ("10.0.0.5", "*.中文.test"),
             ("cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange",
              "cache_peer_domain 10.0.0.5 .中文.test"), ".中文.test"),
        ]
        for name, (address, domain), records, listed in cases:
            with self.subTest(name):
                self.fresh([(HOST, 1, address, domain)])
                r = self.s.run("2", HOST)
                self.assert_ok(r, "OK_2")
                self.assertEqual(b"", r.stderr)
                self.assertEqual(self.squid(lines(*records)), self.s.read("squid.conf"))
                self.assertEqual(lines(listed), self.s.read("domain.list"))

    def test_mode_3_peer_argument(self):
        self.bindings(WORKED_EXAMPLE[:2])
        self.s.write("squid.conf", b"old\r\n")
        r = self.s.run("3", HOST, "10.9.9.9 parent 443 0 no-query")
        self.assertEqual(0, r.returncode)
        self.assertEqual([], r.out_lines)
        self.assertEqual(['Bad Peer Address: "10.9.9.9 parent 443 0 no-query" holds a blank'],
                         r.err_lines)
        self.assertEqual(b"old\r\n", self.s.read("squid.conf"))
        self.assertFalse(self.s.exists("domain.list"))

        r = self.s.run("3", HOST, " 10.9.9.9 ")
        self.assert_ok(r, "OK_3")
        self.assertEqual(self.squid(lines("cache_peer 10.9.9.9 parent 80 0 originserver no-netdb-exchange",
                                          "cache_peer_domain 10.9.9.9 .alpha.test",
                                          "cache_peer_domain 10.9.9.9 alpha.test")),
                         self.s.read("squid.conf"))


class ProxyFailureTest(ProxyTestCase):
    OLD_SQUID = b"old squid.conf\r\n"
    OLD_DOMAINS = b"old.test\r\n"

    def setUp(self):
        super().setUp()
        self.s.write("squid.conf", self.OLD_SQUID)
        self.s.write("domain.list", self.OLD_DOMAINS)

    def assert_old_outputs(self):
        self.assertEqual(self.OLD_SQUID, self.s.read("squid.conf"))
        self.assertEqual(self.OLD_DOMAINS, self.s.read("domain.list"))

    def test_missing_template(self):
        self.bindings(WORKED_EXAMPLE)
        os.remove(self.s.path("squid.conf.template"))
        r = self.s.run("2", HOST)
        self.assertEqual(0, r.returncode)
        self.assertEqual([READ_FAILURE], r.err_lines)
        self.assertEqual([QUERY % ("'" + HOST + "'")], r.out_lines)
        self.assert_old_outputs()

    def test_squid_conf_cannot_be_created(self):
        self.bindings(WORKED_EXAMPLE)
        os.remove(self.s.path("squid.conf"))
        os.mkdir(self.s.path("squid.conf"))
        r = self.s.run("2", HOST)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "Cannot Create File"], r.out_lines)
        self.assertEqual(self.OLD_DOMAINS, self.s.read("domain.list"))

    def test_domain_list_cannot_be_created(self):
        self.bindings(WORKED_EXAMPLE[:1])
        os.remove(self.s.path("domain.list"))
        os.mkdir(self.s.path("domain.list"))
        r = self.s.run("2", HOST)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "Cannot Create File 3"], r.out_lines)
        self.assertEqual(self.squid(lines("cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange",
                                          "cache_peer_domain 10.0.0.5 .alpha.test")),
                         self.s.read("squid.conf"))

    def test_database_failures_touch_nothing(self):
        cases = [
            ("database file missing", None, "Cannot Connect Database"),
            ("table missing", "CREATE TABLE other (x INT);", "Query Failed"),
        ]
        for name, schema, prefix in cases:
            with self.subTest(name):
                if self.s.exists("bindings.db"):
                    os.remove(self.s.path("bindings.db"))
                if schema is not None:
                    self.s.sqlite("bindings.db", schema)
                r = self.s.run("2", HOST)
                self.assertEqual(0, r.returncode)
                self.assertEqual([QUERY % ("'" + HOST + "'")], r.out_lines)
                self.assertEqual(1, len(r.err_lines), r.err_lines)
                self.assertTrue(r.err_lines[0].startswith(prefix), r.err_lines[0])
                self.assertNotIn("secret", r.err_lines[0])
                self.assert_old_outputs()
                self.assertFalse(self.s.exists("bindings.db") and schema is None)


class StreamedOutputTest(ProxyTestCase):
    def test_placeholder_met_three_times_gets_the_records_at_each_place(self):
        template = b"a\r\n${recordliststr}b ${recordliststr}${recordliststr}c\n"
        self.s.write("squid.conf.template", template)
        # Enough rows that the record list spans many write buffers.
        rows = [(HOST, 1, "10.0.%d.%d" % (i // 250, i % 250), "site%05d.example" % i)
                for i in range(3000)]
        self.bindings(rows)
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        rows.sort(key=lambda row: row[2])  # the query's order
        records = b"".join(lines("cache_peer %s parent 80 0 originserver no-netdb-exchange" % a,
                                 "cache_peer_domain %s %s" % (a, d)) for _, _, a, d in rows)
        self.assertEqual(template.replace(b"${recordliststr}", records),
                         self.s.read("squid.conf"))
        self.assertEqual(b"".join(lines(d) for _, _, _, d in rows), self.s.read("domain.list"))
        self.assertEqual(sorted(["bindings.db", "db.cfg", "deploy.cfg", "domain.list",
                                 os.path.basename(self.s.exe), "squid.conf",
                                 "squid.conf.template"]), self.s.files())


# The same tests through the SQLite ODBC driver, which the Windows build and
# any other ODBC driver name still use.
class ProxyOutputOverOdbcTest(ProxyOutputTest):
    DEPLOY = {"OdbcDriver": "SQLite3", "DatabaseClient": "odbc"}


class ProxyFailureOverOdbcTest(ProxyFailureTest):
    DEPLOY = {"OdbcDriver": "SQLite3", "DatabaseClient": "odbc"}


class StreamedOutputOverOdbcTest(StreamedOutputTest):
    DEPLOY = {"OdbcDriver": "SQLite3", "DatabaseClient": "odbc"}


class DatabaseClientSettingTest(ProxyTestCase):
    @posix_only("the Windows build has no SQLite library of its own, only the ODBC driver")
    def test_clearer_name_and_a_file_name_the_odbc_driver_cannot_take(self):
        # DatabaseClient=sqlite needs no ODBC driver name, and SQLite's own
        # library opens a file whose name holds ";".
        self.s.write_deploy({"DatabaseClient": "SQLITE"})
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=bind;ings.db\r\n")
        self.s.sqlite("bind;ings.db", SCHEMA + inserts(WORKED_EXAMPLE[:1]))
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual(lines(".alpha.test"), self.s.read("domain.list"))

    def test_unknown_client_stops_the_start(self):
        self.s.write_deploy({"DatabaseClient": "oracle"})
        r = self.s.run("2", HOST)
        self.assertEqual(1, r.returncode)
        self.assertEqual("Fatal Error: MFC initialization failed", r.err_lines[0])
        self.assertIn("DatabaseClient must be odbc or sqlite", r.err_lines[1])
        self.assertEqual([], r.out_lines)


if __name__ == "__main__":
    unittest.main()
