#!/usr/bin/env bash
# Whole-process benchmark of runs that change one line, run by hand (not by
# the tests): what the shrink guard and a dry run cost beside a real run and
# the floor. For each row count and form it makes a vps_BindList of that many
# bindings (as bench/proxy_floor.sh makes them) and a copy that differs in one
# binding's domain, puts the outputs of the first in place, then alternates
#   - the floor: the sqlite3 tool running mode 2's query into a file,
#   - hostcfg 2 without the guard (MaxShrinkPercent=100),
#   - hostcfg 2 with the guard (MaxShrinkPercent=50),
#   - hostcfg --dry-run 2 with the guard,
# each hostcfg run reading the other copy than the outputs in place hold, so
# that it changes one name in each output (the real runs replace them, the
# dry runs show the diff). Wall time and CPU are medians, peak RSS the
# largest, all from /usr/bin/time -v; the ratios are to the floor and, for
# the guard and the dry run, to the real run without the guard. With -b given
# more than once, the builds take turns within each round, each with rows of
# its own, so that they are compared in the same run.
#
#   bench/change_floor.sh [-r RUNS] [-s SYNTAXES] [-b BINARY]... [ROWS...]
#       defaults: -r 3, ROWS 1000000, -s "cache_peer_domain cache_peer_access",
#       -b $HOSTCFG_BINARY or build/hostcfg
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
syntaxes="cache_peer_domain cache_peer_access"
binaries=()
while getopts "r:s:b:" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    s) syntaxes=$OPTARG ;;
    b) binaries+=("$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ $# -gt 0 ] || sizes=(1000000)
[ ${#binaries[@]} -gt 0 ] || binaries=("${HOSTCFG_BINARY:-$root/build/hostcfg}")
for tool in sqlite3 python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/hostcfg-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
for b in "${!binaries[@]}"; do cp "${binaries[$b]}" "$work/hostcfg$b"; done
cd "$work"
printf 'http_port 80 accel vhost\n${recordliststr}\n' > squid.conf.template
host=192.0.2.10
query="select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip='$host' order by vpsbindPrivateIP asc"

make_db() {  # file rows
  rm -f "$1"
  python3 - "$1" "$2" "$host" <<'PY'
import sqlite3, sys
path, n, host = sys.argv[1], int(sys.argv[2]), sys.argv[3]
con = sqlite3.connect(path)
con.executescript("""
CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY, vpsbindhostip VARCHAR(50),
  vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));
CREATE INDEX by_host ON vps_BindList (vpsbindhostip, vpsBindPrivateIP);
""")
def backend(i):
    b = i // 4
    return "10.%d.%d.%d" % (b // 65536 % 256, b // 256 % 256, b % 256)
def name(i):
    if i % 4 == 3:
        return "\u4e2d\u6587%07d.\u6d4b\u8bd5" % i
    return "site%07d.example" % i
def domain(i):
    if i % 10 == 9 and i >= 40:
        return name(i - 37)
    if i % 20 == 5 and i >= 40:
        return "www." + name((i - 8) // 8 * 8)
    return ("*." if i % 8 == 0 else "") + name(i)
rows = ((host if i % 50 else "192.0.2.11", 1 if i % 70 else 0, backend(i), domain(i))
        for i in range(n))
con.executemany("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                " vpsBindDomain) VALUES (?,?,?,?)", rows)
con.commit()
PY
}

# One measured run: "wall cpu rss_kib" on standard output.
measure() {
  /usr/bin/time -v -o time.txt "$@" > out.txt 2> err.txt || true
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
    END { printf "%.3f %.3f %d\n", w, u + s, m }' time.txt
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
summary() {  # file -> "wall cpu rss_kib"
  echo "$(cut -d' ' -f1 "$1" | median) $(cut -d' ' -f2 "$1" | median) $(cut -d' ' -f3 "$1" | sort -n | tail -1)"
}

use_db() { printf '[MainHost]\nDBNAME=%s\n' "$1" > db.cfg; }
deploy() {  # syntax percent
  printf '[Deployment]\nDatabaseClient=sqlite\nProxySyntax=%s\nMaxShrinkPercent=%s\n' "$1" "$2" > deploy.cfg
}
# The copy the outputs in place were not made from.
current=a.db
other() { [ "$current" = a.db ] && echo b.db || echo a.db; }

tool_run() {  # build label percent args... : a run that changes one line of each output
  local build=$1 label=$2 percent=$3
  shift 3
  deploy "$syntax" "$percent"
  use_db "$(other)"
  cp "hostcfg$build" hostcfg
  measure ./hostcfg "$@" 2 "$host" >> "$label$build.txt"
  grep -q '^OK_2$' out.txt || { echo "hostcfg failed:" >&2; cat out.txt err.txt >&2; exit 1; }
  case " $* " in
    *" --dry-run "*)
      grep -q '^Would change: ./squid.conf, ./domain.list$\|^Would change: squid.conf, domain.list$' out.txt ||
        { echo "the dry run shows no change:" >&2; tail -3 out.txt >&2; exit 1; } ;;
    *) current=$(other) ;;
  esac
}

echo "| Rows | Form | Build | Floor | Run | Run, guard | Dry run, guard | Guard / run | Dry / run | Dry / run, guard | Run / floor | Dry / floor |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for n in "${sizes[@]}"; do
  make_db a.db "$n"
  cp a.db b.db  # the binding of row n/2 + 1 is of this host, with status 1
  sqlite3 b.db "UPDATE vps_BindList SET vpsBindDomain='changed.example' WHERE vpsBindID=$((n / 2 + 2))"
  for syntax in $syntaxes; do
    current=b.db
    deploy "$syntax" 100
    use_db a.db
    cp hostcfg0 hostcfg
    ./hostcfg 2 "$host" > /dev/null 2>&1
    current=a.db
    : > floor.txt
    for b in "${!binaries[@]}"; do : > "run$b.txt"; : > "guard$b.txt"; : > "dry$b.txt"; done
    for _ in $(seq "$runs"); do
      measure sqlite3 a.db ".once rows.txt" "$query" >> floor.txt
      for b in "${!binaries[@]}"; do
        tool_run "$b" run 100
        tool_run "$b" guard 50
        tool_run "$b" dry 50 --dry-run
      done
    done
    read -r fw fc fm < <(summary floor.txt)
    for b in "${!binaries[@]}"; do
    read -r rw rc rm < <(summary "run$b.txt")
    read -r gw gc gm < <(summary "guard$b.txt")
    read -r dw dc dm < <(summary "dry$b.txt")
    awk -v n="$n" -v f="$syntax" -v build="${binaries[$b]}" -v fw="$fw" -v fc="$fc" -v fm="$fm" -v rw="$rw" -v rc="$rc" \
        -v rm="$rm" -v gw="$gw" -v gc="$gc" -v gm="$gm" -v dw="$dw" -v dc="$dc" -v dm="$dm" '
      function c(w, u, m) { return sprintf("%.3f s, %.3f s CPU, %.1f MiB", w, u, m / 1024) }
      function r(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
      BEGIN { printf "| %s | `%s` | %s | %s | %s | %s | %s | %s, %+.1f MiB | %s, %+.1f MiB | %s | %s | %s |\n",
              n, f, build, c(fw, fc, fm), c(rw, rc, rm), c(gw, gc, gm), c(dw, dc, dm),
              r(gw, rw), (gm - rm) / 1024, r(dw, rw), (dm - rm) / 1024, r(dw, gw), r(rw, fw),
              r(dw, fw) }'
    done
  done
done
