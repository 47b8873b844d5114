"""The generated proxy configuration against the real Squid: its parse
check on every generated file of the value tables, the tool's ProxyCheck
refusing what Squid would drop, and live routing (and a reload) through a
Squid on loopback."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import squid_harness
from harness import BURST_SLOT, RUN_LOCK, posix_only
from squid_harness import Squid, SquidFolder
from test_proxy_access import PEER_CASES, VALUE_CASES, GOOD_ROW, AccessSyntaxTestCase
from test_proxy_config import HOST, QUERY, WORKED_EXAMPLE

NOBODY = 65534

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def setUpModule():
    if not os.path.exists(squid_harness.squid_binary()):
        raise unittest.SkipTest("squid is not installed (./scripts/setup installs it)")


def squid_says(files):
    """The first line that this Squid refuses in `files` (name -> bytes,
    squid.conf among them), parsed as ./squid.conf in a folder of their own,
    without its time stamp: "" where it refuses none. Releases word the
    same fault differently; the tool must pass on this release's words."""
    folder = tempfile.mkdtemp(prefix="hostcfg-squid-says-")
    try:
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        status, output, bad = squid_harness.parse("./squid.conf", cwd=folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if status != 0 and not bad:
        raise AssertionError("squid -k parse exited %d with no refusal: %s" % (status, output))
    return squid_harness.without_stamp(bad[0]) if bad else ""


@posix_only("Squid and its check run on the proxy's POSIX host")
class SquidTestCase(AccessSyntaxTestCase):
    def deploy(self, **settings):
        values = {"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access"}
        values.update(settings)
        self.s.write_deploy(values)

    def serve_live(self):
        """A folder for a live Squid's own files, a free port, and the
        template that serves on it: every request let in, so that only the
        records decide where one goes."""
        self.folder = SquidFolder()
        self.addCleanup(self.folder.cleanup)
        os.chmod(self.s.dir, 0o755)  # Squid reads its files after it drops to its user
        self.port = squid_harness.free_port()
        self.s.write("squid.conf.template",
                     squid_harness.live_template(self.folder.path, self.port))

    def assert_names_the_output(self, line):
        """A file that a refusal names is the output as the run's folder
        holds it, never the staged file or the check's copy of it."""
        self.assertNotIn("/dev/fd/", line)
        for name in re.findall(r"[^\s'\"(,:]*squid\.conf", line):
            self.assertEqual("./squid.conf", name, line)


class GeneratedFilesParseTest(SquidTestCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(FIXTURES, "squid.conf.template"), "rb") as f:
            self.s.write("squid.conf.template", f.read())
        self.deploy(ProxyCheck=squid_harness.squid_binary())

    def test_every_generated_file_parses_cleanly(self):
        runs = [("worked example, mode 2", WORKED_EXAMPLE, ("2", HOST)),
                ("worked example, mode 3", WORKED_EXAMPLE, ("3", HOST, "10.9.9.9"))]
        runs += [(name, [(HOST, 1, a, d), GOOD_ROW], ("2", HOST))
                 for name, (a, d), _, _ in VALUE_CASES]
        runs += [(name, rows, ("2", HOST)) for name, rows, _, _, _ in PEER_CASES]
        # The historical lines are the form for releases before 4.
        syntaxes = ["cache_peer_access"]
        if squid_harness.squid_version() < (4, 0):
            syntaxes.append("cache_peer_domain")
        for (name, rows, args), syntax in [(run, s) for s in syntaxes for run in runs]:
            with self.subTest(name, ProxySyntax=syntax):
                self.deploy(ProxySyntax=syntax, ProxyCheck=squid_harness.squid_binary())
                self.fresh(rows)
                r = self.s.run(*args, timeout=300)
                self.assertEqual("OK_" + args[0], r.out_lines[-1], r.err_lines)
                self.assertFalse([l for l in r.err_lines if l.startswith("Check Failed")])
                status, output, bad = squid_harness.parse(self.s.path("squid.conf"))
                self.assertEqual(0, status, output)
                self.assertEqual([], bad, output)


class ProxyCheckTest(SquidTestCase):
    OLD_SQUID = b"old squid.conf\r\n"
    OLD_DOMAINS = b"old.test\r\n"
    HEAD = b"http_port 80 accel vhost\r\n"
    # (name, ProxySyntax, template, what the refusal is about, whether this
    # release refuses it). Squid 3.5 still takes cache_peer_domain, and
    # names a peer that no cache_peer declares.
    CASES = [
        ("an obsolete directive in the template", "cache_peer_access",
         HEAD + b"cache_peer_domain 10.0.0.1 x.test\r\n${recordliststr}",
         r"cache_peer_domain|No cache_peer '10\.0\.0\.1'", lambda version: True),
        ("an unknown directive in the template", "cache_peer_access",
         HEAD + b"${recordliststr}bogus_directive on\r\n", "bogus_directive",
         lambda version: True),
        ("the historical lines", "cache_peer_domain", HEAD + b"${recordliststr}",
         "cache_peer_domain", lambda version: version >= (4, 0)),
    ]

    def test_refused_files_leave_the_old_outputs(self):
        self.bindings(WORKED_EXAMPLE[:3])
        for name, syntax, template, about, refused in self.CASES:
            with self.subTest(name):
                # What this Squid says of the file the run would write.
                self.s.write("squid.conf.template", template)
                self.deploy(ProxySyntax=syntax)
                r = self.s.run("2", HOST)
                self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
                new_pair = (self.s.read("squid.conf"), self.s.read("domain.list"))
                words = squid_says({"squid.conf": new_pair[0]})

                self.s.write("squid.conf", self.OLD_SQUID)
                self.s.write("domain.list", self.OLD_DOMAINS)
                before = self.s.files()
                self.deploy(ProxySyntax=syntax, ProxyCheck=squid_harness.squid_binary(),
                            ProxyReload="/bin/touch reloaded")
                r = self.s.run("2", HOST, timeout=300)
                if not refused(squid_harness.squid_version()):
                    self.assertEqual("", words)
                    self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
                    self.assertEqual(new_pair, (self.s.read("squid.conf"),
                                                self.s.read("domain.list")))
                    continue
                self.assertRegex(words, about)
                self.assertEqual([QUERY % ("'" + HOST + "'")], r.out_lines)  # no result word
                self.assertEqual("Check Failed: " + words, r.err_lines[-1])
                self.assert_names_the_output(r.err_lines[-1])
                self.assertEqual(self.OLD_SQUID, self.s.read("squid.conf"))
                self.assertEqual(self.OLD_DOMAINS, self.s.read("domain.list"))
                self.assertEqual(before, self.s.files())  # nothing staged is left, no reload

    def test_a_check_that_cannot_run_refuses(self):
        self.bindings(WORKED_EXAMPLE[:1])
        self.s.write("squid.conf", self.OLD_SQUID)
        self.deploy(ProxyCheck="/nonexistent/squid")
        r = self.s.run("2", HOST)
        self.assertEqual(["Check Failed: cannot run /nonexistent/squid -k parse: "
                          "No such file or directory"], r.err_lines)
        self.assertEqual(self.OLD_SQUID, self.s.read("squid.conf"))


class DomainListByPathTest(SquidTestCase):
    """A template that loads domain.list by its path: the check reads the
    staged domain.list there, as Squid will once both files are in place."""

    ROWS = [(HOST, 1, "10.0.0.5", "*.alpha.test"), (HOST, 1, "10.0.0.7", "beta.test")]
    # Squid refuses this list (a name beside its own wildcard): as FATAL
    # before 7.x, as a warning that it ignores the name from 7.x on.
    REFUSED_LIST = b"www.old.test\r\n.old.test\r\n"

    def setUp(self):
        super().setUp()
        self.deploy(ProxyCheck=squid_harness.squid_binary())

    def spellings(self):
        return [("absolute", self.s.path("domain.list")), ("relative", "domain.list"),
                ("dotted", "./domain.list"), ("through the folder", "../%s/domain.list"
                                                % os.path.basename(self.s.dir))]

    def test_a_first_run_and_a_refused_old_list_pass_with_the_new_pair(self):
        self.bindings(self.ROWS)
        for name, written in self.spellings():
            with self.subTest(name):
                for leftover in ("squid.conf", "domain.list"):
                    if self.s.exists(leftover):
                        os.remove(self.s.path(leftover))
                self.s.write("squid.conf.template", squid_harness.serving_template(written))
                r = self.s.run("2", HOST, timeout=300)
                self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
                self.assertEqual([], r.err_lines)
                new_list = self.s.read("domain.list")
                self.assertEqual(b".alpha.test\r\nbeta.test\r\n", new_list)

                self.s.write("domain.list", self.REFUSED_LIST)
                status, output, bad = squid_harness.parse("squid.conf", cwd=self.s.dir)
                self.assertNotEqual([], bad, "the old list is one Squid refuses: " + output)
                r = self.s.run("2", HOST, timeout=300)
                self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
                self.assertEqual(new_list, self.s.read("domain.list"))
                status, output, bad = squid_harness.parse("squid.conf", cwd=self.s.dir)
                self.assertEqual((0, []), (status, bad), output)
                self.assertEqual([], [n for n in os.listdir(self.s.dir) if n.startswith(".")
                                      and n not in (RUN_LOCK, BURST_SLOT)])

    def test_a_refused_new_list_is_named_as_the_template_writes_it(self):
        # No binding at all: the new domain.list is empty, which Squid
        # reports as an empty ACL; the old pair stays.
        self.bindings([])
        written = self.s.path("domain.list")
        template = squid_harness.serving_template(written)
        self.s.write("squid.conf.template", template)
        acl = [l for l in template.splitlines() if l.startswith("acl served ")]
        self.s.write("squid.conf", b"old squid.conf\r\n")
        self.s.write("domain.list", b"old.test\r\n")
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual([QUERY % ("'" + HOST + "'")], r.out_lines)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        # "Warning: empty ACL" before 6.x, "WARNING: empty ACL" after.
        verdict, _, line = r.err_lines[0].partition(": acl ")
        self.assertEqual("check failed: warning: empty acl", verdict.lower(), r.err_lines)
        self.assertEqual([line], [a[len("acl "):] for a in acl])
        self.assertEqual(b"old squid.conf\r\n", self.s.read("squid.conf"))
        self.assertEqual(b"old.test\r\n", self.s.read("domain.list"))


class InPlaceCheckTest(SquidTestCase):
    """A folder where the tool may write its outputs but make no file: both
    are written in place, and the check's copies of them are files in memory
    that Squid is handed; nothing is left anywhere, the temporary folder
    included."""

    def test_the_check_reads_the_held_pair_and_leaves_no_file(self):
        if os.geteuid() != 0:
            self.skipTest("the run is made another user's, which needs root")
        self.bindings([(HOST, 1, "10.0.0.5", "*.alpha.test")])
        self.deploy(ProxyCheck=squid_harness.squid_binary())
        # The old domain.list is one Squid refuses: only the held new one passes.
        for name, old in (("squid.conf", b"old\r\n"),
                          ("domain.list", DomainListByPathTest.REFUSED_LIST)):
            self.s.write(name, old)
            os.chmod(self.s.path(name), 0o666)
        os.chmod(self.s.dir, 0o755)  # readable, but no new file for the run's user
        tmp_before = set(os.listdir(tempfile.gettempdir()))
        template = squid_harness.serving_template("domain.list").encode()
        for name, extra in (("a good pair", b""), ("a refused template", b"bogus_directive on\n")):
            with self.subTest(name):
                self.s.write("squid.conf.template", template + extra)
                # The good pair's squid.conf and the extra line are what
                # the refused run would write; this Squid's words for it:
                refusal = extra and squid_says({
                    "squid.conf": self.s.read("squid.conf") + extra,
                    "domain.list": self.s.read("domain.list")})
                before = self.s.files()
                proc = subprocess.run([self.s.exe, "2", HOST], cwd=self.s.dir, user=NOBODY,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, timeout=300)
                err = proc.stderr.decode().splitlines()
                if not extra:
                    self.assertTrue(proc.stdout.endswith(b"OK_2\n"), err)
                    self.assertEqual([], err)
                    self.assertEqual(b".alpha.test\r\n", self.s.read("domain.list"))
                else:
                    self.assertIn("bogus_directive", refusal)
                    self.assertEqual(["Check Failed: " + refusal], err)
                    self.assert_names_the_output(err[0])
                    self.assertFalse(proc.stdout.endswith(b"OK_2\n"))
                self.assertEqual(before, self.s.files())
        # The check's copy once went to the temporary folder as hostcfg-check.*.
        self.assertEqual(set(), {n for n in set(os.listdir(tempfile.gettempdir())) - tmp_before
                                 if n.startswith("hostcfg-check")})


class LiveRoutingTest(SquidTestCase):
    """Each Host reaches the back end of its binding, and only that one."""

    def setUp(self):
        super().setUp()
        self.addresses, self.back_ends = squid_harness.start_back_ends(self, "ABC")
        self.serve_live()

    def rows(self, without=()):
        a, b, c = self.addresses
        rows = [(a, "*.alpha.test"), (a, "alpha.test"), (a, "x.gamma.test"),
                (b, "beta.test"), (b, "beta.alpha.test"), (b, ""),
                (c, "*.gamma.test"), (c, "beta.test"), (c, "delta.test")]
        return [(HOST, 1, addr, dom) for addr, dom in rows if (addr, dom) not in without]

    def routes(self, squid, hosts):
        """Which back end answered each Host ("-" for none)."""
        out = {}
        for host in hosts:
            for b in self.back_ends.values():
                b.hits.clear()
            status, body = squid.get(host)
            hit = [n for n, b in self.back_ends.items() if b.hits]
            out[host] = body if status == 200 and hit == [body] else "-"
            if status != 200:
                self.assertEqual([], hit, host)
        return out

    EXPECTED = {"alpha.test": "A", "www.alpha.test": "A", "beta.alpha.test": "B",
                "x.gamma.test": "A", "beta.test": "B", "gamma.test": "C",
                "y.gamma.test": "C", "delta.test": "C", "unbound.test": "-"}

    def test_each_host_reaches_its_own_back_end_and_a_reload_moves_it(self):
        self.bindings(self.rows())
        r = self.s.run("2", HOST)
        self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
        squid = Squid(self.s.path("squid.conf"), self.folder.path, self.port)
        self.addCleanup(squid.stop)
        self.assertEqual(self.EXPECTED, self.routes(squid, self.EXPECTED))

        # beta.test moves to C; the tool checks the file and reloads Squid.
        self.fresh(self.rows(without=[(self.addresses[1], "beta.test")]))
        binary = squid_harness.squid_binary()
        self.deploy(ProxyCheck=binary,
                    ProxyReload="%s -k reconfigure -f %s" % (binary, self.s.path("squid.conf")))
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
        self.assertFalse([l for l in r.err_lines if "Failed" in l], r.err_lines)
        deadline = time.monotonic() + squid_harness.START_BOUND
        expected = dict(self.EXPECTED, **{"beta.test": "C"})
        while True:
            try:
                got = self.routes(squid, expected)
            except OSError:  # Squid is between configurations
                got = None
            if got == expected or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(expected, got)


class LiveServingTemplateTest(SquidTestCase):
    """The packaged serving template on a live Squid: a bound Host reaches
    its back end, and an unbound one is refused without a connection
    anywhere, even when it names an address where a server listens, or an
    address whose name (its reverse record, here from Squid's hosts file)
    is a bound one."""

    def test_only_bound_hosts_are_served(self):
        (bound, unbound), back_ends = squid_harness.start_back_ends(self, "AX")
        back_end, bystander = back_ends["A"], back_ends["X"]
        folder = SquidFolder()
        self.addCleanup(folder.cleanup)
        os.chmod(self.s.dir, 0o755)
        hosts = os.path.join(folder.path, "hosts")
        with open(hosts, "w") as f:
            f.write("%s beta.test\n%s alpha.test\n" % (unbound, bound))
        port = squid_harness.free_port()
        self.s.write("squid.conf.template", squid_harness.live_serving_template(
            folder.path, port, self.s.path("domain.list")) + "hosts_file %s\n" % hosts)
        self.bindings([(HOST, 1, bound, "*.alpha.test"), (HOST, 1, bound, "beta.test")])
        self.deploy(ProxyCheck=squid_harness.squid_binary())
        r = self.s.run("2", HOST, timeout=300)  # a first run: no domain.list yet
        self.assertEqual(["OK_2"], r.out_lines[-1:], r.err_lines)
        self.assertEqual([], r.err_lines)
        squid = Squid(self.s.path("squid.conf"), folder.path, port)
        self.addCleanup(squid.stop)
        for host in ("www.alpha.test", "alpha.test", "beta.test"):
            self.assertEqual((200, "A"), squid.get(host), host)
        served = list(back_end.hits)
        refused = ["unbound.test", "www.beta.test", unbound, "%s:80" % unbound, bound]
        for host in refused:
            status, _ = squid.get(host)
            self.assertEqual(403, status, host)
        self.assertEqual(served, back_end.hits, "no unbound Host reached the bound back end")
        self.assertEqual([], bystander.hits, "no connection to an unbound Host")
        # Squid logs a request once it has finished with it, which can be
        # after the client has its answer: wait for the refused ones.
        deadline = time.monotonic() + squid_harness.REQUEST_BOUND
        while True:
            with open(os.path.join(folder.path, "access.log")) as log:
                denied = [line for line in log if "TCP_DENIED/403" in line]
            if len(denied) >= len(refused) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(len(refused), len(denied))
        self.assertFalse([line for line in denied if "HIER_NONE" not in line],
                         "a refused request went to no peer and no origin")


if __name__ == "__main__":
    unittest.main()
