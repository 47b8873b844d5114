"""The TDS endpoint driven by the real FreeTDS ODBC driver through unixODBC.

These tests pin what the whole-program tests rely on: FreeTDS logs in to the
endpoint, runs batches and prepared statements, reads every column type the
tool meets, and sees login failures, missing tables, a server that never
answers and a connection cut mid-result the way it would see them from the
server in production.
"""

import hashlib
import os
import shutil
import tempfile
import unittest

from tds import harness
from tds import odbc_probe as odbc

USER = "web"
PASSWORD = "s3cret;{x"
DATABASE = "vimsek"

ALL_TYPES = ("i int, bi bigint, si smallint, ti tinyint, b bit, f float, r real, "
             "de decimal(10,2), nu numeric(5,1), m money, sm smallmoney, dt datetime, "
             "vc varchar(30), nv nvarchar(30), vb varbinary(16)")


def driver_available():
    try:
        odbc.lib()
    except OSError:
        return False
    return os.path.exists("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so") or \
        shutil.which("odbcinst") is not None


@unittest.skipUnless(driver_available(), "unixODBC or the FreeTDS driver is not installed")
class EndpointTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tds-endpoint-")
        cls.db = os.path.join(cls.folder, "main.db")
        harness.make_database(cls.db, [
            "create table t (id int, name varchar(20))",
            "insert into t values (1, 'alpha')",
            "insert into t values (2, 'beta')",
            "insert into t values (3, 'alpha')",
            "create table v (%s)" % ALL_TYPES,
            ("insert into v values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
             (-5, 5000000000, -1, 200, 1, 2.5, 1.5, "12.50", -3.5, 12.5, -3,
              "2012-03-05 14:07:09", "abc", "中文", b"\x01\xff")),
            "insert into v default values",
            "create table k (filterKeyName nvarchar(50), filterKeyLevel int, filterKeyStatus int)",
            "insert into k values ('a', 1, 1)",
            "insert into k values ('a', 4, 1)",
            "insert into k values ('b', 2, 1)",
            "insert into k values ('c', 9, 0)",
        ])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def endpoint(self, **kwargs):
        folder = tempfile.mkdtemp(dir=self.folder)
        kwargs.setdefault("user", USER)
        kwargs.setdefault("password", PASSWORD)
        kwargs.setdefault("database", DATABASE)
        return harness.Endpoint(self.db, folder, **kwargs)

    def connect(self, ep, database=DATABASE, user=USER, password=PASSWORD, timeout=5):
        # The password holds ; and { so it must travel brace-quoted. FreeTDS ends a
        # braced value at the first } followed by ; and does not undouble }}.
        quoted = "{" + password + "}"
        return odbc.Connection(ep.connection_string(database, user, quoted), login_timeout=timeout)

    # -- login

    def test_login_reaches_the_log_and_failures_carry_the_server_errors(self):
        with self.endpoint() as ep:
            with self.connect(ep):
                pass
            # FreeTDS 1.3.17 files the login failure under 42000; the native number
            # is what tells the cases apart.
            cases = [
                ("wrong password", dict(password="nope"), 18456),
                ("wrong user", dict(user="other"), 18456),
                ("wrong database", dict(database="elsewhere"), 4060),
            ]
            for label, change, native in cases:
                with self.subTest(label):
                    with self.assertRaises(odbc.OdbcError) as caught:
                        self.connect(ep, **change)
                    self.assertIn(native, [r[1] for r in caught.exception.records])
            first = ep.logins()[0]
        self.assertEqual(USER, first["user"])
        self.assertEqual(DATABASE, first["database"])
        self.assertEqual(hashlib.sha256(PASSWORD.encode()).hexdigest(), first["password_sha256"])
        with open(ep.log_path, encoding="utf-8") as f:
            self.assertNotIn(PASSWORD, f.read())

    def test_endpoint_without_credentials_accepts_any_login(self):
        with self.endpoint(user=None, password=None, database=None) as ep:
            with self.connect(ep, database="anything", user="u", password="p"):
                pass

    # -- statements

    def test_prepared_statement_runs_as_prepexec_then_execute(self):
        with self.endpoint() as ep:
            with self.connect(ep) as conn:
                stmt = conn.statement()
                stmt.prepare("select id from t where name=? order by id asc")
                stmt.bind_text(1, b"alpha")
                stmt.execute()
                self.assertEqual([("1",), ("3",)], stmt.rows())
                stmt.close_cursor()
                stmt.execute()
                self.assertEqual([("1",), ("3",)], stmt.rows())
                stmt.free()
            procs = [(s["proc"], s["text"], s["params"]) for s in ep.statements()]
        text = "select id from t where name=@P1 order by id asc"
        self.assertEqual([("sp_prepexec", text, ["alpha"]), ("sp_execute", text, ["alpha"]),
                          ("sp_unprepare", None, [])], procs)

    def test_direct_statement_with_a_parameter_runs_as_executesql(self):
        with self.endpoint() as ep:
            with self.connect(ep) as conn:
                stmt = conn.statement()
                stmt.bind_text(1, b"beta")
                stmt.exec_direct("select id from t where name=?")
                self.assertEqual([("2",)], stmt.rows())
                stmt.free()
            sent = [(s["proc"], s["text"], s["params"]) for s in ep.statements()]
        self.assertEqual([("sp_executesql", "select id from t where name=@P1", ["beta"])], sent)

    def test_describe_before_execute_uses_sp_prepare(self):
        with self.endpoint() as ep:
            with self.connect(ep) as conn:
                stmt = conn.statement()
                stmt.prepare("select name from t where id=?")
                stmt.bind_text(1, b"2")
                self.assertEqual("name", stmt.describe()[0][0])
                stmt.execute()
                self.assertEqual([("beta",)], stmt.rows())
                stmt.free()
            self.assertEqual("sp_prepare", ep.statements()[0]["proc"])

    def test_batch_text_arrives_as_sent_and_assigned_item_is_rewritten(self):
        sql = ("select  filterKeyName,filterKeyLevel=max(filterKeyLevel) from k "
               "where filterKeyStatus=1  group by filterKeyName")
        with self.endpoint() as ep:
            with self.connect(ep) as conn:
                stmt = conn.statement()
                stmt.exec_direct(sql)
                cols = stmt.describe()
                rows = sorted(stmt.rows())
                stmt.free()
            logged = ep.statements()
        self.assertEqual(["filterKeyName", "filterKeyLevel"], [c[0] for c in cols])
        self.assertEqual("INTEGER", cols[1][1])
        self.assertEqual([("a", "4"), ("b", "2")], rows)
        self.assertEqual([("batch", sql)], [(s["kind"], s["text"]) for s in logged])

    def test_every_column_type_and_nulls(self):
        expected = [
            ("i", "INTEGER", "-5"), ("bi", "BIGINT", "5000000000"), ("si", "SMALLINT", "-1"),
            ("ti", "TINYINT", "200"), ("b", "BIT", "1"), ("f", "DOUBLE", "2.5"),
            ("r", "REAL", "1.5"), ("de", "NUMERIC", "12.50"), ("nu", "NUMERIC", "-3.5"),
            ("m", "DECIMAL", "12.5000"), ("sm", "DECIMAL", "-3.0000"),
            ("dt", "TYPE_TIMESTAMP", "2012-03-05 14:07:09.000"), ("vc", "VARCHAR", "abc"),
            ("nv", "WVARCHAR", "中文"), ("vb", "VARBINARY", "01FF"),
        ]
        with self.endpoint() as ep:
            with self.connect(ep) as conn:
                stmt = conn.statement()
                stmt.exec_direct("select * from v")
                cols = stmt.describe()
                rows = stmt.rows()
                stmt.free()
                stmt = conn.statement()
                stmt.exec_direct("select vb, nv from v")
                self.assertTrue(stmt.fetch())
                raw = stmt.get(1, odbc.SQL_C_BINARY)
                narrow = stmt.get(2, odbc.SQL_C_CHAR)
                stmt.free()
        self.assertEqual([(n, t) for n, t, _ in expected], [(c[0], c[1]) for c in cols])
        self.assertEqual(("de", 10, 2), (cols[7][0], cols[7][2], cols[7][3]))
        self.assertEqual([v for _, _, v in expected], [v.upper() if c[1] == "VARBINARY" else v
                                                       for v, c in zip(rows[0], cols)])
        self.assertEqual((None,) * len(expected), rows[1])
        self.assertEqual(b"\x01\xff", raw)
        self.assertTrue(narrow)  # some client-charset form of the two characters

    def test_missing_table_and_bad_syntax_give_server_errors(self):
        cases = [
            ("batch, missing table", "select * from nothere", None, "42S02", 208),
            ("prepared, missing table", "select * from nothere where a=?", b"x", "42S02", 208),
            ("batch, syntax", "select * from t where", None, None, 102),
        ]
        with self.endpoint() as ep:
            with self.connect(ep) as conn:
                for label, sql, param, sqlstate, native in cases:
                    with self.subTest(label):
                        stmt = conn.statement()
                        with self.assertRaises(odbc.OdbcError) as caught:
                            if param is None:
                                stmt.exec_direct(sql)
                            else:
                                stmt.prepare(sql)
                                stmt.bind_text(1, param)
                                stmt.execute()
                        stmt.free()
                        self.assertEqual(native, caught.exception.native)
                        if sqlstate:
                            self.assertEqual(sqlstate, caught.exception.sqlstate)
                # The connection stays usable after an error.
                stmt = conn.statement()
                stmt.exec_direct("select count(*) from t")
                self.assertEqual([("3",)], stmt.rows())
                stmt.free()

    # -- faults

    def test_server_that_never_answers_ends_in_login_timeout(self):
        with self.endpoint(hang=True) as ep:
            with self.assertRaises(odbc.OdbcError) as caught:
                self.connect(ep, timeout=1)
        self.assertTrue(caught.exception.sqlstate in ("HYT00", "08001", "08S01"),
                        caught.exception.records)

    def test_connection_dropped_mid_result(self):
        with self.endpoint(drop_after_rows=2) as ep:
            with self.connect(ep) as conn:
                stmt = conn.statement()
                stmt.exec_direct("select id from t order by id")
                got = []
                with self.assertRaises(odbc.OdbcError):
                    while stmt.fetch():
                        got.append(stmt.get(1))
                stmt.free()
        self.assertLessEqual(len(got), 2)

    def test_small_result_is_not_dropped(self):
        with self.endpoint(drop_after_rows=5) as ep:
            with self.connect(ep) as conn:
                stmt = conn.statement()
                stmt.exec_direct("select id from t order by id")
                self.assertEqual([("1",), ("2",), ("3",)], stmt.rows())
                stmt.free()


class EndpointCommandLineTest(unittest.TestCase):

    def test_port_file_and_first_stdout_line_agree(self):
        import subprocess
        import sys
        folder = tempfile.mkdtemp(prefix="tds-endpoint-")
        self.addCleanup(shutil.rmtree, folder, True)
        db = os.path.join(folder, "x.db")
        harness.make_database(db, ["create table t (a int)"])
        port_file = os.path.join(folder, "port")
        proc = subprocess.Popen([sys.executable, harness.ENDPOINT, "--db", db, "--port-file",
                                 port_file], stdout=subprocess.PIPE, text=True)
        try:
            port = proc.stdout.readline().strip()
            with open(port_file) as f:
                self.assertEqual(port, f.read().strip())
            self.assertGreater(int(port), 0)
        finally:
            proc.terminate()
            self.assertEqual(0, proc.wait(timeout=10))
            proc.stdout.close()

    def test_missing_database_file_is_refused(self):
        import subprocess
        import sys
        result = subprocess.run([sys.executable, harness.ENDPOINT, "--db", "/nonexistent/x.db"],
                                capture_output=True, text=True, timeout=30)
        self.assertNotEqual(0, result.returncode)
        self.assertIn("no such database file", result.stderr)


if __name__ == "__main__":
    unittest.main()
