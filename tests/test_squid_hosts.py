"""The hosts_file form on a live Squid on loopback: the real executable
writes squid.conf, domain.list and domain.hosts, Squid starts on them, and
every bound Host reaches its own back end, directly by its name's entry in
domain.hosts or through the named peer of its wildcard; a reconfigure after
a change routes the changed names anew; an unbound Host, and a bound name on
another port, is forwarded nowhere (no back end sees it, Squid answers an
error); and a direct name whose entry Squid lacks goes nowhere either, even
where the DNS answers for it."""

import concurrent.futures
import os
import time
import unittest

import squid_harness
from squid_harness import BackEnd, Squid, SquidFolder
from test_proxy_config import HOST
from test_squid_proxy import SquidTestCase

OTHER_PORT = 8080


def setUpModule():
    if not os.path.exists(squid_harness.squid_binary()):
        raise unittest.SkipTest("squid is not installed (./scripts/setup installs it)")


class LiveHostsFormTest(SquidTestCase):
    def deploy(self, **settings):
        super().deploy(ProxySyntax="hosts_file", **settings)

    def setUp(self):
        super().setUp()
        self.addresses, self.back_ends = squid_harness.start_back_ends(self, "ABC")
        # Each back end also listens on the other port, where nothing may
        # ever be forwarded: a request that reached it would show there.
        for name, address in zip("ABC", self.addresses):
            label = name + ":%d" % OTHER_PORT
            self.back_ends[label] = BackEnd(address, OTHER_PORT, label)
            self.addCleanup(self.back_ends[label].stop)
        self.serve_live()
        self.deploy(ProxyCheck=squid_harness.squid_binary())

    def rows(self, without=(), extra=()):
        a, b, c = self.addresses
        rows = [(a, "*.alpha.test"), (a, "alpha.test"), (a, "x.gamma.test"),
                (b, "beta.test"), (b, "beta.alpha.test"), (b, "\u4e2d\u6587.test"), (b, ""),
                (c, "*.gamma.test"), (c, "beta.test"), (c, "delta.test"), (b, "*.shop.alpha.test")]
        rows = [r for r in rows if r not in without] + list(extra)
        return [(HOST, 1, addr, dom) for addr, dom in rows]

    def routes(self, squid, hosts):
        """Which back end answered each Host ("-" for none: then no back
        end saw the request and Squid answered an error)."""
        out = {}
        for host in hosts:
            for b in self.back_ends.values():
                b.hits.clear()
            status, body = squid.get(host)
            hit = [n for n, b in self.back_ends.items() if b.hits]
            out[host] = body if status == 200 and hit == [body] else "-"
            if status == 200:
                self.assertEqual([body], hit, host)
            else:
                self.assertEqual([], hit, host)
                self.assertGreaterEqual(status, 400, host)
        return out

    EXPECTED = {
        # Exact names, direct by domain.hosts.
        "beta.test": "B", "beta.alpha.test": "B", "xn--fiq228c.test": "B", "x.gamma.test": "A",
        "delta.test": "C",
        # Wildcards, through their back end's named peer; an exact name
        # below another back end's wildcard stays its own.
        "alpha.test": "A", "www.alpha.test": "A", "gamma.test": "C", "y.gamma.test": "C",
        "z.x.gamma.test": "C", "shop.alpha.test": "B", "www.shop.alpha.test": "B",
        # Nothing binds these: no back end, whatever lies below or above.
        "unbound.test": "-", "z.beta.test": "-", "test": "-",
        # A bound name on another port, or an address: never forwarded.
        "beta.test:%d" % OTHER_PORT: "-", "delta.test:%d" % OTHER_PORT: "-",
        "x.gamma.test:%d" % OTHER_PORT: "-",
    }

    def assert_forwarded(self, ways):
        """Squid's access.log says each Host of `ways` went as it says:
        direct to an address, or to a peer (by its address). Squid logs a request once
        it has finished with it, which can be after the client has its
        answer: the lines are waited for."""
        deadline = time.monotonic() + squid_harness.REQUEST_BOUND
        while True:
            with open(os.path.join(self.folder.path, "access.log")) as log:
                seen = {}
                for line in log:
                    fields = line.split()
                    if len(fields) > 8 and fields[6].startswith("http://"):
                        seen[fields[6][len("http://"):].rstrip("/")] = fields[8]
            got = {host: seen.get(host, "") for host in ways}
            if all(got.values()) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        for host, way in ways.items():
            self.assertTrue(got[host].endswith(way), "%s: %s" % (host, got[host]))

    def wait_for(self, squid, expected):
        deadline = time.monotonic() + squid_harness.START_BOUND
        while True:
            try:
                got = self.routes(squid, expected)
            except OSError:  # Squid is between configurations
                got = None
            if got == expected or time.monotonic() > deadline:
                return got
            time.sleep(0.5)

    def test_each_host_reaches_its_own_back_end_and_a_reconfigure_moves_it(self):
        a, b, c = self.addresses
        self.bindings(self.rows())
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
        self.assertEqual([], [l for l in r.err_lines if not l.startswith("Skipped Row")])
        hosts = self.s.read("domain.hosts").decode()
        self.assertIn("%s " % b, hosts)
        self.assertIn("hosts_file %s\r\n" % self.s.path("domain.hosts"),
                      self.s.read("squid.conf").decode())
        expected = dict(self.EXPECTED, **{a: "-", "%s:80" % c: "-"})
        squid = Squid(self.s.path("squid.conf"), self.folder.path, self.port)
        self.addCleanup(squid.stop)
        self.assertEqual(expected, self.routes(squid, expected))
        self.assert_forwarded({"beta.test": "HIER_DIRECT/" + b, "x.gamma.test": "HIER_DIRECT/" + a,
                               "www.alpha.test": "_PARENT/" + a,
                               "www.shop.alpha.test": "_PARENT/" + b})

        # beta.test moves to C, delta.test to A, new.test comes to B and
        # x.gamma.test goes (to C's wildcard); the tool checks the files
        # and reconfigures Squid, which reads domain.hosts again.
        self.fresh(self.rows(without=[(b, "beta.test"), (c, "delta.test"), (a, "x.gamma.test")],
                             extra=[(a, "delta.test"), (b, "new.test")]))
        binary = squid_harness.squid_binary()
        self.deploy(ProxyCheck=binary,
                    ProxyReload="%s -k reconfigure -f %s" % (binary, self.s.path("squid.conf")))
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
        self.assertFalse([l for l in r.err_lines if "Failed" in l], r.err_lines)
        moved = dict(expected, **{"beta.test": "C", "delta.test": "A", "new.test": "B",
                                  "x.gamma.test": "C", "new.test:%d" % OTHER_PORT: "-",
                                  # now C's wildcard's, through its peer on port 80
                                  "x.gamma.test:%d" % OTHER_PORT: "C"})
        self.assertEqual(moved, self.wait_for(squid, moved))


class LostHostsEntryTest(SquidTestCase):
    """A direct name whose entry Squid does not hold (domain.hosts
    unreadable by Squid's user, or a line of it gone, as when Squid skips an
    IPv6 line or cannot add a name) is resolved by the DNS; when that
    answers with an address no binding gives, here a server of its own on
    loopback, the request goes nowhere: that server sees nothing and the
    client gets an error. A name whose entry stays still goes direct to its
    back end."""

    def setUp(self):
        super().setUp()
        addresses = squid_harness.back_end_addresses(4)
        if addresses is None:
            self.skipTest("port 80 on loopback addresses needs root")
        self.a, self.b, stranger, resolver = addresses
        self.back_ends = {}
        for name, address in (("A", self.a), ("B", self.b), ("stranger", stranger)):
            self.back_ends[name] = BackEnd(address, 80, name)
            self.addCleanup(self.back_ends[name].stop)
        self.lost = ["lost.test", "also-lost.test"]
        self.dns = squid_harness.DnsResponder(
            resolver, {name: stranger for name in self.lost + ["kept.test", "unbound.test"]})
        self.addCleanup(self.dns.stop)
        self.resolver = resolver

    def run_squid(self, lose):
        """The tool's output for three names on two back ends, `lose`
        applied to domain.hosts: where each Host went ("A", "B", "stranger",
        or True for an error)."""
        folder = SquidFolder()
        self.addCleanup(folder.cleanup)
        os.chmod(self.s.dir, 0o755)
        port = squid_harness.free_port()
        self.s.write("squid.conf.template",
                     squid_harness.live_template(folder.path, port, nameserver=self.resolver))
        self.deploy(ProxySyntax="hosts_file", ProxyCheck=squid_harness.squid_binary())
        self.fresh([(HOST, 1, self.a, "kept.test")] +
                      [(HOST, 1, self.b, name) for name in self.lost])
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
        lose(self.s.path("domain.hosts"))
        squid = Squid(self.s.path("squid.conf"), folder.path, port)
        try:
            got = {}
            for host in ["kept.test", "unbound.test"] + self.lost:
                status, body = squid.get(host)
                got[host] = body if status == 200 else status >= 400
            return got
        finally:
            squid.stop()

    def test_a_name_without_its_entry_reaches_no_other_server(self):
        def without_b(path):
            with open(path) as f:
                kept = [line for line in f if not line.startswith(self.b + " ")]
            self.assertEqual(["%s kept.test\n" % self.a], kept)
            with open(path, "w") as f:
                f.write("".join(kept))

        def unreadable(path):
            os.chmod(path, 0o600)  # the tool's user's (root's), not Squid's

        cases = [("a line of domain.hosts gone", without_b, "A")]
        if os.geteuid() == 0:  # Squid reads the file as its own user
            cases.append(("domain.hosts unreadable by Squid", unreadable, True))
        for what, lose, kept in cases:
            with self.subTest(what):
                for b in self.back_ends.values():
                    b.hits.clear()
                self.dns.queries.clear()
                self.assertEqual({"kept.test": kept, "unbound.test": True, "lost.test": True,
                                  "also-lost.test": True}, self.run_squid(lose))
                self.assertEqual([], self.back_ends["stranger"].hits)
                self.assertEqual([], self.back_ends["B"].hits)
                # The lost names were asked of the DNS: the guard, not a
                # lookup that failed, kept them from the stranger.
                self.assertTrue(set(self.lost) <= set(self.dns.queries), self.dns.queries)


class HostsFileReadingTest(SquidTestCase):
    """How Squid reads a hosts file, which the routing model
    (testing/squid_access_model.h) reads the same way: pieces of at most
    1,023 bytes, '#' comments, a name only when white space follows it, a
    line with a bad address left out, the last entry of a name winning."""

    def test_squid_takes_the_names_the_model_takes(self):
        (x, y, z), _ = squid_harness.start_back_ends(self, "XYZ")
        folder = SquidFolder()
        self.addCleanup(folder.cleanup)
        hosts = os.path.join(folder.path, "hosts")
        long_line = x + " " * (1018 - len(x)) + "cut.test split.test\n"
        with open(hosts, "w", newline="") as f:
            f.write("# a comment\n%s a.test\tb.test  c.test\r\n%s d.test #e.test\n"
                    "%s f.test#g.test\nnot-an-address h.test i.test\n%s a.test\n%s%s last.test"
                    % (x, y, y, z, long_line, y))
        port = squid_harness.free_port()
        conf = os.path.join(folder.path, "squid.conf")
        with open(conf, "w") as f:
            f.write("\n".join(["http_port 127.0.0.1:%d accel vhost" % port, "hosts_file " + hosts,
                               "always_direct allow all", "http_access allow all"]
                              + squid_harness.live_settings(folder.path)) + "\n")
        squid = Squid(conf, folder.path, port)
        self.addCleanup(squid.stop)
        expected = {"a.test": "Z", "b.test": "X", "c.test": "X", "d.test": "Y", "e.test": "-",
                    "f.test": "-", "g.test": "-", "h.test": "-", "i.test": "-", "cut.test": "-",
                    "split.test": "-", "last.test": "-"}
        # A name the file does not give waits for the resolver, which does
        # not answer: all at once.
        with concurrent.futures.ThreadPoolExecutor(len(expected)) as pool:
            answers = dict(zip(expected, pool.map(squid.get, expected)))
        got = {host: body if status == 200 else "-" for host, (status, body) in answers.items()}
        self.assertEqual(expected, got)


if __name__ == "__main__":
    unittest.main()
