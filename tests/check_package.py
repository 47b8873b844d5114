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

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
HOST = "192.0.2.10"
BINDINGS = [("10.0.0.5", "alpha.test"), ("10.0.0.5", "www.alpha.test"),
            ("10.0.0.7", "beta.test")]
CONFFILE = "/etc/hostcfg/deploy.cfg"


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(hostcfg VERSION ([0-9.]+)", f.read()).group(1)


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
        }
        for path, mode in want.items():
            with self.subTest(path=path):
                self.assertEqual((mode, "root/root"), entries.get(path))
        # Nothing of the build machine may travel along (a staging folder, a
        # path below the build tree).
        for path, (mode, owner) in entries.items():
            with self.subTest(path=path):
                self.assertRegex(path, r"^/(etc/hostcfg|usr/(sbin|share))(/|$)|^/(etc|usr)?/?$")
                self.assertEqual("root/root", owner)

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

    def test_lintian_reports_no_errors(self):
        r = run("lintian", "--fail-on", "error", "--display-info", self.deb, check=False)
        report = (r.stdout + r.stderr).decode()
        self.assertEqual(0, r.returncode, report)
        self.assertNotRegex(report, r"(?m)^E: ")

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
        r = run(*namespace, sys.executable, os.path.abspath(__file__), "--inside",
                cls.root, os.path.abspath(cls.deb), check=False)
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

    def test_mode_2_runs_on_the_settings_under_etc(self):
        # The root's deploy.cfg names the SQLite driver; with the built-in
        # default (FreeTDS) this run could not have reached the database.
        run2 = self.report["mode2"]
        self.assertEqual((0, ""), (run2["rc"], run2["err"]))
        self.assertEqual("OK_2", run2["out"].splitlines()[-1])
        self.assertEqual("".join(d + "\r\n" for _, d in BINDINGS), run2["domain.list"])
        conf = run2["squid.conf"]
        for address in sorted({a for a, _ in BINDINGS}):
            self.assertIn("cache_peer " + address, conf)
        for _, domain in BINDINGS:
            self.assertIn(domain, conf)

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


def make_site(site):
    os.makedirs(site)
    con = sqlite3.connect(os.path.join(site, "bindings.db"))
    con.executescript(
        "CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY, vpsbindhostip VARCHAR(50),"
        " vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));")
    con.executemany("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                    " vpsBindDomain) VALUES (?, 1, ?, ?)",
                    [(HOST, a, d) for a, d in BINDINGS])
    con.commit()
    con.close()
    with open(os.path.join(site, "db.cfg"), "w") as f:
        f.write("[MainHost]\nDBNAME=bindings.db\n")
    with open(os.path.join(site, "squid.conf.template"), "wb") as f:
        f.write(b"http_port 80 accel\r\n${recordliststr}")


def run_chrooted(root, cwd, *args):
    def enter():
        os.chroot(root)
        os.chdir(cwd)
    r = subprocess.run(list(args), preexec_fn=enter, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env={"PATH": "/usr/sbin:/usr/bin"})
    return {"rc": r.returncode, "out": r.stdout.decode("gbk"), "err": r.stderr.decode("gbk")}


def inside(root, deb):
    install(root, deb)
    report = {}
    status = run("dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"),
                 "-W", "-f=${Status}", "hostcfg").stdout.decode()
    report["status"] = status
    with open(os.path.join(root, "var/lib/dpkg/info/hostcfg.conffiles")) as f:
        report["conffiles"] = f.read().split()
    deploy = os.path.join(root, CONFFILE.lstrip("/"))
    report["deploy_mode"] = oct(os.stat(deploy).st_mode & 0o777)

    # What an operator does on a machine whose database is a SQLite file.
    with open(deploy) as f:
        text = f.read()
    with open(deploy, "w") as f:
        f.write(re.sub(r"(?m)^OdbcDriver=.*$", "OdbcDriver=SQLite3", text))

    lend_system(root)
    make_site(os.path.join(root, "srv/site"))
    report["version"] = run_chrooted(root, "/", "/usr/sbin/hostcfg", "--version")
    mode2 = run_chrooted(root, "/srv/site", "/usr/sbin/hostcfg", "2", HOST)
    for name in ["squid.conf", "domain.list"]:
        path = os.path.join(root, "srv/site", name)
        mode2[name] = open(path, "rb").read().decode("gbk") if os.path.exists(path) else None
    report["mode2"] = mode2
    json.dump(report, sys.stdout)


if __name__ == "__main__" and sys.argv[1:2] == ["--inside"]:
    inside(sys.argv[2], sys.argv[3])
elif __name__ == "__main__":
    unittest.main()
