"""The report of each run (ReportFile) and the metrics file (MetricsFile), and
the vpsBindID at the end of a Skipped Row line: the real executable on a
SQLite file. Each report must parse as JSON and tell what the console told;
each metrics file must pass a strict reading of the text format (and
promtool's, where Prometheus is installed)."""

import json
import os
import re
import shutil
import subprocess
import unittest

from harness import WINDOWS, Scratch, posix_only

HOST = "192.0.2.10"
TEMPLATE = b"http_port 80\n${recordliststr}"
# The id column is text, so that a row's id may be the text of an integer,
# of a REAL, any other text or NULL, and reads the same through both SQLite
# clients (the ODBC driver converts a value to the column's type).
SCHEMA = """
CREATE TABLE vps_BindList (vpsBindID TEXT, vpsbindhostip VARCHAR(50), vpsBindStatus INT,
                           vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));
"""
INTEGER_SCHEMA = SCHEMA.replace("vpsBindID TEXT", "vpsBindID INTEGER")
NO_ID_SCHEMA = """
CREATE TABLE vps_BindList (vpsbindhostip VARCHAR(50), vpsBindStatus INT,
                           vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));
"""
DEPLOY = {"OdbcDriver": "SQLite3", "ReportFile": "report.json", "MetricsFile": "hostcfg.prom",
          "ExitStatus": "detailed"}

# One bad row per kind of id, and good rows around them.
ROWS = [
    ("42", "10.0.0.5", "b c.test"),
    ("'t-7'", "10.0.0.5", "a#.test"),
    ("NULL", "10.0.0.5", "x\ty.test"),
    ("12.5", "10.0.0.5", "q\"q.test"),
    ("1", "10.0.0.5", "good.test"),
    ("2", "10.0.0.6", "other.test"),
]
ID_SUFFIXES = [" (vpsBindID 42)", ' (vpsBindID "t-7")', " (vpsBindID NULL)",
               " (vpsBindID 12.5)"]
SKIPPED = [
    'Skipped Row: vpsBindDomain holds a blank: "b c.test"',
    "Skipped Row: vpsBindDomain holds '#', which no host name holds: \"a#.test\"",
    'Skipped Row: vpsBindDomain holds a control byte: "x\\x09y.test"',
    "Skipped Row: vpsBindDomain holds '\"', which no host name holds: \"q\"q.test\"",
]

NUMBER = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?")


def insert(rows, with_id=True):
    sql = ""
    for row_id, address, domain in rows:
        values = "'%s', 1, '%s', '%s'" % (HOST, address, domain.replace("'", "''"))
        if with_id:
            sql += "INSERT INTO vps_BindList VALUES (%s, %s);\n" % (row_id, values)
        else:
            sql += "INSERT INTO vps_BindList VALUES (%s);\n" % values
    return sql


def console_line(row):
    """The Skipped Row line a report's entry stands for."""
    line = "Skipped Row: %s %s" % (row["field"], row["reason"])
    if row["value_bytes"]:
        line += ': "%s"' % row["value"]
        if row["value_shortened"]:
            line += "... (%d bytes)" % row["value_bytes"]
    state = row["id_state"]
    if state == "number" or (state == "text" and NUMBER.fullmatch(row["id"])):
        line += " (vpsBindID %s)" % row["id"]
    elif state == "text":
        line += ' (vpsBindID "%s")' % row["id"]
    elif state != "none":
        line += " (vpsBindID %s)" % state.upper()
    return line


# The text format, read strictly: what the textfile collector refuses.
METRIC_NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
LABEL = r'[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*"'
SAMPLE = re.compile(r"(%s)(\{%s(?:,%s)*\})? ([-+]?(?:\d+\.?\d*(?:[eE][-+]?\d+)?|Inf|NaN))$"
                    % (METRIC_NAME, LABEL, LABEL))


def check_exposition(text):
    """The samples of `text` by series ({(name, labels): value}); raises
    AssertionError where the text breaks the format or the naming rules."""
    assert text.endswith("\n"), "no line end at the end"
    helps, types, series, done = set(), {}, {}, set()
    current = None
    for line in text[:-1].split("\n"):
        if line.startswith("# HELP ") or line.startswith("# TYPE "):
            kind, name, rest = line[2:6], *line[7:].split(" ", 1)
            assert re.fullmatch(METRIC_NAME, name), line
            seen = helps if kind == "HELP" else types
            assert name not in seen, "second %s for %s" % (kind, name)
            if kind == "HELP":
                helps.add(name)
            else:
                assert rest in ("gauge", "counter", "untyped"), line
                assert name not in done, "TYPE after the samples of " + name
                types[name] = rest
            continue
        m = SAMPLE.match(line)
        assert m, "not a sample: %r" % line
        name = m.group(1)
        if name != current:
            assert name not in done, "samples of %s are not together" % name
            if current:
                done.add(current)
            current = name
        assert name in types and name in helps, "no HELP or TYPE for " + name
        assert name.endswith("_total") == (types[name] == "counter"), name
        key = (name, m.group(2))
        assert key not in series, "series twice: %r" % line
        series[key] = float(m.group(3))
    return series


def metric(series, name, **labels):
    want = {'%s="%s"' % kv for kv in labels.items()}
    found = [v for (n, l), v in series.items()
             if n == name and want <= set(re.findall(r'\w+="[^"]*"', l or ""))]
    assert len(found) == 1, (name, labels, found)
    return found[0]


class RunReportTestCase(unittest.TestCase):
    deploy = DEPLOY

    def setUp(self):
        self.s = Scratch(self.deploy)
        self.addCleanup(self.s.cleanup)
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=bindings.db\r\n")
        self.s.write("squid.conf.template", TEMPLATE)

    def table(self, rows, schema=SCHEMA, with_id=True):
        if self.s.exists("bindings.db"):
            os.remove(self.s.path("bindings.db"))
        self.s.sqlite("bindings.db", schema + insert(rows, with_id))

    def report(self):
        return json.loads(self.s.read("report.json").decode("utf-8"))

    def metrics(self):
        text = self.s.read("hostcfg.prom").decode("utf-8")
        series = check_exposition(text)
        if shutil.which("promtool"):
            p = subprocess.run(["promtool", "check", "metrics"], input=text.encode(),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(0, p.returncode, p.stdout.decode())
            self.assertEqual(b"", p.stdout.strip())  # no lint complaint either
        return series

    def assert_report_matches(self, r, report, logged=lambda line: line):
        """The report tells what the console told (its lines as `logged`
        keeps them)."""
        self.assertEqual(r.returncode, report["exit_status"])
        skipped = [line for line in r.err_lines if line.startswith("Skipped Row")]
        self.assertEqual(skipped, [console_line(row) for row in report["skipped_rows"]["rows"]])
        self.assertEqual(len(skipped), report["skipped_rows"]["total"])
        self.assertEqual(len(skipped), report["rows"]["skipped"])
        others = [logged(line) for line in r.out_lines + r.err_lines
                  if not line.startswith("Skipped Row") and not line.startswith("select ")]
        self.assertEqual(sorted(others), sorted(report["lines"]))


class SkippedRowIdTest(RunReportTestCase):
    def test_each_kind_of_id_in_both_forms(self):
        for syntax in ("cache_peer_domain", "cache_peer_access"):
            with self.subTest(syntax):
                self.s.write_deploy(dict(self.deploy, ProxySyntax=syntax))
                self.table(ROWS)
                r = self.s.run("2", HOST)
                self.assertEqual(0, r.returncode, r.stderr)
                self.assertEqual([a + b for a, b in zip(SKIPPED, ID_SUFFIXES)], r.err_lines)
                report = self.report()
                self.assert_report_matches(r, report)
                self.assertEqual(["42", "t-7", None, "12.5"],
                                 [row["id"] for row in report["skipped_rows"]["rows"]])
                self.assertTrue(report["skipped_rows"]["id_column"])
                self.assertEqual({"read": 6, "kept": 2, "skipped": 4}, report["rows"])

    def test_a_row_that_loses_its_name_later_shows_its_own_id(self):
        # The access form settles shared names after the last row: the line
        # comes then, and must name the row that lost, not the last row read.
        self.s.write_deploy(dict(self.deploy, ProxySyntax="cache_peer_access"))
        # Ids past 32 bits and NULL are kept for it as well as small ones.
        self.table([("9999999999", "10.0.0.5", "shop.test"), ("3", "10.0.0.7", "shop.test"),
                    ("11", "10.0.0.5", "*.a.test"), ("12", "10.0.0.7", "*.b.a.test"),
                    ("NULL", "10.0.0.5", "x.b.a.test"), ("5", "10.0.0.9", "last.test")],
                   schema=INTEGER_SCHEMA)
        r = self.s.run("2", HOST)
        self.assertEqual(['Skipped Row: vpsBindDomain is already bound to peer 10.0.0.7: '
                          '"shop.test" (vpsBindID 9999999999)',
                          'Skipped Row: vpsBindDomain lies under .b.a.test of peer 10.0.0.7, '
                          'inside .a.test of its own peer: "x.b.a.test" (vpsBindID NULL)'],
                         r.err_lines)
        report = self.report()
        self.assert_report_matches(r, report)
        # (A 64-bit integer comes from the ODBC driver as its text.)
        self.assertEqual([("9999999999", True), (None, "null")],
                         [(row["id"], row["id_state"] in ("number", "text")) if row["id"]
                          else (None, row["id_state"]) for row in report["skipped_rows"]["rows"]])

    def test_without_the_id_column_the_lines_stay_as_they_were(self):
        self.table(ROWS, schema=NO_ID_SCHEMA, with_id=False)
        r = self.s.run("2", HOST)
        self.assertEqual(SKIPPED, r.err_lines)
        report = self.report()
        self.assert_report_matches(r, report)
        self.assertFalse(report["skipped_rows"]["id_column"])
        self.assertEqual({None}, {row["id"] for row in report["skipped_rows"]["rows"]})


@posix_only("the Windows build reaches SQLite through the ODBC driver in every test")
class SkippedRowIdOdbcTest(SkippedRowIdTest):
    """The same through the SQLite ODBC driver, which hands values over as
    other drivers do."""
    deploy = dict(DEPLOY, DatabaseClient="odbc")


class RunReportTest(RunReportTestCase):
    def test_a_failed_run_keeps_the_last_success(self):
        self.table(ROWS)
        ok = self.s.run("2", HOST)
        self.assertEqual(0, ok.returncode)
        first = self.metrics()
        success = metric(first, "hostcfg_last_success_timestamp_seconds", mode="2")
        self.assertEqual(success, metric(first, "hostcfg_last_run_timestamp_seconds", mode="2"))
        self.assertEqual(1, metric(first, "hostcfg_run_result", result="written"))
        self.assertEqual(2, metric(first, "hostcfg_outputs_changed"))
        self.assertEqual(4, metric(first, "hostcfg_rows", state="skipped"))

        os.remove(self.s.path("bindings.db"))  # the database is gone
        failed = self.s.run("2", HOST)
        self.assertEqual(2, failed.returncode)
        report = self.report()
        # The database's name is a login value: the report names its key, as
        # the system log does.
        self.assert_report_matches(failed, report,
                                   logged=lambda line: line.replace("bindings.db", "<DBNAME>"))
        self.assertNotIn(b"bindings.db", self.s.read("report.json"))
        self.assertEqual("cannot_connect", report["result"])
        self.assertTrue(report["lines"][0].startswith("Cannot Connect Database"))
        self.assertEqual(["untouched", "untouched"], [o["state"] for o in report["outputs"]])
        after = self.metrics()
        self.assertEqual(success, metric(after, "hostcfg_last_success_timestamp_seconds"))
        self.assertGreaterEqual(metric(after, "hostcfg_last_run_timestamp_seconds"), success)
        self.assertEqual(1, metric(after, "hostcfg_run_result", result="cannot_connect"))
        self.assertEqual(0, metric(after, "hostcfg_run_result", result="written"))
        self.assertEqual(0, metric(after, "hostcfg_outputs_changed"))

    def test_a_dry_run_is_reported_and_leaves_the_metrics(self):
        self.table(ROWS)
        self.s.run("2", HOST)
        metrics = self.s.read("hostcfg.prom")
        self.table(ROWS + [("7", "10.0.0.6", "new.test")])
        r = self.s.run("--dry-run", "2", HOST)
        self.assertEqual(0, r.returncode, r.stderr)
        report = self.report()
        self.assertTrue(report["dry_run"])
        self.assertFalse(report["merged"])
        self.assertEqual(["would_change", "would_change"],
                         [o["state"] for o in report["outputs"]])
        self.assertEqual(["OK_2"], report["lines"])
        self.assertEqual(metrics, self.s.read("hostcfg.prom"))

    def test_mode_3_names_its_peer_and_too_few_arguments_are_reported(self):
        self.table(ROWS)
        r = self.s.run("3", HOST, "10.9.9.9")
        report = self.report()
        self.assert_report_matches(r, report)
        self.assertEqual((3, HOST, "10.9.9.9", "written"),
                         (report["mode"], report["host"], report["peer"], report["result"]))
        r = self.s.run("3", HOST)
        self.assertEqual(2, r.returncode)
        report = self.report()
        self.assertEqual(("not_enough_arguments", ["Not Enough Para!"]),
                         (report["result"], report["lines"]))
        self.assertEqual(1, metric(self.metrics(), "hostcfg_run_result", mode="3",
                                   result="not_enough_arguments"))

    def test_a_missing_proxy_folder_is_reported(self):
        self.s.write_deploy(dict(DEPLOY, ProxyFolder=self.s.path("no-such-folder")))
        r = self.s.run("2", HOST)
        self.assertEqual(2, r.returncode)
        report = self.report()
        self.assertEqual(("proxy_folder_missing", r.err_lines, 2, HOST),
                         (report["result"], report["lines"], report["exit_status"],
                          report["host"]))
        self.assertEqual(1, metric(self.metrics(), "hostcfg_run_result",
                                   result="proxy_folder_missing"))

    def test_any_bytes_stay_valid_json(self):
        # A name in the code page (GBK) is carried as its characters; a host
        # argument that is no UTF-8 has its stray bytes shown as \xNN, as the
        # console shows a control byte.
        self.table([("1", "10.0.0.5", "例 子.test")])
        r = self.s.run("2", HOST)
        rows = self.report()["skipped_rows"]["rows"]
        self.assertEqual("例 子.test", rows[0]["value"])
        self.assertEqual(rows[0]["value"].encode("gbk"),
                         r.raw_stderr.split(b'"')[1])  # the console's GBK bytes
        if not WINDOWS:
            r = self.s.run("2", "h\xff\x01".encode("latin-1").decode("utf-8", "surrogateescape"))
            report = self.report()
            self.assertEqual("h\\xFF\x01", report["host"])
            self.metrics()


class HostileTableTest(RunReportTestCase):
    ROWS = 2_000 if WINDOWS else 1_000_000  # under Wine every line costs

    def test_a_million_skipped_rows_leave_a_bounded_report(self):
        self.s.sqlite("bindings.db", SCHEMA + """
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d)
            INSERT INTO vps_BindList SELECT i, '%s', 1, '10.0.0.5', 'x ' || printf('%%0300d', i)
            FROM n;
            INSERT INTO vps_BindList VALUES (0, '%s', 1, '10.0.0.5', 'good.test');
            """ % (self.ROWS, HOST, HOST))
        p = subprocess.run(self.s.wrapper + [self.s.exe, "2", HOST], cwd=self.s.dir,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        self.assertEqual(0, p.returncode)
        size = os.path.getsize(self.s.path("report.json"))
        report = self.report()
        skipped = report["skipped_rows"]
        self.assertEqual((self.ROWS, 1000), (skipped["total"], skipped["listed"]))
        self.assertEqual(1000, len(skipped["rows"]))
        self.assertTrue(all(row["value_shortened"] for row in skipped["rows"]))
        self.assertLess(size, 2 * 1024 * 1024)
        self.assertEqual(self.ROWS, metric(self.metrics(), "hostcfg_rows", state="skipped"))


class RecordFileFailureTest(RunReportTestCase):
    @posix_only("a folder in the file's place is the failure; Wine reports it alike, but "
                "its error text differs")
    def test_a_file_that_cannot_be_written_fails_the_run_but_not_its_outputs(self):
        self.table(ROWS)
        os.mkdir(self.s.path("report.json"))
        r = self.s.run("2", HOST)
        self.assertEqual(4, r.returncode)
        self.assertIn("OK_2", r.out_lines)
        self.assertEqual("Report Failed: report.json: Is a directory", r.err_lines[-1])
        self.assertIn(b"good.test", self.s.read("domain.list"))
        # The metrics were written all the same, and say the run did its job.
        self.assertEqual(1, metric(self.metrics(), "hostcfg_run_result", result="written"))

        os.rmdir(self.s.path("report.json"))
        os.remove(self.s.path("hostcfg.prom"))
        os.mkdir(self.s.path("hostcfg.prom"))
        r = self.s.run("2", HOST)
        self.assertEqual(4, r.returncode)
        self.assertEqual("Metrics Failed: hostcfg.prom: Is a directory", r.err_lines[-1])
        report = self.report()
        self.assertEqual(4, report["exit_status"])
        self.assertEqual(["OK_2", "Metrics Failed: hostcfg.prom: Is a directory"],
                         report["lines"])


if __name__ == "__main__":
    unittest.main()
