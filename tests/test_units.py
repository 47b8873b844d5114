"""The systemd units the package ships: systemd's own reading of them
(systemd-analyze verify) for an instance, the oneshot running the tool for
the host of its instance, and the timer starting that service."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BINARY, SOURCE_DIR, WINDOWS

PACKAGING = os.path.join(SOURCE_DIR, "packaging")
INSTANCE = "192.0.2.10"


def verify_units(folder, binary):
    """Runs systemd-analyze verify on the units of `folder` as instances for
    INSTANCE, with the packaged executable's path pointed at `binary`:
    (status, what it printed)."""
    scratch = tempfile.mkdtemp(prefix="hostcfg-units-")
    try:
        names = []
        for kind in ("service", "timer"):
            with open(os.path.join(folder, "hostcfg@.%s" % kind)) as f:
                text = f.read().replace("/usr/sbin/hostcfg", binary)
            name = os.path.join(scratch, "hostcfg@%s.%s" % (INSTANCE, kind))
            with open(name, "w") as f:
                f.write(text)
            names.append(name)
        r = subprocess.run(["systemd-analyze", "verify", "--man=no"] + names,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=60)
        return r.returncode, r.stdout.decode("utf-8", "replace")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def unit_settings(path):
    """The key=value lines of a unit file, by key (the last one wins)."""
    settings = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", ";", "[")) and "=" in line:
                key, value = line.split("=", 1)
                settings[key] = value
    return settings


@unittest.skipIf(WINDOWS, "systemd units are for the Debian package")
class UnitsTest(unittest.TestCase):
    @unittest.skipIf(shutil.which("systemd-analyze") is None,
                     "systemd-analyze is not installed (Debian's systemd package)")
    def test_systemd_reads_both_units_without_a_word(self):
        self.assertEqual((0, ""), verify_units(PACKAGING, os.path.abspath(BINARY)))

    def test_the_service_runs_mode_2_for_its_instance_once(self):
        service = unit_settings(os.path.join(PACKAGING, "hostcfg@.service"))
        self.assertEqual("oneshot", service["Type"])
        self.assertEqual("/usr/sbin/hostcfg 2 %i", service["ExecStart"])
        timer = unit_settings(os.path.join(PACKAGING, "hostcfg@.timer"))
        self.assertEqual("10min", timer["OnUnitActiveSec"])
        self.assertEqual("timers.target", timer["WantedBy"])


if __name__ == "__main__":
    unittest.main()
