"""What one tenant's row may do to the proxy's files, through the real
executable on SQLite files: a name is judged as it is written (after every
mapping), an id ranks as the number it is whichever SQLite client reads it,
and a long value is shown cut between two characters of the code page."""

import os
import re
import unittest

from harness import WINDOWS, Scratch, posix_only
from squid_harness import parse, squid_binary
from test_proxy_access import block
from test_proxy_config import HOST, QUERY, TEMPLATE, lines

ACCESS = {"ProxySyntax": "cache_peer_access"}
# The clients that read a SQLite file: SQLite's own library and the SQLite
# ODBC driver (the only one on the Windows build, which has no library).
CLIENTS = ([] if WINDOWS else [("the library", {"DatabaseClient": "sqlite"})]) + [
    ("the ODBC driver", {"DatabaseClient": "odbc", "OdbcDriver": "SQLite3"})]

INT64_MAX = 2 ** 63 - 1
INT64_MIN = -2 ** 63


def quote(value):
    """A value as SQL spells it."""
    if value is None:
        return "NULL"
    if isinstance(value, str):
        return "'%s'" % value.replace("'", "''")
    return repr(value)


class TenantValuesTestCase(unittest.TestCase):
    def setUp(self):
        self.s = Scratch()
        self.addCleanup(self.s.cleanup)
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=bindings.db\r\n")
        self.s.write("squid.conf.template", TEMPLATE)

    def bindings(self, rows, id_type="INTEGER"):
        """The table with `rows` of (id, address, domain), in that order."""
        if self.s.exists("bindings.db"):
            os.remove(self.s.path("bindings.db"))
        self.s.sqlite("bindings.db", (
            "CREATE TABLE vps_BindList (vpsBindID %s, vpsbindhostip VARCHAR(50), "
            "vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));\n"
            % id_type) + "".join(
                "INSERT INTO vps_BindList VALUES (%s, '%s', 1, '%s', %s);\n"
                % (quote(i), HOST, address, quote(domain)) for i, address, domain in rows))

    def run_ok(self, settings):
        self.s.write_deploy(settings)
        r = self.s.run("2", HOST)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual([QUERY % ("'" + HOST + "'"), "OK_2"], r.out_lines, r.stderr)
        return r


class WrittenNameTest(TenantValuesTestCase):
    # U+FF0D and U+FE63 map to '-': written as they come, the name would be
    # an option of the ACL line, and the proxy would refuse the whole file.
    ROWS = [(1, "10.0.0.5", "good.test"), (2, "10.0.0.7", "\uff0dn.test"),
            (3, "10.0.0.8", "*.\ufe63m.test")]
    GOOD = lines(*block("10.0.0.5", "10_0_0_5", ["good.test"]))
    SKIPPED = ["Skipped Row: vpsBindDomain starts with '-' once converted: \"%s\" (vpsBindID %d)"
               % (shown, row_id) for shown, row_id in (("\uff0dn.test", 2), ("*.\ufe63m.test", 3))]

    def test_a_hyphen_the_mapping_makes_skips_only_its_row(self):
        self.bindings(self.ROWS)
        r = self.run_ok(dict(ACCESS, OdbcDriver="SQLite3"))
        self.assertEqual(self.SKIPPED, r.err_lines)
        self.assertEqual(TEMPLATE.replace(b"${recordliststr}", self.GOOD), self.s.read("squid.conf"))
        self.assertEqual(lines("good.test"), self.s.read("domain.list"))

    @posix_only("Squid runs on the Linux build's machine")
    def test_the_proxy_takes_the_file(self):
        self.bindings(self.ROWS)
        r = self.run_ok(dict(ACCESS, OdbcDriver="SQLite3", ProxyCheck=squid_binary()))
        self.assertEqual(self.SKIPPED, r.err_lines)
        status, output, refusals = parse(self.s.path("squid.conf"), cwd=self.s.dir)
        self.assertEqual((0, []), (status, refusals), output)


class IdRankTest(TenantValuesTestCase):
    # (name, type of the id column, the lower id, the higher id) of two rows
    # with one name; the lower keeps it, on either address (rows come sorted
    # by address, and a tie would go to the first).
    CASES = [
        ("a fraction after its whole part", "INT", 12, 12.5),
        ("a fraction near the next number", "INT", 12, 12.9),
        ("a negative fraction before 0", "INT", -0.5, 0),
        ("beyond the largest 64-bit integer", "INT", INT64_MAX, 1e20),
        ("below the smallest 64-bit integer", "INT", -1e20, INT64_MIN),
        ("the 64-bit ends", "INT", INT64_MAX - 1, INT64_MAX),
        ("a text is no number", "INT", 7, "abc"),
        ("NULL is no number", "INT", 7, None),
        ("untyped: a fraction", "", 12, 12.5),
        ("untyped: beyond 64 bits", "", INT64_MAX, 1e20),
        ("untyped: below 64 bits", "", -1e20, INT64_MIN),
        ("a real column", "REAL", -0.5, 0.25),
    ]

    def test_the_lowest_id_keeps_the_name(self):
        for name, id_type, lower, higher in self.CASES:
            for keeper, loser in (("10.0.0.5", "10.0.0.7"), ("10.0.0.7", "10.0.0.5")):
                self.bindings([(lower, keeper, "shop.test"), (higher, loser, "shop.test")],
                              id_type)
                for client, settings in CLIENTS:
                    with self.subTest(name, client=client, keeper=keeper):
                        r = self.run_ok(dict(ACCESS, **settings))
                        # The loser's id ends the line as the client gives it
                        # (12.5 may read as 12.50000000): the keeper is what counts.
                        self.assertEqual(["Skipped Row: vpsBindDomain is already bound to peer "
                                          "%s: \"shop.test\"" % keeper],
                                         [re.sub(r" \(vpsBindID [^()]*\)$", "", line)
                                          for line in r.err_lines])
                        records = self.s.read("squid.conf")
                        self.assertIn(b"name=hc_" + keeper.replace(".", "_").encode(), records)
                        self.assertNotIn(b"name=hc_" + loser.replace(".", "_").encode(), records)


class LongValueCutTest(TenantValuesTestCase):
    def test_the_cut_falls_between_two_gbk_characters(self):
        # é is two bytes in GBK, A8 A6: 128 of them fill the 256 bytes shown.
        self.bindings([(1, "10.0.0.5", "\u00e9" * 200), (2, "10.0.0.7", "good.test")])
        r = self.run_ok(dict(ACCESS, OdbcDriver="SQLite3"))
        # The reason is the conversion's own (the Windows system's words differ).
        self.assertRegex(r.stderr, b"^Skipped Row: vpsBindDomain has no A-label form "
                         b"\\([^\n]*\\): \"" + b"(\xa8\xa6){128}" + b"\"\\.\\.\\. \\(400 bytes\\) \\(vpsBindID 1\\)\n$")


if __name__ == "__main__":
    unittest.main()
