"""What Squid loads, against the real Squid: the check of the whole
configuration (ProxyCheckConfig) in the Debian layout, where the tool writes
a fragment that the main squid.conf includes, and the rollback of a reload
that kills a running Squid (ProxyVerify with the packaged verify script)."""

import os
import shutil
import threading
import unittest

import squid_harness
from harness import BURST_SLOT, RUN_LOCK, SOURCE_DIR, Scratch, posix_only
from squid_harness import BackEnd, Squid, SquidFolder
from test_exit_status import HOST, db_cfg
from test_proxy_config import SCHEMA, inserts

DEBIAN_CONF = "/etc/squid/squid.conf"
VERIFY = os.path.join(SOURCE_DIR, "packaging", "verify-squid")
PENDING = ".hostcfg.reload-pending"


def setUpModule():
    if not os.path.exists(squid_harness.squid_binary()):
        raise unittest.SkipTest("squid is not installed (./scripts/setup installs it)")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def rows(*pairs):
    return [(HOST, 1, address, domain) for address, domain in pairs]


@posix_only("Squid and its check run on the proxy's POSIX host")
class LayoutCase(unittest.TestCase):
    """A scratch folder with conf.d/ as ProxyFolder, the tool run from the
    scratch folder itself (another folder than its outputs')."""

    def setUp(self):
        self.s = Scratch()
        self.addCleanup(self.s.cleanup)
        self.conf_d = self.s.path("conf.d")
        os.mkdir(self.conf_d)
        self.db = os.path.join(self.conf_d, "bindings.db")
        with open(os.path.join(self.conf_d, "db.cfg"), "w") as f:
            f.write(db_cfg(self.db))
        self.main = self.s.path("squid-main.conf")

    def deploy(self, **settings):
        values = {"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access",
                  "ProxyFolder": self.conf_d, "ProxyCheck": squid_harness.squid_binary(),
                  "ProxyCheckConfig": self.main, "ExitStatus": "detailed"}
        values.update(settings)
        self.s.write_deploy({k: v for k, v in values.items() if v is not None})

    def bindings(self, bound):
        if os.path.exists(self.db):
            os.remove(self.db)
        self.s.sqlite(os.path.join("conf.d", "bindings.db"), SCHEMA + inserts(bound))

    def template(self, *extra):
        """The packaged serving template, loading this folder's domain.list,
        with `extra` lines after it."""
        text = squid_harness.serving_template(os.path.join(self.conf_d, "domain.list"))
        with open(os.path.join(self.conf_d, "squid.conf.template"), "w") as f:
            f.write(text + "".join(line + "\n" for line in extra))

    def write_main(self, text):
        with open(self.main, "w") as f:
            f.write(text)

    def outputs(self):
        found = {}
        for name in ("squid.conf", "domain.list"):
            path = os.path.join(self.conf_d, name)
            found[name] = None
            if os.path.exists(path):
                with open(path, "rb") as f:
                    found[name] = f.read()
        return found

    def assert_written(self, r):
        self.assertEqual((0, "OK_2"), (r.returncode, r.out_lines[-1]), r.stderr)

    def assert_refused(self, r, before, *words):
        self.assertEqual(2, r.returncode, r.stderr)
        self.assertNotIn("OK_2", r.out_lines)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        self.assertTrue(r.err_lines[0].startswith("Check Failed: "), r.err_lines)
        for word in words:
            self.assertIn(word, r.err_lines[0])
        # The copies the check read are named as the operator knows them.
        self.assertNotRegex(r.err_lines[0], r"\.hostcfg-(squid\.conf|domain\.list)\.")
        self.assertEqual(before, self.outputs())

    def assert_only_own_files(self):
        self.assertEqual(["bindings.db", "db.cfg", "domain.list", "squid.conf",
                          "squid.conf.template"],
                         sorted(n for n in os.listdir(self.conf_d)
                                if n not in (RUN_LOCK, BURST_SLOT)))


class WholeConfigCheckTest(LayoutCase):
    MAIN = ("http_port 127.0.0.1:3128\n"
            "acl localnet src 10.0.0.0/8\n"
            "acl Safe_ports port 80\n"
            "http_access deny !Safe_ports\n"
            "include %s/*.conf\n"
            "http_access deny all\n")

    def setUp(self):
        super().setUp()
        self.write_main(self.MAIN % self.conf_d)
        self.deploy()
        self.template()
        self.bindings(rows(("10.0.0.5", "alpha.test")))
        self.assert_written(self.s.run("2", HOST))
        self.good = self.outputs()
        self.bindings(rows(("10.0.0.5", "alpha.test"), ("10.0.0.7", "beta.test")))

    def test_a_peer_name_of_the_main_file_is_refused(self):
        self.write_main(self.MAIN % self.conf_d +
                        "cache_peer 10.0.0.9 parent 80 0 originserver name=hc_10_0_0_7\n")
        self.assert_refused(self.s.run("2", HOST), self.good, "hc_10_0_0_7")

    def test_an_acl_of_the_main_file_is_refused(self):
        self.template("acl localnet dstdomain .intranet.test")
        self.assert_refused(self.s.run("2", HOST), self.good, "localnet")

    def test_the_main_files_acls_may_be_used(self):
        self.template("http_access deny !Safe_ports")
        self.assert_written(self.s.run("2", HOST))
        self.assertIn(b"beta.test", self.outputs()["domain.list"])
        self.assert_only_own_files()
        # The fragment alone, as the check read it before, fails on the ACL
        # it does not define.
        self.deploy(ProxyCheckConfig=None)
        self.bindings(rows(("10.0.0.5", "alpha.test")))
        r = self.s.run("2", HOST)
        self.assertEqual(2, r.returncode, r.stderr)
        self.assertIn("Safe_ports", r.stderr.decode())

    def test_a_configuration_that_never_loads_the_output_is_refused(self):
        self.write_main("http_port 127.0.0.1:3128\nhttp_access deny all\n")
        self.assert_refused(self.s.run("2", HOST), self.good,
                            "%s does not include squid.conf" % self.main)

    def test_the_main_file_and_what_it_includes_are_left_as_they_were(self):
        other = os.path.join(self.conf_d, "other.conf")
        with open(other, "w") as f:
            f.write("acl other_sites dstdomain .other.test\n")
        before = (read(self.main), read(other))
        self.template("http_access deny other_sites")
        self.assert_written(self.s.run("2", HOST))
        self.assertEqual(before, (read(self.main), read(other)))
        os.remove(other)
        self.assert_only_own_files()


@unittest.skipUnless(os.path.exists(DEBIAN_CONF), "Debian's squid.conf is not installed")
class DebianConfigTest(LayoutCase):
    def test_debians_squid_conf_with_the_packaged_template_passes_every_run(self):
        # Debian's own file, its include pointed at this folder (the copy of
        # a squid.conf in the scratch folder; /etc is never touched).
        with open(DEBIAN_CONF) as f:
            debian = f.read()
        self.assertIn("include /etc/squid/conf.d/*.conf", debian)
        self.write_main(debian.replace("/etc/squid/conf.d/", self.conf_d + "/"))
        self.deploy()
        self.template()
        self.bindings(rows(("10.0.0.5", "alpha.test")))
        self.assert_written(self.s.run("2", HOST))  # the first run: no squid.conf in conf.d yet
        self.bindings(rows(("10.0.0.5", "alpha.test"), ("10.0.0.7", "beta.test")))
        self.assert_written(self.s.run("2", HOST))
        self.assert_written(self.s.run("2", HOST))  # unchanged
        self.assertIn(b"beta.test", self.outputs()["domain.list"])
        self.assert_only_own_files()


class RelativeListTest(LayoutCase):
    def test_a_relative_domain_list_is_read_in_the_output_folder(self):
        # squid.conf names domain.list relative to the output folder, and the
        # tool runs from another folder: the check must read the staged list
        # there, not a "domain.list" of the folder the tool runs in.
        self.deploy(ProxyCheckConfig=None)
        with open(os.path.join(self.conf_d, "squid.conf.template"), "w") as f:
            f.write('http_port 127.0.0.1:3128 accel vhost\n${recordliststr}\n'
                    'acl served dstdomain "domain.list"\nhttp_access allow served\n'
                    'http_access deny all\n')
        self.bindings(rows(("10.0.0.5", "alpha.test")))
        self.assertFalse(self.s.exists("domain.list"))
        self.assert_written(self.s.run("2", HOST))
        # An empty new list is what Squid refuses: the staged one was read.
        self.bindings([])
        r = self.s.run("2", HOST)
        self.assertEqual(2, r.returncode, r.stderr)
        self.assertIn('"domain.list"', r.stderr.decode())


class RollBackLiveTest(LayoutCase):
    """A running Squid that a bad pair kills on reconfigure: the verify sees
    it die, the last good pair goes back in place for Squid's next start,
    and the exit status says so."""

    def setUp(self):
        super().setUp()
        addresses = squid_harness.back_end_addresses(1)
        if addresses is None:
            self.skipTest("back ends need port 80 on loopback (run as root)")
        self.address = addresses[0]
        self.peer = "hc_" + self.address.replace(".", "_")
        back_end = BackEnd(self.address, 80, "one")
        self.addCleanup(back_end.stop)
        self.folder = SquidFolder()
        self.addCleanup(self.folder.cleanup)
        self.port = squid_harness.free_port()
        served = os.path.join(self.conf_d, "domain.list")
        self.write_main(squid_harness.live_template(self.folder.path, self.port, served)
                        .replace("${recordliststr}", "include %s/*.conf" % self.conf_d))
        with open(os.path.join(self.conf_d, "squid.conf.template"), "w") as f:
            f.write("${recordliststr}\n")
        self.pid_file = os.path.join(self.folder.path, "squid.pid")
        reload = self.s.path("reload")
        # A bare SIGHUP, as "systemctl reload squid" sends: Squid parses the
        # new files in the running process, and dies on a fatal error.
        with open(reload, "w") as f:
            f.write('#!/bin/sh\nexec kill -HUP "$(cat %s)"\n' % self.pid_file)
        os.chmod(reload, 0o755)
        self.reload_verify = {
            "ProxyReload": reload,
            "ProxyVerify": "%s -p %s -l %s -w 30" % (VERIFY, self.pid_file,
                                                    os.path.join(self.folder.path, "cache.log")),
        }

    def start_squid(self):
        squid = Squid(self.main, self.folder.path, self.port)
        self.addCleanup(squid.stop)
        # Reaped as soon as it ends, so that its pid names no process then.
        squid.reaper = threading.Thread(target=squid.proc.wait, daemon=True)
        squid.reaper.start()
        return squid

    def test_a_reconfigure_that_kills_squid_is_rolled_back(self):
        self.deploy(ProxyCheck=None, ProxyCheckConfig=None)
        self.bindings(rows((self.address, "alpha.test")))
        self.assert_written(self.s.run("2", HOST))
        squid = self.start_squid()
        self.assertEqual((200, "one"), squid.get("alpha.test"))

        # A change the proxy takes: verified, and kept as the last good pair.
        self.deploy(ProxyCheck=None, ProxyCheckConfig=None, **self.reload_verify)
        self.bindings(rows((self.address, "alpha.test"), (self.address, "beta.test")))
        r = self.s.run("2", HOST)
        self.assertEqual((0, []), (r.returncode, r.err_lines), r.stderr)
        self.assertEqual((200, "one"), squid.get("beta.test"))
        good = self.outputs()

        # A change that kills it on reconfigure (a peer name given twice),
        # with no check to stop it.
        with open(os.path.join(self.conf_d, "squid.conf.template"), "w") as f:
            f.write("${recordliststr}\ncache_peer 127.0.0.1 parent 9 0 name=%s\n" % self.peer)
        self.bindings(rows((self.address, "alpha.test"), (self.address, "beta.test"),
                           (self.address, "gamma.test")))
        r = self.s.run("2", HOST, timeout=120)
        self.assertEqual(3, r.returncode, r.stderr)
        self.assertEqual("OK_2", r.out_lines[-1])
        self.assertEqual(2, len(r.err_lines), r.err_lines)
        self.assertRegex(r.err_lines[0], r"^Rolled Back: .*verify-squid.*%s.*; the outputs in "
                         r"place are those of the run verified at .* UTC$" % self.peer)
        self.assertTrue(r.err_lines[1].startswith("Proxy Down: "), r.err_lines)
        squid.reaper.join(timeout=60)
        self.assertFalse(squid.reaper.is_alive(), "the bad pair reached a running Squid")
        self.assertEqual(good, self.outputs())
        self.assertTrue(os.path.exists(os.path.join(self.conf_d, PENDING)))

        # The good pair is there for Squid's next start.
        squid = self.start_squid()
        self.assertEqual((200, "one"), squid.get("beta.test"))

        # With the check of the whole configuration, the same change is
        # refused before anything is renamed.
        self.deploy(**self.reload_verify)
        r = self.s.run("2", HOST)
        self.assertEqual(2, r.returncode, r.stderr)
        self.assertTrue(r.err_lines[0].startswith("Check Failed: "), r.err_lines)
        self.assertIn(self.peer, r.err_lines[0])
        self.assertEqual(good, self.outputs())
        self.assertIsNone(squid.proc.poll())


    def test_a_reload_squid_refuses_is_rolled_back_and_verified(self):
        # The packaged reload, squid -k reconfigure, parses the files first
        # and refuses a fatal one: Squid keeps running on the old pair, yet
        # the bad one is on disk for its next start. Put back, the good pair
        # is reloaded and verified.
        settings = dict(self.reload_verify,
                        ProxyReload="%s -k reconfigure -f %s" % (squid_harness.squid_binary(),
                                                                 self.main))
        self.deploy(ProxyCheck=None, ProxyCheckConfig=None)
        self.bindings(rows((self.address, "alpha.test")))
        self.assert_written(self.s.run("2", HOST))
        squid = self.start_squid()
        good = self.outputs()
        self.deploy(ProxyCheck=None, ProxyCheckConfig=None, **settings)
        with open(os.path.join(self.conf_d, "squid.conf.template"), "w") as f:
            f.write("${recordliststr}\ncache_peer 127.0.0.1 parent 9 0 name=%s\n" % self.peer)
        self.bindings(rows((self.address, "alpha.test"), (self.address, "beta.test")))
        r = self.s.run("2", HOST, timeout=120)
        self.assertEqual(3, r.returncode, r.stderr)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        self.assertRegex(r.err_lines[0], r"^Rolled Back: .*-k reconfigure.*; the outputs in place "
                         r"are those of the pair in place before the run of .*\(never verified\)$")
        self.assertEqual(good, self.outputs())
        self.assertFalse(os.path.exists(os.path.join(self.conf_d, PENDING)))
        self.assertIsNone(squid.proc.poll())
        self.assertEqual((200, "one"), squid.get("alpha.test"))


if __name__ == "__main__":
    unittest.main()
