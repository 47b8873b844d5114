"""Modes 2 and 3 with ProxySyntax=hosts_file: exact names forwarded direct
through Squid's hosts_file (a third output, domain.hosts), named peers only
for wildcards. The real executable on SQLite's own library in scratch
folders: the three files, their replacement, dry run and rollback as one
set, the refusals that come before anything is written, and Squid's own
parse of what is written."""

import os
import unittest

import squid_harness
from harness import Scratch, posix_only
from test_change_guard import CountingTestCase, GuardTestCase, diff_u
from test_proxy_config import HOST, QUERY, TEMPLATE, lines
from test_reload_safety import KEPT, PENDING, ReloadSafetyCase

THREE = ("domain.hosts", "squid.conf", "domain.list")

# Exact names on three back ends, a wildcard with one exact name of its own
# peer below it (covered) and one of another peer (an exception).
ROWS = [
    (HOST, 1, "10.0.0.5", "*.alpha.test"),
    (HOST, 1, "10.0.0.5", "www.alpha.test"),
    (HOST, 1, "10.0.0.5", "shop.test"),
    (HOST, 1, "10.0.0.7", "beta.alpha.test"),
    (HOST, 1, "10.0.0.7", "gamma.test"),
    (HOST, 1, "fd00::9", "v6.test"),
]


def records(folder, direct, peers, to=()):
    """The record lines: the direct rule for `direct` to the addresses `to`
    (in the order written), then `peers` (address, id, wildcards,
    exceptions)."""
    out = ["hosts_file %s" % os.path.join(folder, "domain.hosts")]
    if direct:
        out += ["acl hc_direct_to dst " + " ".join(to),
                "acl hc_direct dstdomain -n " + " ".join(direct),
                "acl hc_direct_port port 80",
                "acl hc_direct_proto proto HTTP",
                "always_direct allow hc_direct_proto hc_direct_port hc_direct hc_direct_to"]
    out.append("never_direct allow all")
    for address, pid, _, _ in peers:
        out.append("cache_peer %s parent 80 0 originserver no-digest no-netdb-exchange "
                   "name=hc_%s" % (address, pid))
    for address, pid, wildcards, exceptions in peers:
        out.append("acl hcd_%s dstdomain -n %s" % (pid, " ".join(wildcards)))
        rule = "cache_peer_access hc_%s allow hcd_%s" % (pid, pid)
        if exceptions:
            out.append("acl hcx_%s dstdomain -n %s" % (pid, " ".join(exceptions)))
            rule += " !hcx_%s" % pid
        out.append(rule)
    return lines(*out)


@posix_only("the hosts_file path is checked as the proxy's POSIX host writes it")
class HostsFormTestCase(GuardTestCase):
    DEPLOY = {"OdbcDriver": "SQLite3", "ProxySyntax": "hosts_file"}

    def folder(self):
        return os.path.realpath(self.s.dir)


class HostsFormOutputTest(HostsFormTestCase):
    def test_three_files_and_the_access_forms_domain_list(self):
        self.bindings(ROWS)
        r = self.s.run("2", HOST)
        self.assert_ok(r)
        self.assertEqual(b"", r.stderr)
        # The direct ACL's names in Squid's own order (compared from their end).
        expected = records(self.folder(), ["v6.test", "beta.alpha.test", "gamma.test", "shop.test"],
                           [("10.0.0.5", "10_0_0_5", [".alpha.test"], ["beta.alpha.test"])],
                           ["fd00::9", "10.0.0.7", "10.0.0.5"])
        self.assertEqual(TEMPLATE.replace(b"${recordliststr}", expected),
                         self.s.read("squid.conf"))
        self.assertEqual(b"10.0.0.5 shop.test\n10.0.0.7 beta.alpha.test gamma.test\n"
                         b"fd00::9 v6.test\n", self.s.read("domain.hosts"))
        # domain.list is the access form's, byte for byte.
        access = Scratch(dict(self.DEPLOY, ProxySyntax="cache_peer_access"))
        self.addCleanup(access.cleanup)
        for name in ("db.cfg", "squid.conf.template", "bindings.db"):
            access.write(name, self.s.read(name))
        self.assert_ok(access.run("2", HOST))
        self.assertEqual(access.read("domain.list"), self.s.read("domain.list"))

        # Mode 3: every exact name to the one peer, its wildcard on it too.
        r = self.s.run("3", HOST, "FD00::0:1")
        self.assert_ok(r, "OK_3")
        self.assertEqual(b"fd00::1 v6.test gamma.test shop.test\n", self.s.read("domain.hosts"))
        self.assertIn(b"\r\ncache_peer fd00::1 parent 80 0 ", self.s.read("squid.conf"))

    def test_no_exact_name_keeps_hosts_file_and_never_direct(self):
        self.bindings([(HOST, 1, "10.0.0.5", "*.alpha.test")])
        self.assert_ok(self.s.run("2", HOST))
        self.assertEqual(TEMPLATE.replace(b"${recordliststr}", records(
            self.folder(), [], [("10.0.0.5", "10_0_0_5", [".alpha.test"], [])])),
            self.s.read("squid.conf"))
        self.assertEqual(b"", self.s.read("domain.hosts"))

    def test_what_would_fight_the_record_lines_is_refused_before_anything_is_written(self):
        self.bindings(ROWS)
        cases = [
            ("a template's hosts_file",
             b"http_port 80 accel\r\nhosts_file /etc/hosts\r\n${recordliststr}",
             "./squid.conf.template line 2 sets hosts_file, which the record lines of "
             "ProxySyntax=hosts_file set themselves; remove it"),
            ("a template's always_direct",
             b"${recordliststr}\r\n  always_direct allow all\r\n",
             "./squid.conf.template line 2 sets always_direct, which the record lines of "
             "ProxySyntax=hosts_file set themselves; remove it"),
        ]
        for name, template, why in cases:
            with self.subTest(name):
                self.s.write("squid.conf.template", template)
                before = self.s.files()
                r = self.s.run("2", HOST)
                self.assertEqual([QUERY % ("'" + HOST + "'"), "Cannot Create File"],
                                 r.out_lines)
                self.assertEqual(["Write Failed: " + why], r.err_lines)
                self.assertEqual(before, self.s.files())
        # A template's own "never_direct allow all" agrees with the record
        # lines, and stays.
        self.s.write("squid.conf.template", b"${recordliststr}never_direct allow all\r\n")
        self.assert_ok(self.s.run("2", HOST))

    def test_a_folder_whose_name_would_change_the_line_is_refused(self):
        for folder in ("my proxy", "proxy#1", "${service_name}"):
            with self.subTest(folder):
                os.mkdir(self.s.path(folder))
                for name in ("db.cfg", "squid.conf.template"):
                    self.s.write(os.path.join(folder, name), self.s.read(name))
                self.s.write_deploy(dict(self.DEPLOY, ProxyFolder=self.s.path(folder)))
                r = self.s.run("2", HOST)
                self.assertEqual("Cannot Create File", r.out_lines[-1], r.err_lines)
                self.assertEqual(1, len(r.err_lines), r.err_lines)
                self.assertRegex(r.err_lines[0], r"^Write Failed: .*/domain\.hosts holds .*, "
                                 r"which the hosts_file line of squid\.conf cannot hold "
                                 r"\(ProxySyntax=hosts_file\)$")
                left = os.listdir(self.s.path(folder))
                self.assertEqual([], [n for n in left if n in THREE or n.startswith(".hostcfg-")])


@posix_only("the check and the reload are helper commands; diff is the reference")
class HostsFormChangeTest(HostsFormTestCase, CountingTestCase):
    def test_a_name_moved_between_exact_back_ends_changes_domain_hosts_alone(self):
        self.bindings(ROWS)
        self.assert_ok(self.s.run("2", HOST))
        self.assertEqual((1, 1), (self.runs("check"), self.runs("reload")))
        self.assert_ok(self.s.run("2", HOST))
        self.assertEqual((1, 1), (self.runs("check"), self.runs("reload")), "nothing changed")

        before = self.identity(THREE)
        old = self.outputs(THREE)
        # To a back end that has exact names already: the direct rule's
        # addresses stay the same.
        moved = [row if row[3] != "gamma.test" else (HOST, 1, "10.0.0.5", "gamma.test")
                 for row in ROWS]
        self.bindings(moved)
        r = self.s.run("--dry-run", "2", HOST)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(before, self.identity(THREE))
        expected = ((QUERY % ("'" + HOST + "'")) + "\nOK_2\n").encode()
        expected += diff_u(old["domain.hosts"], b"10.0.0.5 gamma.test shop.test\n"
                           b"10.0.0.7 beta.alpha.test\nfd00::9 v6.test\n", "domain.hosts")
        expected += b"Would change: domain.hosts\n"
        self.assertEqual(expected, r.stdout)

        self.assert_ok(self.s.run("2", HOST))
        self.assertEqual((3, 2), (self.runs("check"), self.runs("reload")))
        after = self.identity(THREE)
        self.assertNotEqual(before["domain.hosts"], after["domain.hosts"])
        self.assertEqual(before["squid.conf"], after["squid.conf"])
        self.assertEqual(before["domain.list"], after["domain.list"])
        self.assertIn(b"10.0.0.5 gamma.test shop.test\n", self.s.read("domain.hosts"))
        self.assertEqual([], [n for n in self.s.files() if n.startswith(".hostcfg-")])


class HostsFormRollBackTest(ReloadSafetyCase):
    VERIFY = True
    DEPLOY = {"OdbcDriver": "SQLite3", "ProxySyntax": "hosts_file"}

    def test_a_failed_verify_puts_all_three_back(self):
        self.bindings(ROWS)
        self.assert_ok(self.s.run("2", HOST))
        first = self.outputs(THREE)
        self.assertTrue(self.s.read(KEPT).startswith(b"hostcfg kept pair 2\n"))
        self.bindings(ROWS[:2] + [(HOST, 1, "10.0.0.9", "shop.test")] + ROWS[3:])
        self.steer("verify", once=1)
        r = self.s.run("2", HOST)
        self.assertEqual(3, r.returncode, r.stderr)
        self.assertRegex(r.err_lines[0], r"^Rolled Back: ")
        self.assertEqual(first, self.outputs(THREE))
        self.assertFalse(self.s.exists(PENDING))

    def test_a_squid_conf_put_back_comes_with_the_domain_hosts_it_was_written_with(self):
        # The hosts_file form without a verify; then a verify and the access
        # form, whose run keeps the pair in place (the hosts_file form's) and
        # fails; then back to the hosts_file form, whose run fails too.
        settings = dict(self.settings)
        del settings["ProxyVerify"]
        self.s.write_deploy(settings)
        self.bindings(ROWS)
        self.assert_ok(self.s.run("2", HOST))
        first = self.outputs(THREE)
        for form in ("cache_peer_access", "hosts_file"):
            with self.subTest(form):
                self.s.write_deploy(dict(self.settings, ProxySyntax=form))
                if form == "hosts_file":
                    self.bindings(ROWS[:2] + [(HOST, 1, "10.0.0.9", "shop.test")] + ROWS[3:])
                self.steer("verify", once=1)
                r = self.s.run("2", HOST)
                self.assertEqual(3, r.returncode, r.stderr)
                self.assertRegex(r.err_lines[0], r"^Rolled Back: ")
                self.assertEqual(first, self.outputs(THREE))

    def test_after_a_kill_at_any_point_the_next_run_can_put_all_three_back(self):
        # Whatever the kill left in place, the next run reloads, and its
        # failed verify puts back the three files verified before: never a
        # squid.conf beside another run's domain.hosts.
        changed = ROWS[:2] + [(HOST, 1, "10.0.0.9", "shop.test"),
                              (HOST, 1, "10.0.0.9", "new.test")] + ROWS[3:]
        for point, replaced in (("before-rename", ()), ("after-hosts-rename", THREE[:1]),
                                ("between-renames", THREE[:2]), ("before-reload", THREE)):
            with self.subTest(point):
                self.bindings(ROWS)
                self.assert_ok(self.s.run("2", HOST))
                good = self.outputs(THREE)
                reloads = self.runs("reload")
                self.bindings(changed)
                self.run_killed_at(point)
                self.assertTrue(self.s.exists(PENDING))
                self.assertEqual([n for n in THREE if n not in replaced],
                                 [n for n in THREE if self.s.read(n) == good[n]])
                self.steer("verify", once=1)
                r = self.s.run("2", HOST)
                self.assertEqual(3, r.returncode, r.stderr)
                self.assertRegex(r.err_lines[0], r"^Rolled Back: ")
                self.assertEqual(good, self.outputs(THREE))
                self.assertEqual(reloads + 2, self.runs("reload"))
                self.assertEqual([], [n for n in self.s.files() if n.startswith(".hostcfg-")])

    def test_a_run_killed_after_domain_hosts_leaves_the_next_run_reloading(self):
        self.bindings(ROWS)
        self.assert_ok(self.s.run("2", HOST))
        before = self.outputs(THREE)
        reloads = self.runs("reload")
        self.bindings(ROWS + [(HOST, 1, "10.0.0.9", "new.test")])
        self.run_killed_at("after-hosts-rename")
        self.assertTrue(self.s.exists(PENDING))
        self.assertNotEqual(before["domain.hosts"], self.s.read("domain.hosts"))
        self.assertEqual(before["squid.conf"], self.s.read("squid.conf"))
        self.assert_ok(self.s.run("2", HOST))
        self.assertEqual(reloads + 1, self.runs("reload"))
        self.assertFalse(self.s.exists(PENDING))
        self.assertIn(b"new.test", self.s.read("squid.conf"))


@posix_only("Squid and its check run on the proxy's POSIX host")
class HostsFormSquidTest(HostsFormTestCase):
    def test_squid_parses_the_form(self):
        if not os.path.exists(squid_harness.squid_binary()):
            self.skipTest("squid is not installed (./scripts/setup installs it)")
        self.s.write("squid.conf.template",
                     b"http_port 80 accel vhost\r\n${recordliststr}http_access allow all\r\n")
        self.s.write_deploy(dict(self.DEPLOY, ProxyCheck=squid_harness.squid_binary()))
        for name, rows in (("mixed", ROWS), ("exact names only", ROWS[2:3]),
                           ("a wildcard only", ROWS[:1])):
            with self.subTest(name):
                self.bindings(rows)
                r = self.s.run("2", HOST, timeout=300)
                self.assert_ok(r)
                self.assertFalse([l for l in r.err_lines if l.startswith("Check Failed")])
                status, output, bad = squid_harness.parse(self.s.path("squid.conf"))
                self.assertEqual(0, status, output)
                self.assertEqual([], bad, output)


if __name__ == "__main__":
    unittest.main()
