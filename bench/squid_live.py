#!/usr/bin/env python3
"""A live Squid on the tool's output, run by hand (not by the tests): how it
answers a client over time, and how long a reconfigure leaves it silent.

    bench/squid_live.py [--hostcfg BINARY] [--squid SQUID] [--syntax SYNTAX] [--peers N]
                        [--names K] [--seconds S] [--reconfigure-at T] [--live PEERS]

Makes a vps_BindList of N back ends (default 1,000) with K names each
(default 10), on loopback addresses 127.R.x.y, has hostcfg 2 write its outputs
in ProxySyntax SYNTAX (default cache_peer_access; hosts_file also writes
domain.hosts, which Squid reads at its start and at every reconfigure) from a
live serving template (only the names of domain.list
let in, every request to a peer), starts HTTP back ends on port 80 of the
first PEERS addresses (default: all of them; they answer with their own
address), and starts Squid on 127.0.0.1 and a free port, stopped by its pid.
Then a client sends one request every 50 ms, each for a name of a live back
end, for S seconds (default 300), each with a 5-second bound. With
--reconfigure-at T, Squid is told to reconfigure T seconds in: by SIGHUP to
its pid, or with --reconfigure-command by `squid -k reconfigure`, which first
parses the whole file in its own process (as long again as the running
Squid's parse, during which the running one still answers) and only then
signals it. Prints every
request that failed or went to the wrong back end, then the counts, the
longest time without an answer (from the last answered request to the next
one), and Squid's CPU and memory at the end. Runs as root (port 80).
"""

import argparse
import http.client
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import squid_harness  # noqa: E402  (the tests' back ends and live template)

HOST = "192.0.2.10"


def make_db(path, addresses, names):
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY, vpsbindhostip"
                " VARCHAR(50), vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50),"
                " vpsBindDomain NVARCHAR(255))")
    rows = []
    for b, address in enumerate(addresses):
        for k in range(names):
            i = b * names + k
            name = ("\u4e2d\u6587%07d.\u6d4b\u8bd5" % i) if i % 4 == 3 else "site%07d.example" % i
            rows.append((HOST, 1, address, ("*." if i % 8 == 0 else "") + name))
    con.executemany("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                    " vpsBindDomain) VALUES (?,?,?,?)", rows)
    con.commit()
    con.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hostcfg", default=os.path.join(ROOT, "build", "hostcfg"))
    ap.add_argument("--squid", default=squid_harness.squid_binary())
    ap.add_argument("--syntax", default="cache_peer_access")
    ap.add_argument("--peers", type=int, default=1000)
    ap.add_argument("--names", type=int, default=10)
    ap.add_argument("--seconds", type=float, default=300)
    ap.add_argument("--reconfigure-at", type=float, default=None)
    ap.add_argument("--reconfigure-command", action="store_true")
    ap.add_argument("--live", type=int, default=None)
    ap.add_argument("--start-bound", type=float, default=1200)
    args = ap.parse_args()

    base = random.randint(1, 254)
    addresses = ["127.%d.%d.%d" % (base, i // 250, 2 + i % 250) for i in range(args.peers)]
    live = addresses[:args.live or args.peers]
    folder = squid_harness.SquidFolder()
    work = tempfile.mkdtemp(prefix="hostcfg-live-")
    back_ends, squid = [], None
    try:
        make_db(os.path.join(work, "bench.db"), addresses, args.names)
        shutil.copy(args.hostcfg, os.path.join(work, "hostcfg"))
        with open(os.path.join(work, "deploy.cfg"), "w") as f:
            f.write("[Deployment]\nDatabaseClient=sqlite\nProxySyntax=%s\n" % args.syntax)
        with open(os.path.join(work, "db.cfg"), "w") as f:
            f.write("[MainHost]\nDBNAME=bench.db\n")
        port = squid_harness.free_port()
        template = squid_harness.live_template(folder.path, port,
                                               served=os.path.join(work, "domain.list"))
        with open(os.path.join(work, "squid.conf.template"), "w") as f:
            f.write(template)
        out = subprocess.run(["./hostcfg", "2", HOST], cwd=work, capture_output=True)
        if b"OK_2" not in out.stdout:
            sys.exit("hostcfg failed: %r %r" % (out.stdout, out.stderr))
        os.chmod(work, 0o755)
        for name in ("squid.conf", "domain.list", "domain.hosts"):
            if os.path.exists(os.path.join(work, name)):
                os.chmod(os.path.join(work, name), 0o644)
        # Each live back end's names that a Host may carry as they are
        # (exact names in ASCII; a name below a wildcard for the wildcards).
        hosts = []
        for b, address in enumerate(live):
            for k in range(args.names):
                i = b * args.names + k
                if i % 4 == 3:
                    continue
                name = "site%07d.example" % i
                hosts.append((("www." if i % 8 == 0 else "") + name, address))
        back_ends = [squid_harness.BackEnd(a, 80, a) for a in live]
        conf = os.path.join(work, "squid.conf")
        started = time.monotonic()
        proc = subprocess.Popen([args.squid, "-N", "-f", conf], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        squid = proc
        while True:
            if proc.poll() is not None:
                sys.exit("squid ended with %s" % proc.returncode)
            try:
                http.client.HTTPConnection("127.0.0.1", port, timeout=1).connect()
                break
            except OSError:
                if time.monotonic() - started > args.start_bound:
                    sys.exit("squid did not listen")
                time.sleep(0.2)
        print("squid listens after %.1f s (%d back ends, %d names, %s)"
              % (time.monotonic() - started, args.peers, args.peers * args.names, args.syntax),
              flush=True)

        reconfigure = None
        if args.reconfigure_at is not None:
            def run_reconfigure():
                time.sleep(args.reconfigure_at)
                t0 = time.monotonic()
                if args.reconfigure_command:
                    subprocess.run([args.squid, "-k", "reconfigure", "-f", conf],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                else:
                    proc.send_signal(signal.SIGHUP)
                print("reconfigure sent at %.1f s (took %.2f s)"
                      % (t0 - begin, time.monotonic() - t0), flush=True)
            reconfigure = threading.Thread(target=run_reconfigure, daemon=True)

        answered = failed = wrong = 0
        last_answer = None
        longest = 0.0
        lock = threading.Lock()

        def request(host, address, sent):
            nonlocal answered, failed, wrong, last_answer, longest
            try:
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                c.request("GET", "/", headers={"Host": host})
                r = c.getresponse()
                body = r.read().decode("latin-1")
                c.close()
                ok = r.status == 200
                with lock:
                    if ok and body == address:
                        answered += 1
                        now = time.monotonic()
                        if last_answer is not None:
                            longest = max(longest, now - last_answer)
                        last_answer = max(last_answer or now, now)
                    elif ok:
                        wrong += 1
                        print("%.2f s: %s went to %s, not %s" % (sent - begin, host, body, address))
                    else:
                        failed += 1
                        print("%.2f s: %s got %d" % (sent - begin, host, r.status))
            except OSError as e:
                with lock:
                    failed += 1
                    print("%.2f s: %s failed: %s" % (sent - begin, host, e))

        begin = time.monotonic()
        last_answer = begin
        if reconfigure:
            reconfigure.start()
        threads = []
        n = 0
        while time.monotonic() - begin < args.seconds:
            host, address = random.choice(hosts)
            t = threading.Thread(target=request, args=(host, address, time.monotonic()),
                                 daemon=True)
            t.start()
            threads.append(t)
            n += 1
            time.sleep(max(0.0, begin + n * 0.05 - time.monotonic()))
        end = time.monotonic()
        for t in threads:
            t.join(10)
        # A silence that lasts to the end counts too.
        longest = max(longest, end - last_answer)
        with open("/proc/%d/stat" % proc.pid) as f:
            fields = f.read().split()
        ticks = os.sysconf("SC_CLK_TCK")
        cpu = (int(fields[13]) + int(fields[14])) / ticks
        rss = int(fields[23]) * os.sysconf("SC_PAGE_SIZE") / 2**20
        print("requests %d: answered %d, failed %d, wrong back end %d; longest without an answer"
              " %.2f s; squid CPU %.1f s in %.0f s, RSS %.0f MiB"
              % (n, answered, failed, wrong, longest, cpu, time.monotonic() - started, rss))
    finally:
        if squid is not None and squid.poll() is None:
            squid.terminate()
            try:
                squid.wait(20)
            except subprocess.TimeoutExpired:
                squid.kill()
                squid.wait()
        # Each back end's loop ends within its poll interval: all at once.
        stoppers = [threading.Thread(target=b.stop) for b in back_ends]
        for t in stoppers:
            t.start()
        for t in stoppers:
            t.join()
        folder.cleanup()
        shutil.rmtree(work, ignore_errors=True)


main()
