#!/usr/bin/env python3
"""A burst of triggers against one or more builds of the tool, run by hand
(not by the tests). Each trigger changes one binding, commits it and starts
`hostcfg 2 HOST` at once, over BINDINGS already there (four a back end); the
triggers are spread evenly over SPREAD seconds, behind a ProxyCheck that sleeps CHECK seconds and then passes (or, with
--real-check, runs Squid's own parse) and a ProxyReload that only counts.
For each build it prints how many triggers ended well or `Run Locked`, how
many of the changes reached domain.list, how many checks and reloads ran,
and how long the burst took from the first trigger to the end of the last
run. Give today's build first: it is the floor the others are held to.

    bench/burst.py [--triggers 20 100] [--check 3] [--lock-wait 2] [--spread 2]
                   [--bindings 10000] [--merge-quiet 0] [--real-check]
                   NAME=BINARY ...
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HOST = "192.0.2.10"
SCHEMA = """
CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY, vpsbindhostip VARCHAR(50),
  vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));
"""


def prepare(folder, binary, args):
    exe = os.path.join(folder, "hostcfg")
    shutil.copy2(binary, exe)
    check = "#!/bin/sh\necho $$ >> checks.log\nsleep %s\n" % args.check
    check += 'exec /usr/sbin/squid "$@"\n' if args.real_check else "exit 0\n"
    reload = "#!/bin/sh\necho $$ >> reloads.log\n"
    for name, text in (("check", check), ("reload", reload)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(folder, name), 0o755)
    settings = {"OdbcDriver": "SQLite3", "FallbackDatabase": "bindings.db",
                "ProxySyntax": "cache_peer_access", "ProxyCheck": "./check",
                "ProxyReload": "./reload", "RunLockWait": str(args.lock_wait),
                "ExitStatus": "detailed", "MergeQuiet": str(args.merge_quiet)}
    with open(os.path.join(folder, "deploy.cfg"), "w") as f:
        f.write("[Deployment]\r\n" + "".join("%s=%s\r\n" % kv for kv in settings.items()))
    with open(os.path.join(folder, "db.cfg"), "w") as f:
        f.write("[MainHost]\r\nDBNAME=bindings.db\r\n")
    with open(os.path.join(folder, "squid.conf.template"), "wb") as f:
        f.write(b"http_port 3128 accel vhost\r\n${recordliststr}acl served dstdomain \"%s\"\r\n"
                b"http_access allow served\r\nhttp_access deny all\r\n"
                % os.path.join(folder, "domain.list").encode())
    db = sqlite3.connect(os.path.join(folder, "bindings.db"))
    db.executescript(SCHEMA)
    db.executemany("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP, "
                   "vpsBindDomain) VALUES (?, 1, ?, ?)",
                   ((HOST, "10.%d.%d.%d" % (i // 4 // 62500 % 250, i // 4 // 250 % 250,
                                            i // 4 % 250 + 1), "base%d.test" % i)
                    for i in range(args.bindings)))
    db.commit()
    return exe, db


def burst(binary, size, args):
    folder = tempfile.mkdtemp(prefix="hostcfg-burst-")
    try:
        exe, db = prepare(folder, binary, args)
        runs = []
        start = time.monotonic()
        for i in range(size):
            due = start + args.spread * i / max(1, size - 1)
            time.sleep(max(0.0, due - time.monotonic()))
            db.execute("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                       " vpsBindDomain) VALUES (?, 1, '10.9.0.1', ?)", (HOST, "new%d.test" % i))
            db.commit()
            runs.append(subprocess.Popen([exe, "2", HOST], cwd=folder, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL))
        outcomes = {"ok": 0, "Run Locked": 0, "other": 0, "merged": 0}
        for p in runs:
            out, err = p.communicate()
            if b"Run Locked: " in err:
                outcomes["Run Locked"] += 1
            elif p.returncode == 0:
                outcomes["ok"] += 1
            else:
                outcomes["other"] += 1
            if b"Merged: " in err:
                outcomes["merged"] += 1
        took = time.monotonic() - start
        db.close()
        names = set(open(os.path.join(folder, "domain.list"), "rb").read().split())
        changes = sum(1 for i in range(size) if b"new%d.test" % i in names)

        def count(name):
            path = os.path.join(folder, name)
            return len(open(path).read().split()) if os.path.exists(path) else 0

        return dict(outcomes, changes=changes, checks=count("checks.log"),
                    reloads=count("reloads.log"), seconds=took)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--triggers", type=int, nargs="+", default=[20, 100])
    parser.add_argument("--check", type=float, default=3)
    parser.add_argument("--lock-wait", type=int, default=2)
    parser.add_argument("--spread", type=float, default=2)
    parser.add_argument("--bindings", type=int, default=10000)
    parser.add_argument("--merge-quiet", type=int, default=0)
    parser.add_argument("--real-check", action="store_true")
    parser.add_argument("builds", nargs="+", metavar="NAME=BINARY")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    print("check %ss, RunLockWait=%d, MergeQuiet=%d, %d bindings, triggers over %ss%s"
          % (args.check, args.lock_wait, args.merge_quiet, args.bindings, args.spread,
             ", the real check" if args.real_check else ""))
    print("%-8s %8s %4s %10s %5s %6s %7s %6s %7s %8s" % (
        "build", "triggers", "ok", "Run Locked", "other", "merged", "changes", "checks",
        "reloads", "seconds"))
    for size in args.triggers:
        floor = None
        for name, binary in builds:
            r = burst(binary, size, args)
            line = "%-8s %8d %4d %10d %5d %6d %7d %6d %7d %8.1f" % (
                name, size, r["ok"], r["Run Locked"], r["other"], r["merged"], r["changes"],
                r["checks"], r["reloads"], r["seconds"])
            if floor is None:
                floor = r
            else:
                line += "   (reloads x%.2f, seconds x%.2f of %s)" % (
                    r["reloads"] / max(1, floor["reloads"]), r["seconds"] / floor["seconds"],
                    builds[0][0])
            print(line)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
