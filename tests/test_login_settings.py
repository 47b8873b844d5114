"""Where the main database login comes from, as the operator sees it: the real
executable and the SQLite driver in a scratch folder. A settings file that
exists but cannot be read says so, and a failed connection on the fallback
login says why the fallback was used. A result that lacks a column the tool
reads is a failed query."""

import os
import unittest

from harness import Scratch, encode, posix_only

HOST = "192.0.2.10"
SQUID_TEMPLATE = b"# head\r\n${recordliststr}# tail\r\n"
FILTER_TEMPLATE = b"${FILTERKEYLIST}|${FILTERDOMAINLIST}\r\n"
BINDINGS = """
CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY, vpsbindhostip VARCHAR(50),
  vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));
INSERT INTO vps_BindList VALUES (1, '192.0.2.10', 1, '10.0.0.5', 'alpha.test');
"""
OLD = {"squid.conf": b"old squid\r\n", "domain.list": b"old domains\r\n",
       "IISFILTER.CFG": b"old filter\r\n"}


class LoginSettingsTest(unittest.TestCase):
    def setUp(self):
        # The fallback login names the database file; the main one another.
        self.s = Scratch({"OdbcDriver": "SQLite3", "FallbackDatabase": "fallback.db",
                          "FallbackEncodedUser": encode("fb")})
        self.addCleanup(self.s.cleanup)
        self.s.write("squid.conf.template", SQUID_TEMPLATE)
        for name, data in OLD.items():
            self.s.write(name, data)

    def unreadable_db_cfg(self):
        # A folder where the file should be: it exists, and it cannot be read
        # (a permission test would not hold for root).
        os.mkdir(self.s.path("db.cfg"))
        return self.s.path("db.cfg")

    def assert_untouched(self):
        for name, data in OLD.items():
            self.assertEqual(data, self.s.read(name), name)

    @posix_only("the messages name the scratch folder by its POSIX path")
    def test_unreadable_settings_use_the_fallback_and_say_so(self):
        path = self.unreadable_db_cfg()
        self.s.sqlite("fallback.db", BINDINGS)
        r = self.s.run("2", HOST)
        self.assertEqual(["Settings Unreadable: %s: not a regular file; "
                          "the fallback login is used" % path], r.err_lines)
        self.assertEqual("OK_2", r.out_lines[-1])
        self.assertEqual(b"# head\r\ncache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange\r\n"
                         b"cache_peer_domain 10.0.0.5 alpha.test\r\n# tail\r\n",
                         self.s.read("squid.conf"))

    @posix_only("the messages name the scratch folder by its POSIX path")
    def test_failed_fallback_login_says_why_it_was_used(self):
        # No fallback.db: the fallback login cannot connect either.
        cases = [
            ("no db.cfg", lambda: self.s.path("db.cfg"), [],
             "does not exist"),
            ("db.cfg unreadable", self.unreadable_db_cfg,
             ["Settings Unreadable: %s: not a regular file; the fallback login is used"],
             "cannot be read: not a regular file"),
        ]
        for label, make, before, why in cases:
            with self.subTest(label):
                path = make()
                r = self.s.run("2", HOST)
                self.assertEqual([l % path for l in before], r.err_lines[:-1])
                last = r.err_lines[-1]
                self.assertTrue(last.startswith("Cannot Connect Database: "), last)
                self.assertTrue(last.endswith(
                    "; the fallback login of deploy.cfg was used because %s %s" % (path, why)),
                    last)
                self.assertEqual(0, r.returncode)
                self.assert_untouched()

    def test_readable_settings_print_nothing_extra(self):
        self.s.write("db.cfg", "[MainHost]\r\nDBNAME=missing.db\r\n")
        r = self.s.run("2", HOST)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        self.assertTrue(r.err_lines[0].startswith("Cannot Connect Database: "))
        self.assertNotIn("fallback", r.err_lines[0])

    def test_missing_column_is_a_failed_query(self):
        # The failed query is the only line: no row of the result may be
        # written or reported as skipped first, in either proxy form.
        no_domain = BINDINGS.replace("vpsBindDomain", "vpsBindName")
        cases = [
            ("mode 2 without vpsBindDomain", ("2", HOST), {}, no_domain, "vpsBindDomain"),
            ("mode 2 without vpsBindDomain, ACL form", ("2", HOST),
             {"ProxySyntax": "cache_peer_access"}, no_domain, "vpsBindDomain"),
            ("mode 3 without vpsBindDomain, ACL form", ("3", HOST, "10.9.9.9"),
             {"ProxySyntax": "cache_peer_access"}, no_domain, "vpsBindDomain"),
            # Mode 1's keyword query names its columns; the domain query does not.
            ("mode 1 without filterDomainName", ("1", HOST), {},
             "CREATE TABLE filterKeyList (filterKeyName TEXT, filterKeyLevel INT, "
             "filterKeyStatus INT);"
             "CREATE TABLE filterDomainList (filterDomainID INT, filterDomain TEXT, "
             "filterDomainStatus INT);"
             "INSERT INTO filterDomainList VALUES (1, 'a.test', 1);", "filterDomainName"),
        ]
        for label, args, settings, schema, column in cases:
            with self.subTest(label):
                if os.path.exists(self.s.path("main.db")):
                    os.remove(self.s.path("main.db"))
                self.s.sqlite("main.db", schema)
                self.s.write("db.cfg", "[MainHost]\r\nDBNAME=main.db\r\n")
                self.s.write_deploy(dict({"OdbcDriver": "SQLite3",
                                          "FilterSettingsPath": self.s.path("db.cfg")},
                                         **settings))
                self.s.write("IISFILTER.CFG.template", FILTER_TEMPLATE)
                r = self.s.run(*args)
                self.assertEqual(["Query Failed: the result has no column %s" % column],
                                 r.err_lines)
                self.assertFalse([l for l in r.out_lines if l.startswith("OK_")])
                self.assert_untouched()


if __name__ == "__main__":
    unittest.main()
