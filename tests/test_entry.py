"""The command line: argument test, mode reading, dispatch, failed start."""

import os
import unittest

from harness import Scratch


class EntryTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch()
        self.addCleanup(self.s.cleanup)
        self.before = self.s.files()

    def assert_untouched(self):
        self.assertEqual(self.before, self.s.files())

    def test_short_command_lines(self):
        for args in [(), ("2",), ("3", "192.0.2.10")]:
            with self.subTest(args=args):
                r = self.s.run(*args)
                self.assertEqual(0, r.returncode)
                self.assertEqual(b"", r.stdout)
                self.assertEqual(b"Not Enough Para!\n", r.stderr)
                self.assert_untouched()

    def test_modes_that_do_nothing(self):
        for mode in ["0", "7", "abc", "", "-2", "99999999999999999999"]:
            with self.subTest(mode=mode):
                r = self.s.run(mode, "192.0.2.10")
                self.assertEqual((0, b"", b""), (r.returncode, r.stdout, r.stderr))
                self.assert_untouched()

    def test_leading_digits_choose_the_mode(self):
        # No template here, so modes 2 and 3 end at the template; that they
        # get there shows the mode was read.
        for mode in [" 3", "2x", "+2", "\t2"]:
            with self.subTest(mode=mode):
                r = self.s.run(mode, "192.0.2.10", "10.9.9.9")
                self.assertEqual(0, r.returncode)
                self.assertNotEqual(b"", r.stdout + r.stderr)

    def test_invalid_deployment_settings_fail_the_start(self):
        for key, value in [("SymbolOrder", "ABC"), ("CodePage", "NO-SUCH-CP"),
                           ("LoginTimeout", "soon")]:
            with self.subTest(key=key):
                self.s.write_deploy({key: value})
                r = self.s.run("2", "192.0.2.10")
                self.assertEqual(1, r.returncode)
                lines = r.err_lines
                self.assertEqual("Fatal Error: MFC initialization failed", lines[0])
                self.assertLessEqual(len(lines), 2)
                self.assertIn(key if key != "CodePage" else value, lines[1])
                self.assertEqual(b"", r.stdout)

    def test_unreadable_deployment_settings_fail_the_start(self):
        import os
        os.remove(self.s.path("deploy.cfg"))
        os.mkdir(self.s.path("deploy.cfg"))  # exists, cannot be read as a file
        r = self.s.run("2", "192.0.2.10")
        self.assertEqual(1, r.returncode)
        self.assertEqual("Fatal Error: MFC initialization failed", r.err_lines[0])

    def test_missing_proxy_folder_is_named(self):
        # Without its own line the run stopped at the lock file, naming that
        # file. Modes 2 and 3 and a dry run say what is missing, whatever
        # ExitStatus says; mode 1 does not use the folder.
        missing = self.s.path("no-such-folder")
        self.s.write("not-a-folder", "x")
        for folder, tail in [(missing, ""), (self.s.path("not-a-folder"),
                                             " (a file, not a folder)")]:
            for style in ["always-zero", "detailed"]:
                self.s.write_deploy({"OdbcDriver": "SQLite3", "ProxyFolder": folder,
                                     "ExitStatus": style})
                before = self.s.files()
                for args in [("2", "192.0.2.10"), ("3", "192.0.2.10", "10.9.9.9"),
                             ("--dry-run", "2", "192.0.2.10")]:
                    with self.subTest(folder=folder, style=style, args=args):
                        r = self.s.run(*args)
                        self.assertEqual((2, b""), (r.returncode, r.stdout))
                        self.assertEqual(["Proxy Folder Missing: %s%s" % (folder, tail)],
                                         r.err_lines)
                        self.assertEqual(before, self.s.files())
                        self.assertFalse(os.path.exists(missing))
        # Too few arguments is told first, as before.
        r = self.s.run("3", "192.0.2.10")
        self.assertEqual(["Not Enough Para!"], r.err_lines)


if __name__ == "__main__":
    unittest.main()
