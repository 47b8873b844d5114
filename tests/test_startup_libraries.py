"""What a run loads: the libraries that only some runs use are opened by those
runs alone. The real executable under the dynamic loader's own report of
the libraries it initializes (LD_DEBUG=libs)."""

import glob
import os
import subprocess
import unittest

from harness import posix_only
from test_proxy_config import HOST, ProxyTestCase

ODBC = "libodbc.so"
IDNA = "libicuuc.so"
ICONV = "/gconv/"


@posix_only("the dynamic loader's report is glibc's")
class StartupLibrariesTest(ProxyTestCase):
    def loaded(self, deploy, domain):
        """The libraries a mode 2 run over one binding of `domain` initializes."""
        self.s.write_deploy(deploy)
        self.fresh([(HOST, 1, "10.0.0.1", domain)])
        report = self.s.path("ld")
        env = dict(os.environ, LD_DEBUG="libs", LD_DEBUG_OUTPUT=report)
        proc = subprocess.run([self.s.exe, "2", HOST], cwd=self.s.dir, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(0, proc.returncode, proc.stderr)
        self.assertIn(b"OK_2", proc.stdout)
        libraries = []
        for path in glob.glob(report + ".*"):
            with open(path, encoding="utf-8", errors="replace") as f:
                libraries += [line.split("calling init:", 1)[1].strip()
                              for line in f if "calling init:" in line]
            os.remove(path)
        return libraries

    def assert_loads(self, libraries, expected, either=()):
        for name in (ODBC, IDNA, ICONV):
            if name in either:
                continue
            found = any(name in path for path in libraries)
            self.assertEqual(name in expected, found, "%s in %s" % (name, libraries))

    def test_each_run_loads_only_what_it_uses(self):
        access = {"DatabaseClient": "sqlite", "ProxySyntax": "cache_peer_access"}
        cases = [
            # SQLite's own library, ASCII names: nothing on demand.
            ("embedded, ASCII", {"DatabaseClient": "sqlite"}, "a.test", (), ()),
            ("embedded, ASCII, access form", access, "a.test", (), ()),
            # A name outside ASCII: its A-label in the access form (whose
            # text in the code page the writer may keep), its text in the code
            # page in the default form.
            ("embedded, Unicode, access form", access, "münchen.test", (IDNA,), (ICONV,)),
            ("embedded, Unicode", {"DatabaseClient": "sqlite"}, "中文.test", (ICONV,), ()),
            # Chinese names are converted without the library.
            ("embedded, Chinese, access form", access, "中文.test", (), (ICONV,)),
            # An A-label in ASCII is checked by the same conversion.
            ("embedded, an A-label, access form", access, "xn--fiq228c.test", (IDNA,), ()),
            # The ODBC client (the SQLite ODBC driver): the driver manager.
            ("ODBC, ASCII", {"DatabaseClient": "odbc", "OdbcDriver": "SQLite3"}, "a.test",
             (ODBC,), ()),
        ]
        for label, deploy, domain, expected, either in cases:
            with self.subTest(label):
                self.assert_loads(self.loaded(deploy, domain), expected, either)


if __name__ == "__main__":
    unittest.main()
