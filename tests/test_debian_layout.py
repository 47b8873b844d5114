"""The Debian layout of modes 2 and 3 that the documents show, against the
real Squid: the tool writes only its own lines into a folder that Squid's
main configuration includes, and ProxyCheck validates the new file there."""

import os
import unittest

from harness import WINDOWS, Scratch
from squid_harness import parse, squid_binary
from test_exit_status import HOST, ROWS, db_cfg
from test_proxy_config import SCHEMA, inserts


@unittest.skipIf(WINDOWS or not os.path.exists(squid_binary()), "needs the real Squid")
class DebianLayoutTest(unittest.TestCase):
    """The layout the documents show: ProxyFolder is a folder that the main
    squid.conf includes ("include <folder>/*.conf"), the template holds only
    the tool's lines, and ProxyCheck validates the new file there."""

    def test_the_included_fragment_passes_the_check_and_the_whole_parse(self):
        s = Scratch()
        self.addCleanup(s.cleanup)
        conf_d = s.path("conf.d")
        os.mkdir(conf_d)
        main = s.path("squid-main.conf")
        with open(main, "w") as f:
            f.write("http_port 127.0.0.1:3128 accel vhost\n"
                    "include %s/*.conf\n"
                    "http_access allow all\n" % conf_d)
        s.write_deploy({"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access",
                        "ProxyFolder": conf_d, "ProxyCheck": squid_binary(),
                        "ExitStatus": "detailed"})
        s.sqlite(os.path.join("conf.d", "bindings.db"), SCHEMA + inserts(ROWS))
        with open(os.path.join(conf_d, "db.cfg"), "w") as f:
            f.write(db_cfg(os.path.join(conf_d, "bindings.db")))
        with open(os.path.join(conf_d, "squid.conf.template"), "w") as f:
            f.write("# Written by hostcfg: do not edit.\n${recordliststr}")
        r = s.run("2", HOST)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(["OK_2"], r.out_lines[-1:])
        status, text, bad = parse(main)
        self.assertEqual((0, []), (status, bad), text)
        self.assertIn("conf.d/squid.conf", text)


if __name__ == "__main__":
    unittest.main()
