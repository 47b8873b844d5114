"""The Debian layout of modes 2 and 3 as the README gives it, on Debian's own
squid.conf and a real Squid: the tool writes the whole serving set-up into
the folder that Debian's squid.conf includes, ProxyCheck validates the new
file there, and the included lines serve the bound names and nothing else.

The README's deploy.cfg lines and template are read from the README itself.
Debian's squid.conf is copied from this machine into the scratch folder with
the paths of /etc/squid/conf.d led there; for the live Squid its ports move
to loopback and its own files into a scratch folder. Nothing under /etc is
written."""

import http.client
import os
import re
import time
import unittest

import squid_harness
from harness import WINDOWS, Scratch
from squid_harness import BackEnd, Squid, SquidFolder
from test_exit_status import HOST, db_cfg
from test_proxy_config import SCHEMA, inserts

README = os.path.join(squid_harness.SOURCE_DIR, "README.md")
DEBIAN_CONF = "/etc/squid/squid.conf"
DEBIAN_CONF_D = "/etc/squid/conf.d"
SECTION = "### The Debian layout"


def readme_blocks(heading):
    """The indented blocks of the README's section that starts with `heading`."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n" + heading) + 1
    start = text.index("\n", start)  # the section's text, after its heading
    following = re.search(r"^#", text[start:], re.M)
    body = text[start:start + following.start()] if following else text[start:]
    blocks, block = [], []
    for line in body.splitlines() + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block:
            blocks.append(block)
            block = []
    return blocks


def readme_block(holding):
    found = [b for b in readme_blocks(SECTION) if any(holding in line for line in b)]
    if len(found) != 1:
        raise AssertionError("the README's Debian layout has %d blocks with %r"
                             % (len(found), holding))
    return found[0]


def forward_get(port, url):
    """The status of GET `url` through the forward proxy on 127.0.0.1:`port`."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=squid_harness.REQUEST_BOUND)
    try:
        conn.request("GET", url, headers={"Cache-Control": "no-cache"})
        resp = conn.getresponse()
        resp.read()
        return resp.status
    finally:
        conn.close()


def replaced(text, old, new):
    if old not in text:
        raise AssertionError("%r is not in %r" % (old, text))
    return text.replace(old, new)


@unittest.skipIf(WINDOWS or not os.path.exists(squid_harness.squid_binary()),
                 "needs the real Squid")
@unittest.skipIf(not os.path.exists(DEBIAN_CONF), "needs Debian's squid.conf")
class DebianLayoutTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch()
        self.addCleanup(self.s.cleanup)
        os.chmod(self.s.dir, 0o755)  # Squid rereads its files as its own user
        self.etc = self.s.path("etc-squid")
        self.conf_d = os.path.join(self.etc, "conf.d")
        os.makedirs(self.conf_d)
        os.chmod(self.etc, 0o755)
        os.chmod(self.conf_d, 0o755)
        self.main = os.path.join(self.etc, "squid.conf")
        with open(DEBIAN_CONF) as f:
            self.debian = f.read()
        with open(self.main, "w") as f:
            f.write(replaced(self.debian, DEBIAN_CONF_D, self.conf_d))
        for name in os.listdir(DEBIAN_CONF_D) if os.path.isdir(DEBIAN_CONF_D) else []:
            if name.endswith(".conf"):
                with open(os.path.join(DEBIAN_CONF_D, name)) as f, \
                        open(os.path.join(self.conf_d, name), "w") as out:
                    out.write(f.read())
        # Debian's squid.conf is written for Debian's Squid: another release
        # may refuse it as it is (3.5 and 4.x have no built-in CONNECT ACL).
        status, text, bad = squid_harness.parse(self.main)
        if (status, bad) != (0, []):
            self.skipTest("this Squid refuses Debian's own squid.conf: %s" % (bad or text)[:1])
        self.s.sqlite("bindings.db", SCHEMA)
        with open(os.path.join(self.conf_d, "db.cfg"), "w") as f:
            f.write(db_cfg(self.s.path("bindings.db")))

    def read(self, name):
        with open(os.path.join(self.conf_d, name), "rb") as f:
            return f.read()

    def bind(self, rows):
        self.s.sqlite("bindings.db", "DELETE FROM vps_BindList;\n" + inserts(rows))

    def set_up_as_the_readme_says(self, reload_command, accel_port=None, squid_folder=None):
        """deploy.cfg and the template from the README's blocks, with this
        folder in place of /etc/squid/conf.d and the Squid under test; the
        packaged verify reads that Squid's pid file and log in `squid_folder`
        (none: no verify, while no Squid runs)."""
        settings = {"OdbcDriver": "SQLite3"}
        for line in readme_block("ProxyFolder="):
            if line.strip() and not line.lstrip().startswith(("#", ";")):
                key, _, value = line.partition("=")
                settings[key.strip()] = value.strip()
        self.assertEqual(DEBIAN_CONF_D, settings["ProxyFolder"])
        settings["ProxyFolder"] = self.conf_d
        self.assertEqual("/usr/sbin/squid", settings["ProxyCheck"])
        settings["ProxyCheck"] = squid_harness.squid_binary()
        self.assertEqual("/usr/sbin/squid -k reconfigure", settings["ProxyReload"])
        settings["ProxyReload"] = reload_command
        self.assertEqual("/etc/squid/squid.conf", settings["ProxyCheckConfig"])
        settings["ProxyCheckConfig"] = self.main
        self.assertEqual("/usr/libexec/hostcfg/verify-squid", settings["ProxyVerify"])
        del settings["ProxyVerify"]
        if squid_folder is not None:
            settings["ProxyVerify"] = "%s -p %s -l %s" % (
                os.path.join(squid_harness.SOURCE_DIR, "packaging", "verify-squid"),
                os.path.join(squid_folder, "squid.pid"), os.path.join(squid_folder, "cache.log"))
        self.s.write_deploy(settings)
        template = "\n".join(readme_block("${recordliststr}")) + "\n"
        template = replaced(template, DEBIAN_CONF_D + "/", self.conf_d + "/")
        if accel_port is not None:
            template = replaced(template, "http_port 80 accel vhost",
                                "http_port 127.0.0.1:%d accel vhost" % accel_port)
        with open(os.path.join(self.conf_d, "squid.conf.template"), "w") as f:
            f.write(template)

    def test_the_included_set_up_passes_the_check_and_the_whole_parse(self):
        # The README says where the included lines fall among Debian's rules.
        rules = [l.strip() for l in self.debian.splitlines()
                 if l.startswith("http_access ") or l.startswith("include ")]
        self.assertEqual(["http_access deny !Safe_ports", "http_access deny CONNECT !SSL_ports",
                          "http_access allow localhost manager", "http_access deny manager",
                          "include /etc/squid/conf.d/*.conf", "http_access allow localhost",
                          "http_access deny all"], rules)
        self.set_up_as_the_readme_says("/bin/true")
        self.bind([(HOST, 1, "10.0.0.5", "alpha.test"), (HOST, 1, "10.0.0.7", "beta.test")])
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual((0, ["OK_2"], []), (r.returncode, r.out_lines[-1:], r.err_lines))
        self.assertEqual(b"alpha.test\r\nbeta.test\r\n", self.read("domain.list"))
        status, text, bad = squid_harness.parse(self.main)
        self.assertEqual((0, []), (status, bad), text)
        self.assertIn(os.path.join(self.conf_d, "squid.conf"), text)

        # A served list that Squid refuses fails the check of the included
        # file, and the lines Squid includes stay as they were.
        before = {n: self.read(n) for n in ("squid.conf", "domain.list")}
        self.bind([])
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual(2, r.returncode)
        self.assertEqual(["Check Failed"], [l.split(":")[0] for l in r.err_lines])
        self.assertIn(os.path.join(self.conf_d, "domain.list"), r.err_lines[0])
        self.assertEqual(before, {n: self.read(n) for n in before})

    def test_debian_squid_with_the_set_up_serves_only_the_bound_names(self):
        addresses = squid_harness.back_end_addresses(2)
        if addresses is None:
            self.skipTest("port 80 on loopback addresses needs root")
        back_ends = [BackEnd(a, 80, n) for a, n in zip(addresses, "AB")]
        for b in back_ends:
            self.addCleanup(b.stop)
        folder = SquidFolder()
        self.addCleanup(folder.cleanup)
        accel, forward = squid_harness.free_port(), squid_harness.free_port()
        with open(self.main) as f:
            text = f.read()
        # Debian's forward port on loopback, and Squid's own files in the
        # scratch folder (the last of a setting's lines is the one Squid keeps).
        text = re.sub(r"(?m)^http_port 3128$", "http_port 127.0.0.1:%d" % forward, text)
        self.assertIn("http_port 127.0.0.1:%d" % forward, text)
        with open(self.main, "w") as f:
            f.write(text + "\n".join(squid_harness.live_settings(folder.path)) + "\n")
        # No Squid runs yet for the first run to reload.
        self.set_up_as_the_readme_says("/bin/true", accel)
        a, b = addresses
        self.bind([(HOST, 1, a, "*.alpha.test"), (HOST, 1, b, "beta.test")])
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual((0, ["OK_2"]), (r.returncode, r.out_lines[-1:]), r.err_lines)
        squid = Squid(self.main, folder.path, accel)
        self.addCleanup(squid.stop)
        for host, name in (("alpha.test", "A"), ("www.alpha.test", "A"), ("beta.test", "B")):
            self.assertEqual((200, name), squid.get(host), host)
        hits = [list(x.hits) for x in back_ends]
        # From localhost, which Debian's own rules would let through.
        for host in ("unbound.test", "gamma.test", a, b):
            self.assertEqual(403, squid.get(host)[0], host)
        # Debian's forward port answers by the same rules.
        for url, status in (("http://beta.test/", 200), ("http://unbound.test/", 403)):
            self.assertEqual(status, forward_get(forward, url), url)
        hits[1].append("beta.test")
        self.assertEqual(hits, [x.hits for x in back_ends])

        # A new binding: the run checks the file, and its reload serves it.
        binary = squid_harness.squid_binary()
        self.set_up_as_the_readme_says("%s -k reconfigure -f %s" % (binary, self.main), accel,
                                       folder.path)
        self.bind([(HOST, 1, a, "*.alpha.test"), (HOST, 1, b, "beta.test"),
                   (HOST, 1, b, "gamma.test")])
        r = self.s.run("2", HOST, timeout=300)
        self.assertEqual((0, ["OK_2"], []), (r.returncode, r.out_lines[-1:], r.err_lines))
        deadline = time.monotonic() + squid_harness.START_BOUND
        while True:
            try:
                got = squid.get("gamma.test")
            except OSError:  # Squid is between configurations
                got = None
            if got == (200, "B") or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual((200, "B"), got)


if __name__ == "__main__":
    unittest.main()
