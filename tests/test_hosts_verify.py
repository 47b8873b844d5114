"""The packaged verify (packaging/verify-squid) on a live Squid that runs the
hosts_file form: a reconfigure after which Squid could not read domain.hosts
has not loaded the outputs (every exact name is then left to the DNS), so the
verify fails it, and the run puts the last good pair back and says so."""

import os
import re
import time
import unittest

import squid_harness
from squid_harness import Squid
from test_proxy_config import HOST
from test_squid_proxy import SquidTestCase

VERIFY = os.path.join(squid_harness.SOURCE_DIR, "packaging", "verify-squid")


def setUpModule():
    if not os.path.exists(squid_harness.squid_binary()):
        raise unittest.SkipTest("squid is not installed (./scripts/setup installs it)")


class HostsFileVerifyTest(SquidTestCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("a domain.hosts that Squid's user cannot read needs Squid run as root")
        self.addresses, _ = squid_harness.start_back_ends(self, "AB")
        self.serve_live()

    def deploy_live(self, **settings):
        binary = squid_harness.squid_binary()
        self.deploy(ProxySyntax="hosts_file", ProxyCheck=binary, ExitStatus="detailed",
                    **settings)

    def answer(self, squid, host):
        status, body = squid.get(host)
        return body if status == 200 else "-"

    def test_a_domain_hosts_squid_cannot_read_fails_the_verify(self):
        a, b = self.addresses
        self.bindings([(HOST, 1, a, "one.test"), (HOST, 1, b, "two.test")])
        self.deploy_live()
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual("OK_2", r.out_lines[-1], r.err_lines)
        squid = Squid(self.s.path("squid.conf"), self.folder.path, self.port)
        self.addCleanup(squid.stop)
        self.assertEqual(["A", "B"], [self.answer(squid, h) for h in ("one.test", "two.test")])

        binary = squid_harness.squid_binary()
        self.deploy_live(
            ProxyReload="%s -k reconfigure -f %s" % (binary, self.s.path("squid.conf")),
            ProxyVerify="%s -p %s -l %s -w 30" % (VERIFY, os.path.join(self.folder.path,
                                                                      "squid.pid"),
                                                  os.path.join(self.folder.path, "cache.log")))
        # Squid's own stamps are to the second: the verify reads the lines
        # of the reload's second on.
        time.sleep(1.1)
        # A domain.hosts that only its owner, root, may read (a first run
        # under umask 077, an operator's chmod): the next change keeps its
        # mode, and Squid, which has left root when it reads it, cannot.
        os.chmod(self.s.path("domain.hosts"), 0o600)
        good = self.s.read("domain.hosts")
        self.fresh([(HOST, 1, a, "one.test"), (HOST, 1, b, "two.test"),
                    (HOST, 1, b, "three.test")])
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual(3, r.returncode, r.stdout)
        self.assertRegex(r.err_lines[0], r"^Rolled Back: .*squid refused the reload: "
                         r"parseEtcHosts: '?%s'? ?: \(13\) Permission denied; "
                         % re.escape(self.s.path("domain.hosts")))
        # The pair verified before is back in place.
        self.assertEqual(good, self.s.read("domain.hosts"))
        self.assertNotIn(b"three.test", self.s.read("squid.conf"))


if __name__ == "__main__":
    unittest.main()
