"""Scratch folders for whole-program tests.

Each test gets a folder of its own holding a copy of the executable (the
tool reads deploy.cfg from the folder of its executable, found through
/proc/self/exe, so a symbolic link would not do) and runs the tool with that
folder as its current directory.

The Windows build runs the same tests through a wrapper (HOSTCFG_WRAPPER,
e.g. wine). Its console lines end in CR LF: a Result checks that every line
does and gives the streams with LF line ends, so the tests compare the same
bytes on both platforms, and a line that ends otherwise still fails them.
"""

import os
import shlex
import shutil
import sqlite3
import subprocess
import sys
import tempfile

BINARY = os.environ.get("HOSTCFG_BINARY") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "build", "hostcfg")
SOURCE_DIR = os.environ.get("HOSTCFG_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..")

# The lock file a run takes in the folder of its outputs.
RUN_LOCK = ".hostcfg.lock"
# Beside it, the slot of the run that waits for it, for the runs that merge
# into that run.
BURST_SLOT = ".hostcfg.wait"

WRAPPER = shlex.split(os.environ.get("HOSTCFG_WRAPPER") or "")
WINDOWS = BINARY.lower().endswith(".exe")
LINE_END = b"\r\n" if WINDOWS else b"\n"


def posix_only(reason):
    """Skips a test on the Windows build, saying why it has no meaning there."""
    import unittest
    return unittest.skipIf(WINDOWS, "POSIX only: " + reason)


def to_lf(data, line_end=LINE_END):
    """`data` with the platform's line ends as LF. Data holding an LF that is
    not part of a platform line end is given back as it stands, so that an
    exact comparison shows the stray line end."""
    if line_end == b"\n" or data.count(b"\n") != data.count(line_end):
        return data
    return data.replace(line_end, b"\n")


def release_version():
    """The release number the project's CMakeLists.txt gives."""
    import re
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(hostcfg VERSION ([0-9.]+)", f.read()).group(1)


def build_version():
    """The version a build of SOURCE_DIR carries: the release number, and
    where the source is a git checkout of its own, "+git", the commit's
    date (UTC) and its hash in ten digits (1.0.0+git20270102.1a2b3c4d5e)."""
    def git(*args):
        return subprocess.run(["git"] + list(args), cwd=SOURCE_DIR, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True,
                              env=dict(os.environ, TZ="UTC"))
    if shutil.which("git") is None:
        return release_version()
    top = git("rev-parse", "--show-toplevel")
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(SOURCE_DIR):
        return release_version()
    commit = git("log", "-1", "--abbrev=10", "--format=%cd.%h", "--date=format-local:%Y%m%d")
    return "%s+git%s" % (release_version(), commit.stdout.strip())


SYMBOLS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def encode(data, symbols=SYMBOLS):
    """The credential encoding: two bytes to three symbols, odd lengths
    completed with a zero byte."""
    if isinstance(data, str):
        data = data.encode("gbk")
    out = []
    for i in range(0, len(data), 2):
        b0 = data[i]
        b1 = data[i + 1] if i + 1 < len(data) else 0
        out += [b0 >> 2, ((b0 & 3) << 4) | (b1 >> 4), (b1 & 15) << 2]
    return "".join(symbols[v] for v in out)


class Result:
    def __init__(self, proc, line_end=LINE_END):
        self.returncode = proc.returncode
        self.raw_stdout = proc.stdout
        self.raw_stderr = proc.stderr
        self.stdout = to_lf(proc.stdout, line_end)
        self.stderr = to_lf(proc.stderr, line_end)

    @property
    def out_lines(self):
        return self.stdout.decode("gbk").splitlines()

    @property
    def err_lines(self):
        return self.stderr.decode("gbk").splitlines()


# Scratch(deploy=NO_DEPLOY): no deploy.cfg beside the executable.
NO_DEPLOY = object()

# A deploy.cfg that sets nothing: every key at its default.
EMPTY_DEPLOY = b""


class Scratch:
    """A folder with the executable, its deploy.cfg and the inputs.

    The folder always holds a deploy.cfg beside the executable (`deploy`, or
    one that sets nothing), so a run never falls back to the machine's own
    /etc/hostcfg/deploy.cfg, which may hold anything. A test of that
    fallback passes `deploy=NO_DEPLOY` and runs the tool with
    run_with_system_settings, which points the system folder at settings of
    the test's own."""

    def __init__(self, deploy=None, binary=BINARY, wrapper=None):
        self.dir = tempfile.mkdtemp(prefix="hostcfg-test-")
        self.exe = os.path.join(self.dir, os.path.basename(binary))
        self.wrapper = WRAPPER if wrapper is None else wrapper
        self.line_end = b"\r\n" if binary.lower().endswith(".exe") else b"\n"
        shutil.copy2(binary, self.exe)
        if deploy is None:
            self.write("deploy.cfg", EMPTY_DEPLOY)
        elif deploy is not NO_DEPLOY:
            self.write_deploy(deploy)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode("gbk")
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def write_deploy(self, settings):
        lines = ["[Deployment]"] + ["%s=%s" % kv for kv in settings.items()]
        self.write("deploy.cfg", "\r\n".join(lines) + "\r\n")

    def sqlite(self, name, script):
        """Makes the SQLite file `name` from the SQL `script`, in one
        transaction: a commit per statement would sync the file each time."""
        con = sqlite3.connect(self.path(name))
        con.executescript("BEGIN;\n" + script + "\nCOMMIT;\n")
        con.commit()
        con.close()

    def run(self, *args, timeout=60):
        if not os.path.lexists(self.path("deploy.cfg")):
            raise AssertionError("a run without a deploy.cfg beside the executable would read "
                                 "the machine's own; use run_with_system_settings")
        proc = subprocess.run(self.wrapper + [self.exe] + list(args), cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=timeout)
        return Result(proc, self.line_end)

    def run_with_system_settings(self, system_files, *args, timeout=60):
        """Runs the tool as run() does, but where the system's settings
        folder (/etc/hostcfg) holds only `system_files` ({name: bytes}; an
        empty dict: an empty folder): in a private mount namespace, so the
        machine's folder is neither read nor touched."""
        folder = tempfile.mkdtemp(prefix="hostcfg-etc-")
        try:
            for name, data in system_files.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data.encode() if isinstance(data, str) else data)
            proc = subprocess.run(
                in_system_settings(folder, self.wrapper + [self.exe] + list(args)),
                cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                stdin=subprocess.DEVNULL, timeout=timeout)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return Result(proc, self.line_end)

    def files(self):
        """The folder's names, but for the run lock file and the burst's slot,
        which a run makes once and leaves for the next."""
        return sorted(n for n in os.listdir(self.dir) if n not in (RUN_LOCK, BURST_SLOT))


# The folder of system-wide settings the tool falls back to.
SYSTEM_SETTINGS = "/etc/hostcfg"


def namespace_command():
    """unshare's words for a private mount namespace (with a user namespace
    of its own where the tests do not run as root)."""
    command = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        command += ["--user", "--map-root-user"]
    return command


def _namespaces_work():
    if os.name != "posix" or WINDOWS or shutil.which("unshare") is None:
        return False
    r = subprocess.run(namespace_command() + ["mount", "--bind", "/", "/mnt"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


NAMESPACES = _namespaces_work()


def in_system_settings(folder, command):
    """`command` run where SYSTEM_SETTINGS is `folder`, in a private mount
    namespace that ends with it. Where the machine has no such folder, /etc
    is first overlaid with a scratch layer that holds the empty folder to
    mount on (nothing is written to the real /etc)."""
    return namespace_command() + [sys.executable, os.path.abspath(__file__),
                                  "--system-settings", folder, "--"] + list(command)


def _enter_system_settings(folder, command):
    layer = None
    if not os.path.isdir(SYSTEM_SETTINGS):
        layer = tempfile.mkdtemp(prefix="hostcfg-etc-layer-")
        os.mkdir(os.path.join(layer, "upper"))
        os.mkdir(os.path.join(layer, "work"))
        etc = os.path.dirname(SYSTEM_SETTINGS)
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        "lowerdir=%s,upperdir=%s/upper,workdir=%s/work" % (etc, layer, layer), etc],
                       check=True)
        os.mkdir(SYSTEM_SETTINGS)
    subprocess.run(["mount", "--bind", folder, SYSTEM_SETTINGS], check=True)
    try:
        return subprocess.run(command).returncode
    finally:
        # The mounts go with the namespace; the layer is the machine's.
        if layer is not None:
            subprocess.run(["umount", "-R", os.path.dirname(SYSTEM_SETTINGS)],
                           stderr=subprocess.DEVNULL)
            for root, dirs, _ in os.walk(layer):
                for name in dirs:
                    os.chmod(os.path.join(root, name), 0o700)
            shutil.rmtree(layer, ignore_errors=True)


if __name__ == "__main__" and sys.argv[1:2] == ["--system-settings"]:
    sys.exit(_enter_system_settings(sys.argv[2], sys.argv[4:]))
