"""A bound name that is an IPv4 address, on a live Squid on loopback: the
access form sends a Host of that name to its binding's back end, and so must
the hosts_file form. Squid does not look an address up in its hosts_file: a
direct request for it goes to the address itself, which may be another
tenant's back end (or any host the proxy reaches)."""

import os
import unittest

import squid_harness
from squid_harness import Squid, SquidFolder
from test_proxy_config import HOST
from test_squid_proxy import SquidTestCase


def setUpModule():
    if not os.path.exists(squid_harness.squid_binary()):
        raise unittest.SkipTest("squid is not installed (./scripts/setup installs it)")


class AddressNameTest(SquidTestCase):
    def answers(self, syntax):
        a, b = self.addresses
        folder = SquidFolder()
        self.addCleanup(folder.cleanup)
        port = squid_harness.free_port()
        self.s.write("squid.conf.template", squid_harness.live_template(folder.path, port))
        self.deploy(ProxySyntax=syntax, ProxyCheck=squid_harness.squid_binary())
        # B's own address is bound as a name of A's.
        self.fresh([(HOST, 1, a, "a.test"), (HOST, 1, a, b), (HOST, 1, b, "b.test")])
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
        squid = Squid(self.s.path("squid.conf"), folder.path, port)
        try:
            got = {}
            for host in ("a.test", b, "b.test"):
                status, body = squid.get(host)
                got[host] = body if status == 200 else "-"
            return got
        finally:
            squid.stop()

    def setUp(self):
        super().setUp()
        self.addresses, _ = squid_harness.start_back_ends(self, "AB")
        os.chmod(self.s.dir, 0o755)  # Squid reads its files after it drops to its user

    def test_the_access_form_sends_an_address_name_to_its_binding(self):
        self.assertEqual({"a.test": "A", self.addresses[1]: "A", "b.test": "B"},
                         self.answers("cache_peer_access"))

    # Were the name in the direct ACL and domain.hosts, Squid would connect
    # to the address the name spells (B): it goes through A's named peer.
    def test_the_hosts_file_form_sends_an_address_name_to_its_binding(self):
        self.assertEqual({"a.test": "A", self.addresses[1]: "A", "b.test": "B"},
                         self.answers("hosts_file"))


if __name__ == "__main__":
    unittest.main()
