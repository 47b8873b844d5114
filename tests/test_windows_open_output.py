"""The Windows build replacing IISFILTER.CFG while a reader holds it open, as
the web server does: with FILE_SHARE_DELETE the new file goes in place at
once and the reader keeps the old bytes; without it the tool tries for its
bound, then prints the create-failure message and the old file stays."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import WINDOWS, WRAPPER, Scratch, encode
from tds.harness import Endpoint, make_database

HOLD_OPEN = os.environ.get("HOSTCFG_HOLD_OPEN") or ""
HOST = "192.0.2.10"
TEMPLATE = b"keys=${FILTERKEYLIST}|domains=${FILTERDOMAINLIST}\r\n"
OLD = b"old filter\r\n"
NEW = b"keys=|domains=@a.test\r\n"


@unittest.skipUnless(WINDOWS and HOLD_OPEN, "the Windows build and its reader helper")
class OpenOutputTest(unittest.TestCase):
    def setUp(self):
        self.s = Scratch()
        self.addCleanup(self.s.cleanup)
        work = tempfile.mkdtemp(prefix="hostcfg-open-")
        self.addCleanup(shutil.rmtree, work, True)
        db = os.path.join(work, "filter.db")
        make_database(db, [
            "create table filterKeyList (filterKeyID int, filterKeyName nvarchar(50), "
            "filterKeyLevel int, filterKeyStatus int)",
            "create table filterDomainList (filterDomainID int, filterDomainName nvarchar(255), "
            "filterDomainStatus int)",
            "insert into filterDomainList values (1, 'a.test', 1)",
        ])
        ep = Endpoint(db, work, user="web", password="pw", database="kvFilter")
        ep.__enter__()
        self.addCleanup(ep.__exit__, None, None, None)
        self.s.write_deploy({"OdbcDriver": "FreeTDS", "LoginTimeout": "5",
                             "FilterSettingsPath": "db.cfg"})
        self.s.write("db.cfg", "[MainHost]\r\nDBIP=127.0.0.1,%d\r\nDBNAME=kvFilter\r\n"
                     "DBUSER_E_COM=%s\r\nDBPWD_E_COM=%s\r\n" % (ep.port, encode("web"),
                                                               encode("pw")))
        self.s.write("IISFILTER.CFG.template", TEMPLATE)
        self.s.write("IISFILTER.CFG", OLD)

    def hold(self, mode):
        """Starts a reader of IISFILTER.CFG; closing its input lets go."""
        reader = subprocess.Popen(WRAPPER + [HOLD_OPEN, self.s.path("IISFILTER.CFG"), mode],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(reader.wait, 10)
        self.addCleanup(reader.stdin.close)
        self.assertEqual(b"held", reader.stdout.readline().strip())
        return reader

    def staged_files(self):
        return [n for n in self.s.files() if n.startswith(".hostcfg-IISFILTER.CFG.")]

    def test_reader_sharing_delete_sees_the_new_file_put_in_place(self):
        reader = self.hold("share-delete")
        r = self.s.run("1", HOST)
        self.assertEqual((b"OK_1\n", b""), (r.stdout, r.stderr))
        self.assertEqual(NEW, self.s.read("IISFILTER.CFG"))
        # The old file goes once the reader lets go of it.
        reader.stdin.close()
        reader.wait(10)
        self.assertEqual([], self.staged_files())

    def test_reader_not_sharing_delete_keeps_the_old_file(self):
        reader = self.hold("no-share-delete")
        r = self.s.run("1", HOST)
        self.assertEqual(b"CANNOT CreateFile\n", r.stdout)
        # The reason follows on stderr, as the system words it.
        self.assertTrue(r.stderr.startswith(b"Write Failed: ./IISFILTER.CFG: "), r.stderr)
        self.assertEqual(1, len(r.err_lines), r.err_lines)
        reader.stdin.close()
        reader.wait(10)
        self.assertEqual(OLD, self.s.read("IISFILTER.CFG"))
        self.assertEqual([], self.staged_files())
        # Once the reader has let go, the next run replaces the file.
        r = self.s.run("1", HOST)
        self.assertEqual((b"OK_1\n", b""), (r.stdout, r.stderr))
        self.assertEqual(NEW, self.s.read("IISFILTER.CFG"))


if __name__ == "__main__":
    unittest.main()
