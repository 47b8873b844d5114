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


class Scratch:
    """A folder with the executable, an optional deploy.cfg and the inputs."""

    def __init__(self, deploy=None, binary=BINARY, wrapper=None):
        self.dir = tempfile.mkdtemp(prefix="hostcfg-test-")
        self.exe = os.path.join(self.dir, os.path.basename(binary))
        self.wrapper = WRAPPER if wrapper is None else wrapper
        self.line_end = b"\r\n" if binary.lower().endswith(".exe") else b"\n"
        shutil.copy2(binary, self.exe)
        if deploy is not None:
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
        proc = subprocess.run(self.wrapper + [self.exe] + list(args), cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=timeout)
        return Result(proc, self.line_end)

    def files(self):
        """The folder's names, but for the run lock file and the burst's slot,
        which a run makes once and leaves for the next."""
        return sorted(n for n in os.listdir(self.dir) if n not in (RUN_LOCK, BURST_SLOT))
