"""The Debian package: its files and their modes, its control data, lintian,
and the installed tool run from a scratch root.

The ctest test `package` (ctest -L package) builds the package and runs
this on it (tests/check_package.cmake); by hand:

    HOSTCFG_DEB=build/hostcfg_<version>_<arch>.deb python3 -m unittest check_package

The scratch root is a real dpkg installation (its own dpkg database), and
the installed tool runs chrooted into it, so it reads that root's
/etc/hostcfg/deploy.cfg and never the build machine's. The system libraries
and ODBC driver registrations are lent to the root by bind mounts inside a
private mount namespace (a user namespace too when not run as root), which
ends with the process, leaving nothing mounted behind.
"""

import gzip
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

from harness import build_version, encode
from test_units import verify_units
from tds.harness import Endpoint

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
HOST = "192.0.2.10"
BINDINGS = [("10.0.0.5", "alpha.test"), ("10.0.0.5", "www.alpha.test"),
            ("10.0.0.7", "beta.test")]
CONFFILE = "/etc/hostcfg/deploy.cfg"
EXAMPLES_DIR = "/usr/share/doc/hostcfg/examples/"
EXAMPLES = ["squid.conf.template", "db.cfg", "schema.sql", "IISFILTER.CFG.template",
            "filter_schema.sql"]
# Mode 1's rows, in the tables of the packaged filter schema.
FILTER_KEYWORDS = [(1, "alpha", 2), (2, "alpha", 1), (3, "beta", 5)]
FILTER_DOMAINS = [(1, "blocked.example"), (2, "spam.example")]
# Where the installed tool runs mode 1 with the example template.
FILTER_SITE = "/srv/filter"
# The login of the example db.cfg (packaging/example_db_cfg.cmake).
EXAMPLE_USER = "hostcfg_web"
EXAMPLE_PASSWORD = "CHANGE-ME"
# Where the installed tool runs modes 2 and 3: the packaged ProxyFolder, in
# the folder that Debian's /etc/squid/squid.conf includes.
SITE = "/etc/squid/conf.d"
UNITS = ["/lib/systemd/system/hostcfg@.service", "/lib/systemd/system/hostcfg@.timer"]
VERIFY = "/usr/libexec/hostcfg/verify-squid"


def project_version():
    """The version the package carries: the build's, release and commit."""
    return build_version()


def run(*args, **kw):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=kw.pop("check", True), **kw)


def deb_path():
    path = os.environ.get("HOSTCFG_DEB")
    if not path:
        raise unittest.SkipTest("HOSTCFG_DEB names no package")
    return path


class PackageContentsTest(unittest.TestCase):
    def setUp(self):
        self.deb = deb_path()

    def test_file_name_carries_version_and_architecture(self):
        arch = run("dpkg", "--print-architecture").stdout.decode().strip()
        self.assertEqual("hostcfg_%s_%s.deb" % (project_version(), arch),
                         os.path.basename(self.deb))

    def test_files_and_modes(self):
        listing = run("dpkg-deb", "--contents", self.deb).stdout.decode().splitlines()
        entries = {}
        for line in listing:
            fields = line.split()
            entries[fields[5].lstrip(".")] = (fields[0], fields[1])
        want = {
            "/usr/sbin/hostcfg": "-rwxr-xr-x",
            CONFFILE: "-rw-------",
            "/usr/share/man/man8/hostcfg.8.gz": "-rw-r--r--",
            "/usr/share/doc/hostcfg/copyright": "-rw-r--r--",
            "/usr/share/doc/hostcfg/changelog.gz": "-rw-r--r--",
            VERIFY: "-rwxr-xr-x",
        }
        for unit in UNITS:
            want[unit] = "-rw-r--r--"
        for name in EXAMPLES:
            want[EXAMPLES_DIR + name] = "-rw-r--r--"
        for path, mode in want.items():
            with self.subTest(path=path):
                self.assertEqual((mode, "root/root"), entries.get(path))
        # Nothing of the build machine may travel along (a staging folder, a
        # path below the build tree).
        for path, (mode, owner) in entries.items():
            with self.subTest(path=path):
                self.assertRegex(path, r"^/(etc/hostcfg|usr/(sbin|share|libexec)|lib/systemd)(/|$)"
                                 r"|^/(etc|usr|lib)?/?$")
                self.assertEqual("root/root", owner)

    def test_systemd_reads_the_packaged_units(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed (Debian's systemd package)")
        with tempfile.TemporaryDirectory() as tmp:
            run("dpkg-deb", "-x", self.deb, tmp)
            self.assertEqual((0, ""), verify_units(os.path.join(tmp, "lib/systemd/system"),
                                                   os.path.join(tmp, "usr/sbin/hostcfg")))

    def test_control_data(self):
        fields = {}
        for name in ["Package", "Version", "Architecture", "Section", "Depends", "Recommends"]:
            fields[name] = run("dpkg-deb", "--field", self.deb, name).stdout.decode().strip()
        self.assertEqual("hostcfg", fields["Package"])
        self.assertEqual(project_version(), fields["Version"])
        self.assertEqual("admin", fields["Section"])
        # The libraries the tool opens at run time: the ODBC driver manager and
        # ICU. The C++ runtime is linked in.
        self.assertRegex(fields["Depends"], r"\blibodbc2\b")
        self.assertRegex(fields["Depends"], r"\blibicu\d+\b")
        self.assertNotRegex(fields["Depends"], r"\blibstdc\+\+6\b")
        # The driver the default settings name.
        self.assertRegex(fields["Recommends"], r"\btdsodbc\b")
        conffiles = run("dpkg-deb", "--info", self.deb, "conffiles").stdout.decode()
        self.assertEqual([CONFFILE], conffiles.split())

    def test_lintian_reports_nothing(self):
        # Not even information tags: the hardening ones (the build flags of
        # dpkg-buildflags) and the unneeded .comment section included.
        r = run("lintian", "--fail-on", "error,warning", "--display-info", self.deb, check=False)
        report = (r.stdout + r.stderr).decode()
        self.assertEqual(0, r.returncode, report)
        self.assertNotRegex(report, r"hardening-")
        self.assertEqual([], re.findall(r"(?m)^[EWIPX]: .*$", report))

    def test_executable_is_hardened(self):
        with tempfile.TemporaryDirectory() as tmp:
            run("dpkg-deb", "-x", self.deb, tmp)
            exe = os.path.join(tmp, "usr/sbin/hostcfg")
            dynamic = run("readelf", "--dynamic", exe).stdout.decode()
            symbols = run("readelf", "--dyn-syms", "--wide", exe).stdout.decode()
            headers = run("readelf", "--program-headers", "--wide", exe).stdout.decode()
        self.assertRegex(dynamic, r"\(FLAGS_1\).*\bNOW\b")   # bind-now
        self.assertRegex(dynamic, r"\(FLAGS_1\).*\bPIE\b")
        self.assertIn("GNU_RELRO", headers)
        self.assertRegex(symbols, r"__\w+_chk\b")          # fortified calls
        self.assertIn("__stack_chk_fail", symbols)

    def test_example_db_cfg_holds_the_encoded_example_login(self):
        with tempfile.TemporaryDirectory() as tmp:
            run("dpkg-deb", "-x", self.deb, tmp)
            with open(os.path.join(tmp, EXAMPLES_DIR.lstrip("/"), "db.cfg")) as f:
                text = f.read()
        body = text[text.index("[MainHost]"):]
        self.assertEqual(["[MainHost]"], re.findall(r"\[\w+\]", text))  # comments above it only
        self.assertIn("DBUSER_E_COM=%s\n" % encode(EXAMPLE_USER), body)
        self.assertIn("DBPWD_E_COM=%s\n" % encode(EXAMPLE_PASSWORD), body)

    def test_changelog_and_manual_name_the_build(self):
        # Two builds of different commits are told apart by every file
        # that carries a version, not only by the control data.
        with tempfile.TemporaryDirectory() as tmp:
            run("dpkg-deb", "-x", self.deb, tmp)
            with gzip.open(os.path.join(tmp, "usr/share/doc/hostcfg/changelog.gz")) as f:
                changelog = f.read().decode()
            with gzip.open(os.path.join(tmp, "usr/share/man/man8/hostcfg.8.gz")) as f:
                page = f.read().decode()
        self.assertTrue(changelog.startswith("hostcfg (%s) unstable;" % project_version()),
                        changelog.splitlines()[0])
        self.assertIn('"hostcfg %s"' % project_version(), page.splitlines()[1])

    def test_packaged_man_page_renders_without_warnings(self):
        with tempfile.TemporaryDirectory() as tmp:
            run("dpkg-deb", "-x", self.deb, tmp)
            with gzip.open(os.path.join(tmp, "usr/share/man/man8/hostcfg.8.gz")) as f:
                page = f.read()
        r = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8"], input=page,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((0, b""), (r.returncode, r.stderr))


class InstalledToolTest(unittest.TestCase):
    """Installs the package into a scratch root and runs the installed tool
    there with that root's /etc/hostcfg/deploy.cfg."""

    @classmethod
    def setUpClass(cls):
        cls.deb = deb_path()
        cls.tmp = tempfile.mkdtemp(prefix="hostcfg-root-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.real_etc_before = os.path.lexists("/etc/hostcfg")
        # Private propagation keeps the bind mounts out of the machine's own
        # namespace: the root is removed afterwards, and a mount seen from
        # outside would take the lent system folders with it.
        namespace = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            namespace += ["--user", "--map-root-user"]
        # A SQL Server stand-in that takes only the example db.cfg's login,
        # serving a table made from the packaged schema.
        extracted = os.path.join(cls.tmp, "deb")
        run("dpkg-deb", "-x", cls.deb, extracted)
        endpoint_db = os.path.join(cls.tmp, "endpoint.db")
        make_bindings(endpoint_db, os.path.join(extracted, EXAMPLES_DIR.lstrip("/"), "schema.sql"))
        make_filter_tables(endpoint_db,
                           os.path.join(extracted, EXAMPLES_DIR.lstrip("/"), "filter_schema.sql"))
        endpoint = Endpoint(endpoint_db, cls.tmp, user=EXAMPLE_USER, password=EXAMPLE_PASSWORD,
                            database="vimsek")
        with endpoint:
            r = run(*namespace, sys.executable, os.path.abspath(__file__), "--inside",
                    cls.root, os.path.abspath(cls.deb), str(endpoint.port), check=False)
            cls.logins = endpoint.logins()
        if r.returncode != 0:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise AssertionError("scratch install failed: %s" % r.stderr.decode())
        cls.report = json.loads(r.stdout)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_dpkg_registers_the_conffile_and_keeps_its_mode(self):
        self.assertEqual("install ok installed", self.report["status"])
        self.assertEqual([CONFFILE], self.report["conffiles"])
        self.assertEqual("0o600", self.report["deploy_mode"])

    def test_version_names_the_roots_settings(self):
        self.assertEqual(0, self.report["version"]["rc"])
        self.assertEqual(["hostcfg " + project_version(), "deploy.cfg: " + CONFFILE],
                         self.report["version"]["out"].splitlines())

    def assert_written(self, run2):
        self.assertEqual((0, ""), (run2["rc"], run2["err"]))
        self.assertEqual("OK_2", run2["out"].splitlines()[-1])
        self.assertEqual("".join(d + "\r\n" for _, d in BINDINGS), run2["domain.list"])
        conf = run2["squid.conf"]
        for address in sorted({a for a, _ in BINDINGS}):
            self.assertIn("cache_peer " + address, conf)
        for _, domain in BINDINGS:
            self.assertIn(domain, conf)

    def test_example_login_reaches_sql_server_with_the_packaged_settings(self):
        # The packaged deploy.cfg as it stands (FreeTDS, dstdomain ACLs, the
        # check by /usr/sbin/squid), the example db.cfg with only DBIP
        # changed, the example template, the example schema: Squid's parse
        # of the template with the generated lines passed, or no file would
        # have been written.
        self.assert_written(self.report["sql_server"])
        self.assertIn("cache_peer_access", self.report["sql_server"]["squid.conf"])
        self.assertEqual({EXAMPLE_USER}, {login["user"] for login in self.logins})

    def test_mode_1_runs_with_the_example_template_and_schema(self):
        # The example template in a folder of its own, the example db.cfg
        # as FilterSettingsPath names it, the tables of the example schema.
        run1 = self.report["mode1"]
        self.assertEqual((0, "", "OK_1"), (run1["rc"], run1["err"], run1["out"].splitlines()[-1]))
        keywords = "@".join(encode("%s[%d]" % (name, level))
                            for name, level in [("alpha", 2), ("beta", 5)])
        self.assertEqual("[Keywords]\nList=%s\n[Domains]\nList=%s\n" % (
            keywords, "".join("@" + d for _, d in FILTER_DOMAINS)),
            run1["IISFILTER.CFG"][:run1["IISFILTER.CFG"].index("[FilterDatabase]")])
        self.assertNotIn("${", run1["IISFILTER.CFG"])

    def test_mode_2_runs_on_the_settings_under_etc(self):
        # The root's deploy.cfg names the SQLite driver; with the built-in
        # default (FreeTDS) this run could not have reached the database.
        self.assert_written(self.report["mode2"])

    def test_check_refuses_what_squid_refuses(self):
        if not self.report["squid"]:
            self.skipTest("no /usr/sbin/squid on this machine")
        refused = self.report["refused"]
        self.assertRegex(refused["err"], r"(?m)^Check Failed: .*no_such_directive")
        self.assertEqual(self.report["mode2"]["squid.conf"], refused["squid.conf"])

    def test_real_etc_is_left_alone(self):
        self.assertEqual(self.real_etc_before, os.path.lexists("/etc/hostcfg"))


# What follows runs inside the private namespace, as (mapped) root.

def lend_system(root):
    """Makes the build machine's libraries, /proc and ODBC driver
    registrations visible inside `root`."""
    for lib in ["usr/lib", "usr/lib64"]:
        if os.path.isdir("/" + lib):
            os.makedirs(os.path.join(root, lib), exist_ok=True)
            run("mount", "--bind", "/" + lib, os.path.join(root, lib))
    for link in ["lib", "lib64"]:
        target = "/" + link
        dest = os.path.join(root, link)
        if os.path.islink(target):
            # The package's own /lib holds only its systemd units, which the
            # runs here do not read: the machine's merged /lib takes its place.
            if os.path.isdir(dest) and not os.path.islink(dest):
                shutil.rmtree(dest)
            os.symlink(os.readlink(target), dest)
        elif os.path.isdir(target):
            os.makedirs(dest)
            run("mount", "--bind", target, dest)
    os.makedirs(os.path.join(root, "proc"))
    run("mount", "--rbind", "/proc", os.path.join(root, "proc"))
    for name in ["odbcinst.ini", "odbc.ini", "ld.so.cache"]:
        if os.path.exists("/etc/" + name):
            shutil.copy2("/etc/" + name, os.path.join(root, "etc", name))


def install(root, deb):
    admin = os.path.join(root, "var/lib/dpkg")
    for sub in ["info", "updates", "triggers"]:
        os.makedirs(os.path.join(admin, sub))
    for name in ["status", "available"]:
        open(os.path.join(admin, name), "w").close()
    # The root holds no other package, so its dependencies cannot be met
    # there; the build machine lends its libraries instead.
    run("dpkg", "--root=" + root, "--force-depends", "--force-not-root",
        "--log=/dev/null", "--install", deb)


def make_bindings(path, schema):
    """A SQLite file of the bindings, made with the packaged schema."""
    con = sqlite3.connect(path)
    with open(schema) as f:
        con.executescript(f.read())
    con.executemany("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                    " vpsBindDomain) VALUES (?, 1, ?, ?)",
                    [(HOST, a, d) for a, d in BINDINGS])
    con.commit()
    con.close()


def make_filter_tables(path, schema):
    """Mode 1's tables in the SQLite file at `path`, made with the packaged
    schema."""
    con = sqlite3.connect(path)
    with open(schema) as f:
        con.executescript(f.read())
    con.executemany("INSERT INTO filterKeyList (filterKeyID, filterKeyName, filterKeyLevel)"
                    " VALUES (?, ?, ?)", FILTER_KEYWORDS)
    con.executemany("INSERT INTO filterDomainList (filterDomainID, filterDomainName)"
                    " VALUES (?, ?)", FILTER_DOMAINS)
    con.commit()
    con.close()


def make_site(root, site):
    """The Debian layout: the tool writes into /etc/squid/conf.d, which the
    squid package's /etc/squid/squid.conf (the machine's own, copied) includes,
    from the example template with that folder's domain.list; the check runs
    the machine's squid, lent to the root. False when the machine has no
    squid to lend."""
    examples = os.path.join(root, EXAMPLES_DIR.lstrip("/"))
    os.makedirs(site)
    make_bindings(os.path.join(site, "bindings.db"), os.path.join(examples, "schema.sql"))
    with open(os.path.join(examples, "squid.conf.template")) as f:
        template = f.read()
    with open(os.path.join(site, "squid.conf.template"), "w") as f:
        f.write(template.replace('"/etc/squid/conf.d/domain.list"', '"%s/domain.list"' % SITE))
    main = os.path.join(root, "etc/squid/squid.conf")
    if os.path.exists("/etc/squid/squid.conf"):
        shutil.copy("/etc/squid/squid.conf", main)
    else:
        with open(main, "w") as f:
            f.write("http_port 3128\ninclude %s/*.conf\nhttp_access deny all\n" % SITE)
    if not os.path.exists("/usr/sbin/squid"):
        return False
    squid = os.path.join(root, "usr/sbin/squid")
    open(squid, "w").close()
    run("mount", "--bind", "/usr/sbin/squid", squid)
    # Its user (proxy), its MIME table, error pages and icons.
    for name in ["passwd", "group", "nsswitch.conf"]:
        if os.path.exists("/etc/" + name):
            shutil.copy2("/etc/" + name, os.path.join(root, "etc", name))
    for folder in ["usr/share/squid", "usr/share/squid-langpack"]:
        if os.path.isdir("/" + folder):
            os.makedirs(os.path.join(root, folder))
            run("mount", "--bind", "/" + folder, os.path.join(root, folder))
    return True


def run_chrooted(root, cwd, *args):
    def enter():
        os.chroot(root)
        os.chdir(cwd)
    r = subprocess.run(list(args), preexec_fn=enter, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env={"PATH": "/usr/sbin:/usr/bin"})
    return {"rc": r.returncode, "out": r.stdout.decode("gbk"), "err": r.stderr.decode("gbk")}


def inside(root, deb, port):
    install(root, deb)
    report = {}
    status = run("dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"),
                 "-W", "-f=${Status}", "hostcfg").stdout.decode()
    report["status"] = status
    with open(os.path.join(root, "var/lib/dpkg/info/hostcfg.conffiles")) as f:
        report["conffiles"] = f.read().split()
    deploy = os.path.join(root, CONFFILE.lstrip("/"))
    report["deploy_mode"] = oct(os.stat(deploy).st_mode & 0o777)

    lend_system(root)
    site = os.path.join(root, SITE.lstrip("/"))
    report["squid"] = make_site(root, site)
    if not report["squid"]:
        # No Squid to check with: the packaged check is turned off, as the
        # packaged file's comment tells an operator without Squid to do.
        with open(deploy) as f:
            text = f.read()
        with open(deploy, "w") as f:
            f.write(re.sub(r"(?m)^ProxyCheck=.*$", "ProxyCheck=", text))
    # No Squid runs in the root, and the verify needs a shell it lacks: the
    # reload and its verify are turned off, as on a host whose Squid runs
    # elsewhere.
    with open(deploy) as f:
        text = f.read()
    with open(deploy, "w") as f:
        f.write(re.sub(r"(?m)^(ProxyReload|ProxyVerify)=.*$", r"\1=", text))
    report["version"] = run_chrooted(root, "/", "/usr/sbin/hostcfg", "--version")

    def mode2(name):
        result = run_chrooted(root, SITE, "/usr/sbin/hostcfg", "2", HOST)
        for output in ["squid.conf", "domain.list"]:
            path = os.path.join(site, output)
            result[output] = (open(path, "rb").read().decode("gbk") if os.path.exists(path)
                              else None)
        report[name] = result

    # The packaged settings as they stand, the example db.cfg pointed at the
    # endpoint.
    with open(os.path.join(root, EXAMPLES_DIR.lstrip("/"), "db.cfg")) as f:
        example = f.read()
    with open(os.path.join(site, "db.cfg"), "w") as f:
        f.write(re.sub(r"(?m)^DBIP=.*$", "DBIP=127.0.0.1,%s" % port, example))
    mode2("sql_server")
    # Mode 1 with the example template, its login where FilterSettingsPath
    # names it.
    filter_site = os.path.join(root, FILTER_SITE.lstrip("/"))
    os.makedirs(filter_site)
    shutil.copy(os.path.join(root, EXAMPLES_DIR.lstrip("/"), "IISFILTER.CFG.template"),
                filter_site)
    with open(os.path.join(root, "etc/hostcfg/db.cfg"), "w") as f:
        f.write(re.sub(r"(?m)^DBIP=.*$", "DBIP=127.0.0.1,%s" % port, example))
    os.chmod(os.path.join(root, "etc/hostcfg/db.cfg"), 0o600)
    result = run_chrooted(root, FILTER_SITE, "/usr/sbin/hostcfg", "1", HOST)
    output = os.path.join(filter_site, "IISFILTER.CFG")
    result["IISFILTER.CFG"] = (open(output, "rb").read().decode("gbk")
                               if os.path.exists(output) else "")
    report["mode1"] = result
    for name in ["squid.conf", "domain.list"]:
        if os.path.exists(os.path.join(site, name)):
            os.remove(os.path.join(site, name))

    # What an operator does on a machine whose database is a SQLite file.
    with open(deploy) as f:
        text = f.read()
    with open(deploy, "w") as f:
        f.write(re.sub(r"(?m)^OdbcDriver=.*$", "OdbcDriver=SQLite3", text))
    with open(os.path.join(site, "db.cfg"), "w") as f:
        f.write("[MainHost]\nDBNAME=bindings.db\n")
    mode2("mode2")

    # A template Squid refuses: the check keeps the last good file.
    if not report["squid"]:
        json.dump(report, sys.stdout)
        return
    with open(os.path.join(site, "squid.conf.template"), "a") as f:
        f.write("no_such_directive on\n")
    mode2("refused")
    json.dump(report, sys.stdout)


if __name__ == "__main__" and sys.argv[1:2] == ["--inside"]:
    inside(sys.argv[2], sys.argv[3], sys.argv[4])
elif __name__ == "__main__":
    unittest.main()
