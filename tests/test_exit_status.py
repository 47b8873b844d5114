"""What a caller learns from a run without reading its lines: the exit status
under ExitStatus, the reason that follows a create failure, the work folder
of modes 2 and 3 (ProxyFolder), and an option the tool does not know. The
real executable on SQLite's own library, in scratch folders."""

import fcntl
import os
import subprocess
import unittest

from harness import RUN_LOCK, WINDOWS, Scratch, encode, posix_only
from test_proxy_config import SCHEMA, TEMPLATE, inserts

HOST = "192.0.2.10"
ROWS = [(HOST, 1, "10.0.0.5", "alpha.test"), (HOST, 1, "10.0.0.7", "beta.test")]
FILTER_SCHEMA = """
CREATE TABLE filterKeyList (filterKeyID INT PRIMARY KEY, filterKeyName NVARCHAR(50),
                            filterKeyLevel INT, filterKeyStatus INT);
CREATE TABLE filterDomainList (filterDomainID INT PRIMARY KEY, filterDomainName NVARCHAR(255),
                               filterDomainStatus INT);
"""


def db_cfg(database):
    return ("[MainHost]\r\nDBNAME=%s\r\nDBUSER_E_COM=%s\r\nDBPWD_E_COM=%s\r\n"
            % (database, encode("web"), encode("secret")))


def script(path, body):
    """An executable shell script at `path`."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)
    return path


class ExitStatusTest(unittest.TestCase):
    """Every way a run can end, under each ExitStatus: the default and
    always-zero give 0 (the result word tells), detailed gives 0, 2 or 3.
    Settings that cannot be used are 1, and an unknown option 2, under all."""

    def scratch(self, **deploy):
        s = Scratch(dict({"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access",
                          "FilterSettingsPath": "db.cfg"}, **deploy))
        self.addCleanup(s.cleanup)
        s.write("db.cfg", db_cfg("bindings.db"))
        s.write("squid.conf.template", TEMPLATE)
        s.write("IISFILTER.CFG.template", b"${FILTERDOMAINLIST}")
        s.sqlite("bindings.db", SCHEMA + FILTER_SCHEMA + inserts(ROWS))
        return s

    def held_lock(self, s):
        held = open(s.path(RUN_LOCK), "a")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX)

    def cases(self):
        """(name, deploy.cfg keys, preparation, arguments, detailed status,
        a line the run must print)."""
        no_template = lambda s: os.remove(s.path("squid.conf.template"))
        no_table = lambda s: s.sqlite("bindings.db", "DROP TABLE vps_BindList;")
        config_folder = lambda s: os.mkdir(s.path("squid.conf"))
        cases = [
            ("written", {}, None, ("2", HOST), 0, "OK_2"),
            ("written again, unchanged", {}, lambda s: s.run("2", HOST), ("2", HOST), 0, "OK_2"),
            ("mode 1 written", {}, None, ("1", HOST), 0, "OK_1"),
            ("no database", {}, lambda s: s.write("db.cfg", db_cfg("missing.db")), ("2", HOST),
             2, "Cannot Connect Database"),
            ("query failed", {}, no_table, ("2", HOST), 2, "Query Failed"),
            ("template unreadable", {}, no_template, ("2", HOST), 2, "模板文件读取失败!"),
            ("bad peer", {}, None, ("3", HOST, "web01"), 2, "Bad Peer Address"),
            ("cannot create", {}, config_folder, ("2", HOST), 2, "Cannot Create File"),
            ("too few arguments", {}, None, ("2",), 2, "Not Enough Para!"),
            ("peer missing", {}, None, ("3", HOST), 2, "Not Enough Para!"),
            ("unknown mode", {}, None, ("7", HOST), 2, None),
        ]
        if not WINDOWS:
            cases += [
                ("check refused", {"ProxyCheck": "/bin/false"}, None, ("2", HOST), 2,
                 "Check Failed"),
                ("reload failed", {"ProxyReload": "/bin/false"}, None, ("2", HOST), 3,
                 "Reload Failed"),
                ("run locked", {"RunLockWait": "0"}, self.held_lock, ("2", HOST), 2,
                 "Run Locked"),
            ]
        return cases

    def test_each_outcome_under_each_setting(self):
        for name, deploy, prepare, args, detailed, line in self.cases():
            for setting, want in [(None, 0), ("always-zero", 0), ("detailed", detailed)]:
                with self.subTest(case=name, ExitStatus=setting):
                    keys = dict(deploy)
                    if setting is not None:
                        keys["ExitStatus"] = setting
                    s = self.scratch(**keys)
                    if prepare:
                        prepare(s)
                    r = s.run(*args)
                    self.assertEqual(want, r.returncode, r.stderr)
                    if line is not None:
                        self.assertIn(line, "\n".join(r.out_lines + r.err_lines))
                    else:
                        self.assertEqual((b"", b""), (r.stdout, r.stderr))

    def test_unusable_settings_and_unknown_options_ignore_the_setting(self):
        for setting in [None, "always-zero", "detailed"]:
            with self.subTest(ExitStatus=setting):
                keys = {} if setting is None else {"ExitStatus": setting}
                s = self.scratch(**dict(keys, ProxySyntax="cache_peer"))
                self.assertEqual(1, s.run("2", HOST).returncode)
                s = self.scratch(**keys)
                r = s.run("--bogus", "2", HOST)
                self.assertEqual(2, r.returncode)
                self.assertEqual("Unknown Option: --bogus", r.err_lines[0])
                self.assertFalse(s.exists("squid.conf"))

    def test_an_unknown_value_stops_the_tool(self):
        s = self.scratch(ExitStatus="Detailed")
        r = s.run("2", HOST)
        self.assertEqual(1, r.returncode)
        self.assertIn("ExitStatus must be always-zero or detailed, found Detailed", r.err_lines[1])
        self.assertFalse(s.exists("squid.conf"))


class CreateFailureReasonTest(unittest.TestCase):
    """The create-failure line keeps its words on stdout; the path and the
    system's reason follow on stderr."""

    def test_each_output_that_is_a_folder(self):
        reason = "Is a directory" if not WINDOWS else None
        for mode, folder, word in [("2", "squid.conf", "Cannot Create File"),
                                   ("2", "domain.list", "Cannot Create File 3"),
                                   ("1", "IISFILTER.CFG", "CANNOT CreateFile")]:
            with self.subTest(output=folder):
                s = Scratch({"OdbcDriver": "SQLite3", "FilterSettingsPath": "db.cfg"})
                self.addCleanup(s.cleanup)
                s.write("db.cfg", db_cfg("bindings.db"))
                s.write("squid.conf.template", TEMPLATE)
                s.write("IISFILTER.CFG.template", b"${FILTERDOMAINLIST}")
                s.sqlite("bindings.db", SCHEMA + FILTER_SCHEMA + inserts(ROWS))
                os.mkdir(s.path(folder))
                r = s.run(mode, HOST)
                self.assertEqual(word, r.out_lines[-1])
                self.assertEqual(1, len(r.err_lines), r.err_lines)
                prefix = "Write Failed: ./" + folder + ": "
                self.assertTrue(r.err_lines[0].startswith(prefix), r.err_lines)
                if reason:
                    self.assertEqual(prefix + reason, r.err_lines[0])


@posix_only("the check and the reload here are shell scripts")
class ProxyFolderTest(unittest.TestCase):
    """With ProxyFolder set, modes 2 and 3 read and write only there, and the
    check and the reload are run for the files there, whatever folder the
    tool is started in."""

    def setUp(self):
        self.s = Scratch()
        self.addCleanup(self.s.cleanup)
        self.work = self.s.path("proxy")
        self.elsewhere = self.s.path("elsewhere")
        os.mkdir(self.work)
        os.mkdir(self.elsewhere)
        self.log = self.s.path("helpers.log")
        # The check records the file it is given and where it runs; the
        # reload records that it ran.
        check = script(self.s.path("check"),
                       'echo "check $PWD $4" >> %s\n' % self.log)
        reload = script(self.s.path("reload"), 'echo "reload $PWD" >> %s\n' % self.log)
        self.s.write_deploy({"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access",
                             "ProxyFolder": self.work, "ProxyCheck": check,
                             "ProxyReload": reload, "ExitStatus": "detailed"})
        database = os.path.join(self.work, "bindings.db")
        self.s.sqlite(os.path.join("proxy", "bindings.db"), SCHEMA + inserts(ROWS))
        with open(os.path.join(self.work, "db.cfg"), "w") as f:
            f.write(db_cfg(database))
        with open(os.path.join(self.work, "squid.conf.template"), "wb") as f:
            f.write(TEMPLATE)
        # Files of the same names where the tool is started: none is read.
        for name in ["db.cfg", "squid.conf.template"]:
            with open(os.path.join(self.elsewhere, name), "w") as f:
                f.write("[MainHost]\r\nDBNAME=wrong.db\r\n")

    def run_in(self, cwd, *args):
        return subprocess.run([self.s.exe] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)

    def test_modes_2_and_3_work_in_the_folder(self):
        for args in [("2", HOST), ("3", HOST, "10.9.9.9")]:
            with self.subTest(mode=args[0]):
                if os.path.exists(self.log):
                    os.remove(self.log)
                r = self.run_in(self.elsewhere, *args)
                self.assertEqual(0, r.returncode, r.stderr)
                self.assertEqual(b"", r.stderr)
                self.assertEqual("OK_" + args[0], r.stdout.decode().splitlines()[-1])
                with open(os.path.join(self.work, "squid.conf"), "rb") as f:
                    config = f.read()
                self.assertTrue(config.startswith(b"# head"), config)
                self.assertIn(b"alpha.test", config)
                with open(os.path.join(self.work, "domain.list"), "rb") as f:
                    self.assertEqual(b"alpha.test\r\nbeta.test\r\n", f.read())
                # Nothing is written where the tool was started, and the lock
                # and the staged files were the folder's.
                self.assertEqual(["db.cfg", "squid.conf.template"],
                                 sorted(os.listdir(self.elsewhere)))
                self.assertTrue(os.path.exists(os.path.join(self.work, RUN_LOCK)))
                with open(self.log) as f:
                    helpers = f.read().split("\n")
                check = helpers[0].split(" ")
                self.assertEqual("check", check[0])
                self.assertEqual(self.work, os.path.dirname(check[2]))
                self.assertEqual("reload", helpers[1].split(" ")[0])

    def test_a_create_failure_names_the_folder(self):
        os.mkdir(os.path.join(self.work, "squid.conf"))
        r = self.run_in(self.elsewhere, "2", HOST)
        self.assertEqual(2, r.returncode)
        self.assertEqual("Write Failed: %s/squid.conf: Is a directory" % self.work,
                         r.stderr.decode().splitlines()[-1])

    def test_a_relative_sqlite_file_is_found_in_the_folder(self):
        # A bindings.db where the tool is started holds other rows: the one
        # in ProxyFolder is read. A file that is not there is named in full.
        self.s.sqlite(os.path.join("elsewhere", "bindings.db"),
                      SCHEMA + inserts([(HOST, 1, "10.0.0.9", "wrong.test")]))
        for name in ["bindings.db", "./bindings.db"]:
            with self.subTest(name):
                with open(os.path.join(self.work, "db.cfg"), "w") as f:
                    f.write(db_cfg(name))
                r = self.run_in(self.elsewhere, "2", HOST)
                self.assertEqual(0, r.returncode, r.stderr)
                with open(os.path.join(self.work, "domain.list"), "rb") as f:
                    self.assertEqual(b"alpha.test\r\nbeta.test\r\n", f.read())
        with open(os.path.join(self.work, "db.cfg"), "w") as f:
            f.write(db_cfg("missing.db"))
        r = self.run_in(self.elsewhere, "2", HOST)
        self.assertEqual(2, r.returncode)
        self.assertTrue(r.stderr.decode().splitlines()[-1].startswith(
            "Cannot Connect Database: unable to open database file: %s/missing.db " % self.work),
            r.stderr)

    def test_mode_1_keeps_the_current_folder_for_its_file(self):
        # ProxyFolder is for modes 2 and 3: mode 1 finds a relative DBNAME
        # where it is started, and names it there when it is missing.
        settings = os.path.join(self.elsewhere, "filter.cfg")
        self.s.write_deploy({"OdbcDriver": "SQLite3", "ProxyFolder": self.work,
                             "FilterSettingsPath": settings, "ExitStatus": "detailed"})
        with open(os.path.join(self.elsewhere, "IISFILTER.CFG.template"), "wb") as f:
            f.write(b"domains=${FILTERDOMAINLIST}\r\n")
        with open(settings, "w") as f:
            f.write(db_cfg("filter.db"))
        self.s.sqlite(os.path.join("elsewhere", "filter.db"),
                      "CREATE TABLE filterKeyList (filterKeyID INT, filterKeyName NVARCHAR(50), "
                      "filterKeyLevel INT, filterKeyStatus INT);\n"
                      "CREATE TABLE filterDomainList (filterDomainID INT, filterDomainName "
                      "NVARCHAR(255), filterDomainStatus INT);\n"
                      "INSERT INTO filterDomainList VALUES (1, 'a.test', 1);\n")
        r = self.run_in(self.elsewhere, "1", HOST)
        self.assertEqual(0, r.returncode, r.stderr)
        with open(os.path.join(self.elsewhere, "IISFILTER.CFG"), "rb") as f:
            self.assertEqual(b"domains=@a.test\r\n", f.read())
        os.remove(os.path.join(self.elsewhere, "filter.db"))
        r = self.run_in(self.elsewhere, "1", HOST)
        self.assertEqual(2, r.returncode)
        self.assertIn("unable to open database file: %s/filter.db " % self.elsewhere,
                      r.stderr.decode())

    def test_unset_the_current_folder_is_used(self):
        deploy = {"OdbcDriver": "SQLite3", "ProxySyntax": "cache_peer_access"}
        s = Scratch(deploy)
        self.addCleanup(s.cleanup)
        s.write("db.cfg", db_cfg("bindings.db"))
        s.write("squid.conf.template", TEMPLATE)
        s.sqlite("bindings.db", SCHEMA + inserts(ROWS))
        r = s.run("2", HOST)
        self.assertEqual(["OK_2"], r.out_lines[-1:])
        self.assertTrue(s.exists("squid.conf"))


if __name__ == "__main__":
    unittest.main()
