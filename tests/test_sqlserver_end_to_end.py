"""The whole tool against the TDS endpoint through the production driver, FreeTDS.

The endpoint serves a SQLite file over TDS on a free loopback port, so the
statements the tool sends reach it as SQL Server would receive them (mode 1's
`filterKeyLevel=max(filterKeyLevel)` is SQL Server's own dialect), the login
travels in LOGIN7, and the host address of modes 2 and 3 arrives as a bound
parameter. Outputs are compared byte for byte.
"""

import hashlib
import os
import re
import shutil
import tempfile
import unittest

from harness import BINARY, Scratch, encode
from tds.harness import Endpoint, make_database

USER = "hostcfg_web"
PASSWORD = "s3cret;pw"
DATABASE = "vimsek"
HOST = "192.0.2.10"

KEYWORD_SQL = ("select  filterKeyName,filterKeyLevel=max(filterKeyLevel) from filterKeyList "
               "where filterKeyStatus=1  group by filterKeyName")
DOMAIN_SQL = "select * from filterDomainList where filterDomainStatus=1 order by filterDomainID asc"
PROXY_SQL = ("select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip=%s "
             "order by vpsbindPrivateIP asc")

FILTER_TEMPLATE = (b"keys=${FILTERKEYLIST}|domains=${FILTERDOMAINLIST}\r\n"
                   b"db=${FILTERDBIP};${FILTERDBNAME};${FILTERDBUSER};${FILTERDBPWD}\r\n")
SQUID_TEMPLATE = b"# head\r\nhttp_port 80\n${recordliststr}# tail\r\n"

# The filter database's login, kept encoded in db.cfg and written out as it stands.
FILTER_USER_E = encode("kvuser")
FILTER_PWD_E = encode("kv-pass")

FILTER_SCHEMA = [
    "create table filterKeyList (filterKeyID int, filterKeyName nvarchar(50), "
    "filterKeyLevel int, filterKeyStatus int)",
    "create table filterDomainList (filterDomainID int, filterDomainName nvarchar(255), "
    "filterDomainStatus int)",
]
PROXY_SCHEMA = [
    "create table vps_BindList (vpsBindID int primary key, vpsbindhostip varchar(50), "
    "vpsBindStatus int, vpsBindPrivateIP varchar(50), vpsBindDomain nvarchar(255))",
    # Equal addresses then come in the order of their ids.
    "create index by_private_ip on vps_BindList (vpsBindPrivateIP)",
]
WORKED_BINDINGS = [
    (1, HOST, 1, "10.0.0.5", "*.alpha.test"),
    (2, HOST, 1, "10.0.0.5", "alpha.test"),
    (3, HOST, 1, "10.0.0.7", "beta.test"),
    (4, HOST, 1, "10.0.0.7", None),
    (5, HOST, 0, "10.0.0.8", "retired.test"),
    (6, "192.0.2.11", 1, "10.0.1.5", "other-host.test"),
]


def crlf(*texts):
    return "".join(t + "\r\n" for t in texts).encode("gbk")


def make_db(path, statements):
    """A new SQLite file `path` from `statements`, replacing any old one."""
    if os.path.exists(path):
        os.remove(path)
    make_database(path, statements)


def keyword_rows(rows):
    return [("insert into filterKeyList values (?,?,?,?)", r) for r in rows]


def domain_rows(rows):
    return [("insert into filterDomainList values (?,?,?)", r) for r in rows]


def binding_rows(rows):
    return [("insert into vps_BindList values (?,?,?,?,?)", r) for r in rows]


def tool_prints_something():
    """False while the executable is missing or its generators are not built yet."""
    if not os.path.exists(BINARY):
        return False
    s = Scratch({"OdbcDriver": "FreeTDS", "LoginTimeout": "1"})
    try:
        s.write("db.cfg", "[MainHost]\r\nDBIP=127.0.0.1,1\r\n")
        return bool(s.run("2", HOST, timeout=60).stdout)
    finally:
        s.cleanup()


TOOL_READY = tool_prints_something()


@unittest.skipUnless(TOOL_READY, "the executable is missing or its generators print nothing yet")
class SqlServerTestCase(unittest.TestCase):
    """A scratch folder with the tool, and a database file the endpoint serves."""

    def setUp(self):
        self.s = Scratch()
        self.addCleanup(self.s.cleanup)
        self.db = self.s.path("main.db")
        self.endpoint_dir = tempfile.mkdtemp(prefix="tds-")
        self.addCleanup(shutil.rmtree, self.endpoint_dir, True)

    def serve(self, statements, **endpoint_args):
        """Fills the database and starts an endpoint for the rest of the test."""
        make_db(self.db, statements)
        endpoint_args.setdefault("user", USER)
        endpoint_args.setdefault("password", PASSWORD)
        endpoint_args.setdefault("database", DATABASE)
        ep = Endpoint(self.db, self.endpoint_dir, **endpoint_args)
        ep.__enter__()
        self.addCleanup(ep.__exit__, None, None, None)
        self.configure(ep.port)
        return ep

    def configure(self, port, password=PASSWORD, user=USER):
        self.s.write_deploy({"OdbcDriver": "FreeTDS", "OdbcOptions": "TDS_Version=7.4",
                             "LoginTimeout": "5", "FilterSettingsPath": self.s.path("db.cfg")})
        self.s.write("db.cfg", (
            "[MainHost]\r\nDBIP=127.0.0.1,%d\r\nDBNAME=%s\r\nDBUSER_E_COM=%s\r\nDBPWD_E_COM=%s\r\n"
            "[FilterKeyHost]\r\nDBIP=10.1.1.1\r\nDBNAME=kvFilter\r\nDBUSER_E_COM=%s\r\n"
            "DBPWD_E_COM=%s\r\n") % (port, DATABASE, encode(user), encode(password),
                                     FILTER_USER_E, FILTER_PWD_E))
        self.s.write("IISFILTER.CFG.template", FILTER_TEMPLATE)
        self.s.write("squid.conf.template", SQUID_TEMPLATE)

    def filter_output(self, keys, domains):
        return (FILTER_TEMPLATE.replace(b"${FILTERKEYLIST}", keys.encode())
                .replace(b"${FILTERDOMAINLIST}", domains.encode("gbk"))
                .replace(b"${FILTERDBIP}", b"10.1.1.1").replace(b"${FILTERDBNAME}", b"kvFilter")
                .replace(b"${FILTERDBUSER}", FILTER_USER_E.encode())
                .replace(b"${FILTERDBPWD}", FILTER_PWD_E.encode()))


class FilterConfigTest(SqlServerTestCase):

    def test_worked_example(self):
        ep = self.serve(FILTER_SCHEMA + keyword_rows([
            (1, "alpha", 2, 1), (2, "alpha", 1, 1), (3, "beta", 5, 1), (4, "gamma", 9, 0),
        ]) + domain_rows([(3, "D3", 1), (1, "D1", 1), (2, "D2", 1), (4, "off.test", 0)]))
        r = self.s.run("1", HOST)
        self.assertEqual((["OK_1"], []), (r.out_lines, r.err_lines))
        keys = encode("alpha[2]") + "@" + encode("beta[5]")
        self.assertEqual(self.filter_output(keys, "@D1@D2@D3"), self.s.read("IISFILTER.CFG"))

        # The statements arrive as written, two blanks and all, and the login
        # is the decoded one of db.cfg.
        self.assertEqual([KEYWORD_SQL, DOMAIN_SQL], [s["text"] for s in ep.statements()
                                                     if s["text"] is not None])
        login = ep.logins()[0]
        self.assertEqual((USER, DATABASE, hashlib.sha256(PASSWORD.encode()).hexdigest()),
                         (login["user"], login["database"], login["password_sha256"]))

    def test_keyword_sets(self):
        # SQLite hands groups out in the byte order of their names.
        cases = [
            ("Chinese keywords, encoded from their GBK bytes",
             [(1, "中文", 3, 1), (2, "测试", 7, 1), (3, "中文", 1, 1)],
             ["中文[3]", "测试[7]"]),
            ("a NULL level gives empty brackets", [(1, "beta", None, 1)], ["beta[]"]),
            ("one keyword has no @", [(1, "only", 4, 1)], ["only[4]"]),
            ("no keywords", [], []),
        ]
        for label, rows, entries in cases:
            with self.subTest(label):
                ep = self.serve(FILTER_SCHEMA + keyword_rows(rows))
                r = self.s.run("1", HOST)
                ep.__exit__(None, None, None)
                self.assertEqual(["OK_1"], r.out_lines)
                expected = sorted(entries, key=lambda e: e.split("[")[0].encode("utf-8"))
                keys = "@".join(encode(e.encode("gbk")) for e in expected)
                self.assertEqual(self.filter_output(keys, ""), self.s.read("IISFILTER.CFG"))


class ProxyConfigTest(SqlServerTestCase):

    def test_worked_example_modes_2_and_3(self):
        ep = self.serve(PROXY_SCHEMA + binding_rows(WORKED_BINDINGS))
        domains = crlf(".alpha.test", "alpha.test", "beta.test", "")
        cases = [
            (("2", HOST), "OK_2", crlf(
                "cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange",
                "cache_peer_domain 10.0.0.5 .alpha.test",
                "cache_peer_domain 10.0.0.5 alpha.test",
                "cache_peer 10.0.0.7 parent 80 0 originserver no-netdb-exchange",
                "cache_peer_domain 10.0.0.7 beta.test",
                "cache_peer_domain 10.0.0.7 ")),
            (("3", HOST, "10.9.9.9"), "OK_3", crlf(
                "cache_peer 10.9.9.9 parent 80 0 originserver no-netdb-exchange",
                "cache_peer_domain 10.9.9.9 .alpha.test",
                "cache_peer_domain 10.9.9.9 alpha.test",
                "cache_peer_domain 10.9.9.9 beta.test",
                "cache_peer_domain 10.9.9.9 ")),
        ]
        for args, word, records in cases:
            with self.subTest(mode=args[0]):
                r = self.s.run(*args)
                self.assertEqual(([PROXY_SQL % ("'%s'" % HOST), word], []),
                                 (r.out_lines, r.err_lines))
                self.assertEqual(SQUID_TEMPLATE.replace(b"${recordliststr}", records),
                                 self.s.read("squid.conf"))
                self.assertEqual(domains, self.s.read("domain.list"))
        # The host address reaches the server as a parameter, never inside the text.
        sent = [(s["text"], s["params"]) for s in ep.statements() if s["text"] is not None]
        self.assertEqual([(PROXY_SQL % "@P1", [HOST])] * 2, sent)

    def test_host_address_with_a_quote_is_only_a_value(self):
        ep = self.serve(PROXY_SCHEMA + binding_rows(WORKED_BINDINGS))
        host = "x' or '1'='1"
        r = self.s.run("2", host)
        self.assertEqual("OK_2", r.out_lines[-1])
        self.assertEqual(b"", self.s.read("domain.list"))
        self.assertEqual([host], [s["params"] for s in ep.statements() if s["text"]][0])


    def test_nul_in_either_field_skips_the_row_in_both_forms(self):
        # SQL Server texts may hold NUL, and the driver hands it over.
        self.serve(PROXY_SCHEMA + binding_rows([
            (1, HOST, 1, "10.0.0.5\0junk", "a.test"),
            (2, HOST, 1, "\0", "c.test"),
            (3, HOST, 1, "10.0.0.6", "b.test\0 evil"),
            (4, HOST, 1, "10.0.0.7", "good.test")]))
        skipped = ['Skipped Row: vpsBindPrivateIP holds a control byte: "\\x00" (vpsBindID 2)',
                   'Skipped Row: vpsBindPrivateIP holds a control byte: "10.0.0.5\\x00junk" '
                   '(vpsBindID 1)',
                   'Skipped Row: vpsBindDomain holds a control byte: "b.test\\x00 evil" '
                   '(vpsBindID 3)']
        cases = [
            ("cache_peer_domain", crlf("cache_peer 10.0.0.7 parent 80 0 originserver "
                                       "no-netdb-exchange",
                                       "cache_peer_domain 10.0.0.7 good.test")),
            ("cache_peer_access", crlf(
                "cache_peer 10.0.0.7 parent 80 0 originserver no-digest no-netdb-exchange "
                "name=hc_10_0_0_7",
                "acl hcd_10_0_0_7 dstdomain -n good.test",
                "cache_peer_access hc_10_0_0_7 allow hcd_10_0_0_7")),
        ]
        for syntax, records in cases:
            with self.subTest(syntax):
                self.s.write_deploy({"OdbcDriver": "FreeTDS", "OdbcOptions": "TDS_Version=7.4",
                                     "LoginTimeout": "5", "ProxySyntax": syntax,
                                     "FilterSettingsPath": self.s.path("db.cfg")})
                r = self.s.run("2", HOST)
                self.assertEqual(([PROXY_SQL % ("'%s'" % HOST), "OK_2"], skipped),
                                 (r.out_lines, r.err_lines))
                self.assertEqual(SQUID_TEMPLATE.replace(b"${recordliststr}", records),
                                 self.s.read("squid.conf"))
                self.assertEqual(crlf("good.test"), self.s.read("domain.list"))


class FieldValueTest(SqlServerTestCase):
    """Every column type the tool may meet, read as text through the proxy's domain field."""

    CASES = [
        ("int", -5, "-5"), ("bigint", 5000000000, "5000000000"), ("smallint", -1, "-1"),
        ("tinyint", 200, "200"), ("bit", 1, "TRUE"), ("bit", 0, "FALSE"),
        ("float", 2.5, "2.50000000"), ("real", 1.5, "1.5000"),
        ("decimal(10,2)", "12.50", "12.50000000"), ("numeric(5,1)", -3.5, "-3.50000000"),
        ("money", 12.5, "12.5"), ("smallmoney", 3, "3"),
        ("datetime", "2012-03-05 14:07:09", "2012-03-05 14:07:09"),
        ("datetime", "2012-03-05", "2012-03-05 00:00:00"),
        ("varchar(30)", "plain.test", "plain.test"), ("nvarchar(30)", "中文.test", "中文.test"),
        ("varbinary(16)", b"\x01\x02", "[BLOB]"),
    ]

    def test_every_type_and_its_null(self):
        ep = None
        for declared, value, text in self.CASES:
            with self.subTest(declared=declared, value=value):
                schema = [
                    "create table vps_BindList (vpsBindID int primary key, vpsbindhostip "
                    "varchar(50), vpsBindStatus int, vpsBindPrivateIP varchar(50), "
                    "vpsBindDomain %s)" % declared,
                ]
                rows = [(1, HOST, 1, "10.0.0.5", value), (2, HOST, 1, "10.0.0.6", None)]
                if ep is None:
                    ep = self.serve(schema + binding_rows(rows))
                else:
                    make_db(self.db, schema + binding_rows(rows))  # the endpoint reopens it
                r = self.s.run("2", HOST)
                self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
                if re.fullmatch(r"[-.\w]*", text):
                    self.assertEqual(crlf(text, ""), self.s.read("domain.list"))
                else:
                    # No host name holds a blank, ':' or '[': the row is left out, and
                    # its line shows the text the value was read as.
                    self.assertEqual(crlf(""), self.s.read("domain.list"))
                    self.assertEqual(1, len(r.err_lines), r.err_lines)
                    self.assertTrue(r.err_lines[0].startswith("Skipped Row: vpsBindDomain "))
                    self.assertTrue(r.err_lines[0].endswith(': "%s" (vpsBindID 1)' % text),
                                    r.err_lines)


class FailureTest(SqlServerTestCase):
    """A failed database phase leaves every output as it was and gives no result word."""

    OLD = {"IISFILTER.CFG": b"old filter\r\n", "squid.conf": b"old squid\r\n",
           "domain.list": b"old domains\r\n"}

    def run_and_check(self, args, prefix):
        for name, data in self.OLD.items():
            self.s.write(name, data)
        before = self.s.files()
        r = self.s.run(*args, timeout=120)
        self.assertEqual(0, r.returncode)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        self.assertTrue(r.err_lines[0].startswith(prefix), r.err_lines)
        self.assertFalse([l for l in r.out_lines if l.startswith("OK_")], r.out_lines)
        if args[0] != "1":
            self.assertEqual([PROXY_SQL % ("'%s'" % HOST)], r.out_lines)
        for name, data in self.OLD.items():
            self.assertEqual(data, self.s.read(name), name)
        self.assertEqual(before, self.s.files())

    def test_refused_login(self):
        ep = self.serve(FILTER_SCHEMA + PROXY_SCHEMA)
        self.configure(ep.port, password="wrong")
        for args in (("1", HOST), ("2", HOST)):
            with self.subTest(mode=args[0]):
                self.run_and_check(args, "Cannot Connect Database")

    def test_missing_table(self):
        cases = [
            ("mode 1, the domain table missing", ("1", HOST), FILTER_SCHEMA[:1]),
            ("mode 2, the bindings table missing", ("2", HOST), FILTER_SCHEMA),
        ]
        for label, args, schema in cases:
            with self.subTest(label):
                ep = self.serve(schema)
                self.run_and_check(args, "Query Failed")
                ep.__exit__(None, None, None)

    def test_connection_dropped_mid_result(self):
        cases = [
            ("mode 1", ("1", HOST), FILTER_SCHEMA + keyword_rows(
                [(i, "k%d" % i, i, 1) for i in range(1, 6)])),
            ("mode 2", ("2", HOST), PROXY_SCHEMA + binding_rows(WORKED_BINDINGS)),
        ]
        for label, args, statements in cases:
            with self.subTest(label):
                ep = self.serve(statements, drop_after_rows=2)
                self.run_and_check(args, "Query Failed")
                ep.__exit__(None, None, None)

    def test_server_that_never_answers(self):
        self.serve(PROXY_SCHEMA, hang=True)
        self.s.write_deploy({"OdbcDriver": "FreeTDS", "LoginTimeout": "2"})
        self.run_and_check(("2", HOST), "Cannot Connect Database")


class LoginTextTest(SqlServerTestCase):
    """Passwords that hold the connection text's own punctuation."""

    def test_password_arrives_whole_or_the_login_is_refused(self):
        cases = ["pa;ss{w", "pa}ss", "x};DATABASE=master"]
        for password in cases:
            with self.subTest(password=password):
                ep = self.serve(PROXY_SCHEMA + binding_rows(WORKED_BINDINGS[:1]),
                                password=password)
                self.configure(ep.port, password=password)
                r = self.s.run("2", HOST)
                logins = ep.logins()
                ep.__exit__(None, None, None)
                # No value may add an attribute to the connection text.
                self.assertEqual([DATABASE] * len(logins), [l["database"] for l in logins])
                if "};" in password and r.err_lines:
                    self.assertTrue(r.err_lines[0].startswith("Cannot Connect Database"))
                    continue
                self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
                self.assertEqual(hashlib.sha256(password.encode()).hexdigest(),
                                 logins[-1]["password_sha256"])

    def write_login(self, server, database, user, password):
        self.s.write("db.cfg", "[MainHost]\r\nDBIP=%s\r\nDBNAME=%s\r\nDBUSER_E_COM=%s\r\n"
                     "DBPWD_E_COM=%s\r\n" % (server, database, encode(user), encode(password)))

    def test_login_values_arrive_exactly_as_stored(self):
        # Each value once held the text of another attribute; quoted, it is
        # only itself.
        cases = [
            ("user", "web; PWD=injected", PASSWORD, DATABASE),
            ("password", USER, "S3cr3t;PWD=x}", DATABASE),
            ("database", USER, PASSWORD, 'vim sek; Initial Catalog=master; "x"'),
        ]
        for label, user, password, database in cases:
            with self.subTest(label):
                shutil.rmtree(self.endpoint_dir, True)  # this case's log alone
                os.mkdir(self.endpoint_dir)
                ep = self.serve(PROXY_SCHEMA + binding_rows(WORKED_BINDINGS[:1]),
                                user=user, password=password, database=database)
                self.write_login("127.0.0.1,%d" % ep.port, database, user, password)
                r = self.s.run("2", HOST)
                logins = ep.logins()
                ep.__exit__(None, None, None)
                self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
                self.assertEqual(1, len(logins), logins)
                self.assertEqual(user, logins[0]["user"])
                self.assertEqual(database, logins[0]["database"])
                self.assertEqual(hashlib.sha256(password.encode()).hexdigest(),
                                 logins[0]["password_sha256"])

    def test_server_value_cannot_choose_the_database(self):
        # The endpoint takes any database, so an attribute added through the
        # server name would show in the login. (FreeTDS reads the port from
        # the digits after the comma and connects; what follows stays part of
        # the server name.)
        ep = self.serve(PROXY_SCHEMA + binding_rows(WORKED_BINDINGS[:1]), database=None)
        self.write_login("127.0.0.1,%d; Initial Catalog=master" % ep.port, DATABASE, USER,
                         PASSWORD)
        self.s.run("2", HOST, timeout=120)
        self.assertTrue(ep.logins())
        self.assertEqual([DATABASE] * len(ep.logins()), [l["database"] for l in ep.logins()])

if __name__ == "__main__":
    unittest.main()
