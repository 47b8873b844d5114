"""The tests never read the machine's own settings: run where
/etc/hostcfg holds hostile ones (a deploy.cfg that would stop every start
or change every exit status, a db.cfg that names another database), the
whole-program tests that run the tool pass all the same.

The hostile folder is the test's own, mounted as /etc/hostcfg in a
private mount namespace (harness.in_system_settings): the machine's /etc
is neither read nor touched.
"""

import os
import subprocess
import sys
import tempfile
import unittest

from harness import NAMESPACES, WINDOWS, in_system_settings

HOSTILE = {
    "deploy.cfg": "[Deployment]\nExitStatus=detailed\nProxySyntax=nonsense\n"
                  "MaxShrinkPercent=0\nSyslog=1\nProxyFolder=/nonexistent\n",
    "db.cfg": "[MainHost]\nDBIP=192.0.2.1\nDBNAME=/nonexistent/hostile.db\n",
}
# The whole-program tests that run the tool with settings of their own, or
# with none: the start-up, the options, the exit status, the warnings, the
# logins, both proxy forms, the guard, the Debian layout, the libraries.
MODULES = ["test_entry", "test_info_options", "test_exit_status", "test_deploy_warnings",
           "test_login_settings", "test_encode", "test_proxy_config", "test_proxy_access",
           "test_change_guard", "test_debian_layout", "test_startup_libraries"]


@unittest.skipIf(WINDOWS, "the Windows build reads deploy.cfg beside the executable only")
@unittest.skipUnless(NAMESPACES, "no private mount namespace (unshare) on this machine")
class MachineSettingsTest(unittest.TestCase):
    def run_modules(self, files):
        folder = tempfile.mkdtemp(prefix="hostcfg-hostile-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        command = in_system_settings(folder, [sys.executable, "-m", "unittest"] + MODULES)
        return subprocess.run(command, cwd=os.path.dirname(os.path.abspath(__file__)),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)

    def test_tests_pass_with_hostile_system_settings(self):
        r = self.run_modules(HOSTILE)
        self.assertEqual(0, r.returncode, r.stdout.decode(errors="replace")[-4000:])

    def test_the_hostile_settings_are_in_place(self):
        # The same namespace, asked for the tool's view: a run with no
        # deploy.cfg of its own reads the hostile one and cannot start.
        from harness import NO_DEPLOY, Scratch
        s = Scratch(NO_DEPLOY)
        self.addCleanup(s.cleanup)
        r = s.run_with_system_settings(HOSTILE, "2", "192.0.2.10")
        self.assertEqual(1, r.returncode)
        self.assertIn("ProxySyntax must be", r.stderr.decode())


if __name__ == "__main__":
    unittest.main()
