"""A merged burst on a live Squid on loopback: the real check (Squid's parse,
held until the test lets it go) and the real reload. Twenty triggers, each
right after its own change, cost two reloads, and Squid then serves every
new name."""

import os
import time
import unittest

import squid_harness
import test_burst
from squid_harness import BackEnd, Squid, SquidFolder
from test_runs import HOST_A

# Waits until the test lets it go, then hands the check to Squid.
CHECK = ("#!/bin/sh\n"
         "echo $$ >> checks.log\n"
         "while [ ! -e release ]; do sleep 0.02; done\n"
         "exec %s \"$@\"\n")
RELOAD = ("#!/bin/sh\n"
          "echo $$ >> reloads.log\n"
          "exec %s -k reconfigure -f %s\n")
SIZE = 20


def setUpModule():
    if not os.path.exists(squid_harness.squid_binary()):
        raise unittest.SkipTest("squid is not installed (./scripts/setup installs it)")


class LiveBurstTest(test_burst.BurstTestCase):
    def setUp(self):
        super().setUp()
        addresses = squid_harness.back_end_addresses(1)
        if addresses is None:
            self.skipTest("port 80 on loopback addresses needs root")
        self.peer = addresses[0]
        self.back_end = BackEnd(addresses[0], 80, "A")
        self.addCleanup(self.back_end.stop)
        self.folder = SquidFolder()
        self.addCleanup(self.folder.cleanup)
        os.chmod(self.s.dir, 0o755)  # Squid reads squid.conf after it drops to its user
        self.port = squid_harness.free_port()
        self.s.write("squid.conf.template", squid_harness.live_template(
            self.folder.path, self.port, served=self.s.path("domain.list")))
        binary = squid_harness.squid_binary()
        self.s.write("check", CHECK % binary)
        self.s.write("reload", RELOAD % (binary, self.s.path("squid.conf")))
        self.deploy(ProxySyntax="cache_peer_access")

    def served(self, squid, names):
        """The names Squid sends to the back end now."""
        out = set()
        for name in names:
            try:
                status, body = squid.get(name)
            except OSError:  # Squid is between configurations
                continue
            if status == 200 and body == "A":
                out.add(name)
        return out

    def test_a_burst_costs_two_reloads_and_squid_serves_every_change(self):
        # A first run alone, with nothing to reload yet, puts a configuration
        # in place for Squid to start on.
        self.deploy(ProxySyntax="cache_peer_access", ProxyReload="")
        self.s.write("release", "")
        first = self.change_and_trigger(0)
        self.assertEqual(0, self.finish([first])[0][1])
        squid = Squid(self.s.path("squid.conf"), self.folder.path, self.port)
        self.addCleanup(squid.stop)
        self.deploy(ProxySyntax="cache_peer_access")
        os.remove(self.s.path("release"))
        os.remove(self.s.path("checks.log"))

        runs = [self.change_and_trigger(1)]
        self.wait_for("the first check", lambda: self.count("checks.log") == 1)
        check_began = time.monotonic()
        runs.append(self.trigger_the_waiting_run(2))
        runs += [self.change_and_trigger(i) for i in range(3, SIZE)]
        self.wait_for("the merged runs", lambda: self.slot_joins() == SIZE - 3)
        time.sleep(max(0.0, check_began + float(self.RUN_LOCK_WAIT) + 0.5 - time.monotonic()))
        self.s.write("release", "")
        results = self.finish(runs)
        self.assertEqual([0] * (SIZE - 1), [r[1] for r in results], results[:2])
        self.assertEqual(2, self.count("reloads.log"))
        names = {"d%d.test" % i for i in range(SIZE)}
        self.assertEqual(names, self.domains())
        deadline = time.monotonic() + squid_harness.START_BOUND
        while self.served(squid, names) != names and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(names, self.served(squid, names))
        self.assertEqual(set(), self.served(squid, {"unbound.test"}))


if __name__ == "__main__":
    unittest.main()
