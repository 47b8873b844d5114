"""Starting and stopping the TDS endpoint from a test, and building its SQLite file."""

import json
import os
import sqlite3
import subprocess
import sys

ENDPOINT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "endpoint.py")


def make_database(path, statements):
    """Creates the SQLite file `path` from a list of statements (or (sql, params) pairs)."""
    conn = sqlite3.connect(path)
    try:
        for item in statements:
            if isinstance(item, tuple):
                conn.execute(*item)
            else:
                conn.execute(item)
        conn.commit()
    finally:
        conn.close()


class Endpoint:
    """The endpoint as a child process on a free loopback port, for one `with` block."""

    def __init__(self, db, folder, user=None, password=None, database=None, hang=False,
                 drop_after_rows=None):
        self.log_path = os.path.join(folder, "endpoint.log")
        self.args = [sys.executable, ENDPOINT, "--db", db, "--port", "0", "--log", self.log_path]
        if user is not None:
            self.args += ["--user", user, "--password", password]
        if database is not None:
            self.args += ["--database", database]
        if hang:
            self.args.append("--hang")
        if drop_after_rows is not None:
            self.args += ["--drop-after-rows", str(drop_after_rows)]
        self.proc = None
        self.port = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("endpoint did not start: %r" % line)
        self.port = int(line)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()

    def connection_string(self, database, user="", password="", extra="TDS_Version=7.4"):
        return ("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%d;DATABASE=%s;UID=%s;PWD=%s;%s"
                % (self.port, database, user, password, extra))

    def log(self):
        """The JSON lines the endpoint has logged so far."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def statements(self):
        return [e for e in self.log() if e["event"] == "statement"]

    def logins(self):
        return [e for e in self.log() if e["event"] == "login"]
