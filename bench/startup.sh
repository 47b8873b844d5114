#!/usr/bin/env bash
# Start-up cost: a 10-row mode 2 job on the embedded default beside its
# floor, the sqlite3 tool running the same query into a file, as whole
# processes, run by hand (not by the tests).
#
#   bench/startup.sh [-r RUNS] [-d FOLDER] [-c] [BINARY...]
#       defaults: 400 runs, /tmp, build/hostcfg
#   -c  every run of a binary changes its outputs (it reads one of two
#       databases that differ in one row, in turn), so each run replaces both
#       files: their syncs, the renames and the folder sync are measured. By
#       default the outputs come out the same each time and stay in place.
#
# The floor and each binary run in turn, RUNS times (alternating, so that a
# change in the machine's load falls on all of them alike). For each it
# prints the median wall time, the median CPU (user + sys, from the
# children's rusage) and the ratios to the floor's; then the libraries each
# binary's run initializes (the dynamic loader's own report, LD_DEBUG=libs).
# Several binaries (a build with other link options, say) are compared in
# one run. The runs work in a new folder under FOLDER: on a tmpfs (-d
# /dev/shm) an fsync costs nothing, which leaves the start-up and the work
# without the disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=400
folder=/tmp
changing=0
while getopts "r:d:c" opt; do
  case $opt in
    c) changing=1 ;;
    r) runs=$OPTARG ;;
    d) folder=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
binaries=("$@")
[ $# -gt 0 ] || binaries=("$root/build/hostcfg")
command -v sqlite3 >/dev/null || { echo "missing: sqlite3" >&2; exit 1; }

work=$(mktemp -d "$folder/hostcfg-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
names=()
for i in "${!binaries[@]}"; do
  mkdir "$work/$i"
  cp "${binaries[$i]}" "$work/$i/hostcfg"
  names+=("${binaries[$i]}")
done
python3 - "$work" "$runs" "$changing" "${names[@]}" <<'PY'
import os, resource, sqlite3, statistics, subprocess, sys, time

work, runs, changing, names = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4:]
host = "192.0.2.10"
query = ("select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip='%s' "
         "order by vpsbindPrivateIP asc" % host)
for i in range(len(names)):
    d = os.path.join(work, str(i))
    for db, first in (("bench.db", "site0.example"), ("bench2.db", "site0.example.net")):
        con = sqlite3.connect(os.path.join(d, db))
        con.executescript("""CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY,
          vpsbindhostip VARCHAR(50), vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50),
          vpsBindDomain NVARCHAR(255));""")
        con.executemany("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                        " vpsBindDomain) VALUES (?,?,?,?)",
                        [(host, 1, "10.0.0.%d" % (r // 3), first if r == 0 else "site%d.example" % r)
                         for r in range(10)])
        con.commit()
        con.close()
    with open(os.path.join(d, "deploy.cfg"), "w") as f:
        f.write("[Deployment]\nDatabaseClient=sqlite\n")
    with open(os.path.join(d, "db.cfg"), "w") as f:
        f.write("[MainHost]\nDBNAME=bench.db\n")
    with open(os.path.join(d, "squid.conf.template"), "w") as f:
        f.write("http_port 80 accel vhost\n${recordliststr}\n")

floor = ["sqlite3", os.path.join(work, "0", "bench.db"), ".once %s/rows.txt" % work, query]
# The durable floor: the same, then its file synced to disk as the tool syncs
# its outputs (timed here, not in a process of its own).
durable = floor + ["sync"]
commands = [("sqlite3 tool", floor, work), ("sqlite3 tool + fsync", durable, work)] + [
    (name, [os.path.join(work, str(i), "hostcfg"), "2", host], os.path.join(work, str(i)))
    for i, name in enumerate(names)]

turn = {}

def run(argv, cwd):
    if changing and cwd != work:  # a binary's run: point it at the other database
        turn[cwd] = not turn.get(cwd, False)
        with open(os.path.join(cwd, "db.cfg"), "w") as f:
            f.write("[MainHost]\nDBNAME=%s\n" % ("bench2.db" if turn[cwd] else "bench.db"))
    sync = argv[-1] == "sync"
    if sync:
        argv = argv[:-1]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    proc = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if sync:
        fd = os.open(os.path.join(work, "rows.txt"), os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit("failed: %s: %s" % (argv[0], proc.stderr.decode(errors="replace")))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

for label, argv, cwd in commands:  # warm the caches
    for _ in range(10):
        run(argv, cwd)
walls = {label: [] for label, _, _ in commands}
cpus = {label: [] for label, _, _ in commands}
for _ in range(runs):
    for label, argv, cwd in commands:
        w, c = run(argv, cwd)
        walls[label].append(w)
        cpus[label].append(c)

fw = statistics.median(walls["sqlite3 tool"])
fc = statistics.median(cpus["sqlite3 tool"])
dw = statistics.median(walls["sqlite3 tool + fsync"])
print("%d alternating runs, medians; %s" % (runs, "each run replaces its outputs" if changing
                                             else "the outputs stay as they are"))
print("| Run | Wall | CPU | Wall / floor | Wall / durable floor | CPU / floor | Libraries |")
print("|---|---|---|---|---|---|---|")
for label, argv, cwd in commands:
    env = dict(os.environ, LD_DEBUG="libs", LD_DEBUG_OUTPUT=os.path.join(work, "ld"))
    argv = argv[:-1] if argv[-1] == "sync" else argv
    subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    count = 0
    for f in os.listdir(work):
        if f.startswith("ld."):
            with open(os.path.join(work, f), errors="replace") as report:
                count += sum("calling init:" in line for line in report)
            os.remove(os.path.join(work, f))
    w, c = statistics.median(walls[label]), statistics.median(cpus[label])
    print("| %s | %.2f ms | %.2f ms | %.2f | %.2f | %.2f | %d |"
          % (label, w * 1e3, c * 1e3, w / fw, w / dw, c / fc, count))
PY
