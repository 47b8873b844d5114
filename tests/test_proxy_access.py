"""Modes 2 and 3 with ProxySyntax=cache_peer_access: dstdomain ACL blocks,
through the real executable on SQLite files (SQLite's own library on the
native build, the SQLite ODBC driver on the Windows build, which has no
library of its own), outputs compared byte for byte."""

import os
import unittest

from harness import WINDOWS, Scratch, posix_only
from test_proxy_config import HOST, QUERY, SCHEMA, WORKED_EXAMPLE, ProxyTestCase, Sql, lines


class Blocks:
    """The record lines of a few peers, in the order the tool writes them:
    every peer's cache_peer line, then for each peer its ACLs (short enough
    here for one line each, the values given in the order Squid sorts them:
    compared from their end) and its access line. Blocks add up with +."""

    def __init__(self, peers):
        self.peers = peers

    def __add__(self, other):
        return Blocks(self.peers + other.peers)

    def __iter__(self):
        for address, pid, _, _ in self.peers:
            yield ("cache_peer %s parent 80 0 originserver no-digest no-netdb-exchange name=hc_%s"
                   % (address, pid))
        for _, pid, own, exceptions in self.peers:
            if own:
                yield "acl hcd_%s dstdomain -n %s" % (pid, " ".join(own))
            if exceptions:
                yield "acl hcx_%s dstdomain -n %s" % (pid, " ".join(exceptions))
                yield "cache_peer_access hc_%s allow hcd_%s !hcx_%s" % (pid, pid, pid)
            else:
                yield "cache_peer_access hc_%s allow hcd_%s" % (pid, pid)


def block(address, pid, own, exceptions=()):
    """One peer's block."""
    return Blocks([(address, pid, list(own), list(exceptions))])


GOOD_ROW = (HOST, 1, "10.0.0.9", "good.test")
GOOD_BLOCK = block("10.0.0.9", "10_0_0_9", ["good.test"])

# Each case: one row beside a good one; what the row becomes, and the
# stderr line when it is left out.
VALUE_CASES = [
    ("wildcard", ("10.0.0.5", "*.alpha.test"), [".alpha.test"], None),
    ("a run of asterisks", ("10.0.0.5", "**.alpha.test"), [".alpha.test"], None),
    ("outer blanks, case and one trailing dot", (" 10.0.0.5 ", " Beta.TEST. "),
     ["beta.test"], None),
    ("asterisk inside", ("10.0.0.5", "a.*.test"), None,
     "vpsBindDomain holds '*' after its start: \"a.*.test\""),
    ("blank inside", ("10.0.0.5", "own.test victim.test"), None,
     "vpsBindDomain holds a blank: \"own.test victim.test\""),
    ("comment sign", ("10.0.0.5", "a.test#"), None,
     "vpsBindDomain holds '#', which no host name holds: \"a.test#\""),
    ("quote", ("10.0.0.5", "'a.test'"), None,
     "vpsBindDomain holds ''', which no host name holds: \"'a.test'\""),
    ("tab", ("10.0.0.5", "a\tb.test"), None,
     "vpsBindDomain holds a control byte: \"a\\x09b.test\""),
    ("leading hyphen", ("10.0.0.5", "-i"), None,
     "vpsBindDomain starts with '-': \"-i\""),
    ("trailing backslash", ("10.0.0.5", "a.test\\"), None,
     "vpsBindDomain holds '\\', which no host name holds: \"a.test\\\\\""),
    ("label too long", ("10.0.0.5", "a" * 64 + ".test"), None,
     "vpsBindDomain has a label longer than 63 bytes: \"%s.test\"" % ("a" * 64)),
    ("empty label", ("10.0.0.5", "a..test"), None,
     "vpsBindDomain has an empty label: \"a..test\""),
    # ß is not in the code page (GBK): its text there would be "fa?.de".
    # The Windows build refuses ß rather than let its system IDNA map it to
    # another name ("fass.de").
    ("a name outside the code page", ("10.0.0.5", "faß.de"),
     None if WINDOWS else ["xn--fa-hia.de"],
     "vpsBindDomain has no A-label form (a character (sharp s, final sigma or a joiner) that "
     "this system's IDNA may map to another name): \"fa?.de\"" if WINDOWS else None),
    ("a Chinese wildcard", ("10.0.0.5", "*.中文.test"), [".xn--fiq228c.test"], None),
    # An A-label as the database holds it: kept when valid, whatever its case;
    # an invalid one is no name a browser sends.
    ("a valid A-label", ("10.0.0.5", "*.XN--FIQ228C.example"), [".xn--fiq228c.example"], None),
    ("an A-label of no valid label", ("10.0.0.5", "xn--55qx5d-.test"), None,
     "vpsBindDomain has no A-label form (%s): \"xn--55qx5d-.test\"" % (
         "an xn-- label that this system's IDNA does not give back as it is" if WINDOWS else
         "an xn-- label that does not decode to a valid label")),
    ("a host name as the address", ("backend.internal", "a.test"), None,
     "vpsBindPrivateIP is not an IPv4 or IPv6 address: \"backend.internal\""),
    ("peer options in the address", ("10.8.8.8 parent 443 0 no-query", "a.test"), None,
     "vpsBindPrivateIP is not an IPv4 or IPv6 address: \"10.8.8.8 parent 443 0 no-query\""),
]

PEER_CASES = [
    # Sorted by the text of the address, " 10.0.0.9" comes before
    # 10.0.0.5 and 10.0.0.9 after it: the rows run A, B, A.
    ("A, B, A joins the first block",
     [(HOST, 1, " 10.0.0.9", "a1.test"), (HOST, 1, "10.0.0.5", "b1.test"),
      (HOST, 1, "10.0.0.9", "a2.test")],
     block("10.0.0.9", "10_0_0_9", ["a1.test", "a2.test"]) +
     block("10.0.0.5", "10_0_0_5", ["b1.test"]),
     ["a1.test", "b1.test", "a2.test"], []),
    ("IPv6 spellings of one peer",
     [(HOST, 1, "FD00:0::5", "a.test"), (HOST, 1, "fd00::5", "b.test")],
     block("fd00::5", "67uaaaaaaaaaaaaaaaaaaaaaaau", ["a.test", "b.test"]),
     ["a.test", "b.test"], []),
    ("the same name on a second peer",
     [(HOST, 1, "10.0.0.5", "beta.test"), (HOST, 1, "10.0.0.7", "beta.test"),
      (HOST, 1, "10.0.0.7", "gamma.test")],
     block("10.0.0.5", "10_0_0_5", ["beta.test"]) +
     block("10.0.0.7", "10_0_0_7", ["gamma.test"]),
     ["gamma.test", "beta.test"],
     ["Skipped Row: vpsBindDomain is already bound to peer 10.0.0.5: \"beta.test\" "
      "(vpsBindID 2)"]),
    ("a name under the wildcard of an earlier peer",
     [(HOST, 1, "10.0.0.5", "*.alpha.test"), (HOST, 1, "10.0.0.7", "beta.alpha.test")],
     block("10.0.0.5", "10_0_0_5", [".alpha.test"], ["beta.alpha.test"]) +
     block("10.0.0.7", "10_0_0_7", ["beta.alpha.test"]),
     [".alpha.test"], []),
    ("a name under the wildcard of a later peer",
     [(HOST, 1, "10.0.0.5", "alpha.test"), (HOST, 1, "10.0.0.7", "*.alpha.test")],
     block("10.0.0.5", "10_0_0_5", ["alpha.test"]) +
     block("10.0.0.7", "10_0_0_7", [".alpha.test"], ["alpha.test"]),
     [".alpha.test"], []),
    ("a peer with no valid domain gets no block",
     [(HOST, 1, "10.0.0.5", "*"), (HOST, 1, "10.0.0.7", "beta.test")],
     block("10.0.0.7", "10_0_0_7", ["beta.test"]), ["beta.test"],
     ["Skipped Row: vpsBindDomain is a wildcard without a name: \"*\" (vpsBindID 1)"]),
]


class AccessSyntaxTestCase(ProxyTestCase):
    def setUp(self):
        super().setUp()
        self.s.write_deploy({"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access"})


class AccessSyntaxOutputTest(AccessSyntaxTestCase):
    def test_worked_example_mode_2(self):
        self.bindings(WORKED_EXAMPLE)
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual(["Skipped Row: vpsBindDomain is empty (vpsBindID 4)"], r.err_lines)
        self.assertEqual(self.squid(lines(
            *block("10.0.0.5", "10_0_0_5", [".alpha.test"]) +
            block("10.0.0.7", "10_0_0_7", ["beta.test"]))), self.s.read("squid.conf"))
        self.assertEqual(lines(".alpha.test", "beta.test"), self.s.read("domain.list"))

    def test_worked_example_mode_3(self):
        self.bindings(WORKED_EXAMPLE)
        r = self.s.run("3", HOST, "10.9.9.9")
        self.assert_ok(r, "OK_3")
        self.assertEqual(["Skipped Row: vpsBindDomain is empty (vpsBindID 4)"], r.err_lines)
        self.assertEqual(self.squid(lines(
            *block("10.9.9.9", "10_9_9_9", [".alpha.test", "beta.test"]))),
            self.s.read("squid.conf"))
        self.assertEqual(lines(".alpha.test", "beta.test"), self.s.read("domain.list"))

    def test_values(self):
        for name, (address, domain), values, err in VALUE_CASES:
            with self.subTest(name):
                self.fresh([(HOST, 1, address, domain), GOOD_ROW])
                r = self.s.run("2", HOST)
                self.assert_ok(r, "OK_2")
                if values is None:
                    self.assertEqual(["Skipped Row: " + err + " (vpsBindID 1)"], r.err_lines)
                    expected, listed = GOOD_BLOCK, ["good.test"]
                else:
                    self.assertEqual([], r.err_lines)
                    expected = block("10.0.0.5", "10_0_0_5", values) + GOOD_BLOCK
                    listed = values + ["good.test"]
                self.assertEqual(self.squid(lines(*expected)), self.s.read("squid.conf"))
                self.assertEqual(lines(*listed), self.s.read("domain.list"))

    def test_peers(self):
        for name, rows, records, listed, errs in PEER_CASES:
            with self.subTest(name):
                self.fresh(rows)
                r = self.s.run("2", HOST)
                self.assert_ok(r, "OK_2")
                self.assertEqual(errs, r.err_lines)
                self.assertEqual(self.squid(lines(*records)), self.s.read("squid.conf"))
                self.assertEqual(lines(*listed), self.s.read("domain.list"))

    def test_the_lowest_id_keeps_a_name(self):
        # Sorted by the text of the address, 10.0.0.10 comes before 10.0.0.9.
        fullwidth = "\uff50\uff41\uff59\uff50\uff41\uff4c.test"  # ｐａｙｐａｌ.test
        cases = [
            ("10.0.0.9 has the lower ids",
             [(1, "10.0.0.9", "shop.test"), (2, "10.0.0.10", "shop.test"),
              (3, "10.0.0.9", "paypal.test"), (4, "10.0.0.10", fullwidth)],
             block("10.0.0.9", "10_0_0_9", ["paypal.test", "shop.test"]),
             ['"shop.test" (vpsBindID 2)', '"%s" (vpsBindID 4)' % fullwidth], "10.0.0.9"),
            ("10.0.0.10 has the lower ids",
             [(2, "10.0.0.9", "shop.test"), (1, "10.0.0.10", "shop.test"),
              (4, "10.0.0.9", "paypal.test"), (3, "10.0.0.10", fullwidth)],
             block("10.0.0.10", "10_0_0_10", ["paypal.test", "shop.test"]),
             ['"shop.test" (vpsBindID 2)', '"paypal.test" (vpsBindID 4)'], "10.0.0.10"),
        ]
        for name, rows, records, values, keeper in cases:
            with self.subTest(name):
                if self.s.exists("bindings.db"):
                    os.remove(self.s.path("bindings.db"))
                self.s.sqlite("bindings.db", SCHEMA + "".join(
                    "INSERT INTO vps_BindList VALUES (%d, '%s', 1, '%s', '%s');\n"
                    % (i, HOST, address, domain) for i, address, domain in rows))
                r = self.s.run("2", HOST)
                self.assert_ok(r, "OK_2")
                self.assertEqual(["Skipped Row: vpsBindDomain is already bound to peer %s: %s"
                                  % (keeper, v) for v in values],
                                 [line for line in r.stderr.decode("gbk").splitlines()])
                self.assertEqual(self.squid(lines(*records)), self.s.read("squid.conf"))
                self.assertEqual(lines("paypal.test", "shop.test"), self.s.read("domain.list"))

    def test_without_an_id_column_the_first_row_keeps_a_name(self):
        self.bindings([(HOST, 1, "10.0.0.9", "shop.test"), (HOST, 1, "10.0.0.10", "shop.test")],
                      schema=SCHEMA.replace("vpsBindID INTEGER PRIMARY KEY,", ""))
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual(['Skipped Row: vpsBindDomain is already bound to peer 10.0.0.10: '
                          '"shop.test"'], r.err_lines)
        self.assertEqual(self.squid(lines(*block("10.0.0.10", "10_0_0_10", ["shop.test"]))),
                         self.s.read("squid.conf"))

    def test_nul_anywhere_in_a_field_skips_the_row(self):
        if WINDOWS:
            self.skipTest("the SQLite ODBC driver, the Windows build's way to SQLite, ends a text "
                          "at its first NUL before the tool reads it")
        # Sorted by address: the lone NUL first, then 10.0.0.5<NUL>junk.
        self.bindings([(HOST, 1, Sql("'10.0.0.5' || char(0) || 'junk'"), "a.test"),
                       (HOST, 1, "10.0.0.6", Sql("'b.test' || char(0) || ' evil'")),
                       (HOST, 1, Sql("char(0)"), "c.test"),
                       (HOST, 1, "10.0.0.9", Sql("CAST(X'00642E74657374' AS TEXT)")),
                       GOOD_ROW])
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual([
            'Skipped Row: vpsBindPrivateIP holds a control byte: "\\x00" (vpsBindID 3)',
            'Skipped Row: vpsBindPrivateIP holds a control byte: "10.0.0.5\\x00junk" (vpsBindID 1)',
            'Skipped Row: vpsBindDomain holds a control byte: "b.test\\x00 evil" (vpsBindID 2)',
            'Skipped Row: vpsBindDomain holds a control byte: "\\x00d.test" (vpsBindID 4)'],
            r.err_lines)
        self.assertEqual(self.squid(lines(*GOOD_BLOCK)), self.s.read("squid.conf"))
        self.assertEqual(lines("good.test"), self.s.read("domain.list"))

    def test_long_values_are_shown_shortened(self):
        # A tenant's 5 MB domain, or a long argument, is not echoed whole:
        # the line shows its first 256 bytes, escaped, and its length. A
        # value that fits is shown whole, as any other.
        five_mb = 5 * 1024 * 1024
        FITS = ("y" * 60 + ".") * 4 + "test#"  # 249 bytes
        self.bindings([(HOST, 1, "10.0.0.5", Sql("replace(hex(zeroblob(%d)), '00', 'a')"
                                                 % five_mb)),
                       (HOST, 1, "10.0.0.5", "\n" * 100 + "x" * 300),
                       (HOST, 1, "10.0.0.5", FITS), GOOD_ROW])
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual([
            'Skipped Row: vpsBindDomain is longer than 253 bytes: "%s"... (%d bytes) (vpsBindID 1)'
            % ("a" * 256, five_mb),
            'Skipped Row: vpsBindDomain holds a control byte: "%s"... (400 bytes) (vpsBindID 2)'
            % ("\\x0A" * 64),
            'Skipped Row: vpsBindDomain holds \'#\', which no host name holds: "%s" (vpsBindID 3)'
            % FITS],
            r.err_lines)
        self.assertEqual(lines("good.test"), self.s.read("domain.list"))

        long_peer = "p" * 20000
        r = self.s.run("3", HOST, long_peer)
        self.assertEqual(['Bad Peer Address: "%s"... (20000 bytes) is not an IPv4 or IPv6 '
                          'address' % ("p" * 256)], r.err_lines)
        long_host = "h" * 20000
        r = self.s.run("2", long_host)
        self.assertEqual(QUERY % ("'%s'... (20000 bytes)" % ("h" * 256)), r.out_lines[0])

    def test_mode_3_peer_must_be_a_literal(self):
        self.bindings(WORKED_EXAMPLE)
        for peer, why in [("backend.internal", "is not an IPv4 or IPv6 address"),
                          ("", "is empty")]:
            with self.subTest(peer):
                r = self.s.run("3", HOST, peer)
                self.assertEqual([], r.out_lines)
                self.assertEqual(['Bad Peer Address: "%s" %s' % (peer, why)], r.err_lines)
                self.assertFalse(self.s.exists("squid.conf"))
        r = self.s.run("3", HOST, "FD00:0::9")
        self.assert_ok(r, "OK_3")
        self.assertIn(b"cache_peer fd00::9 parent", self.s.read("squid.conf"))


class ProxySettingsTest(unittest.TestCase):
    def test_unknown_syntax_is_a_failed_start(self):
        s = Scratch({"ProxySyntax": "cache_peer_dstdomain"})
        self.addCleanup(s.cleanup)
        r = s.run("2", HOST)
        self.assertEqual(1, r.returncode)
        self.assertEqual("Fatal Error: MFC initialization failed", r.err_lines[0])
        self.assertIn("ProxySyntax must be cache_peer_domain, cache_peer_access or hosts_file",
                      r.err_lines[1])
        self.assertEqual([], r.out_lines)


@posix_only("helper commands are not run on Windows")
class SilentCheckTest(AccessSyntaxTestCase):
    """A check that prints nothing is judged by its exit status alone."""

    def test_exit_status_decides(self):
        old = {"squid.conf": b"old squid\r\n", "domain.list": b"old.test\r\n"}
        self.bindings(WORKED_EXAMPLE[:1])
        for check, word, err in [("/bin/false", None,
                                  ["Check Failed: /bin/false -k parse exited with status 1"]),
                                 ("/bin/true", "OK_2", [])]:
            with self.subTest(check):
                for name, data in old.items():
                    self.s.write(name, data)
                self.s.write_deploy({"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access",
                                     "ProxyCheck": check})
                r = self.s.run("2", HOST)
                self.assertEqual(0, r.returncode)
                self.assertEqual([QUERY % ("'" + HOST + "'")] + ([word] if word else []),
                                 r.out_lines)
                self.assertEqual(err, r.err_lines)
                replaced = {n: self.s.read(n) != data for n, data in old.items()}
                self.assertEqual({n: word is not None for n in old}, replaced)


@posix_only("helper commands are not run on Windows")
class ReloadTest(AccessSyntaxTestCase):
    def test_reload_runs_after_the_outputs_without_a_shell(self):
        self.bindings(WORKED_EXAMPLE[:1])
        marker = self.s.path("reloaded;x")
        self.s.write_deploy({"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access",
                             "ProxyReload": "/bin/cp squid.conf %s" % marker})
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual(b"", r.stderr)
        self.assertEqual(self.s.read("squid.conf"), self.s.read("reloaded;x"))

    def test_failed_reload_is_reported_after_the_result_word(self):
        self.bindings(WORKED_EXAMPLE[:1])
        self.s.write_deploy({"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access",
                             "ProxyReload": "/bin/false --ignored"})
        r = self.s.run("2", HOST)
        self.assert_ok(r, "OK_2")
        self.assertEqual(['Reload Failed: "/bin/false --ignored" exited with status 1'],
                         r.err_lines)
        self.assertTrue(self.s.exists("squid.conf"))


if __name__ == "__main__":
    unittest.main()
