#!/usr/bin/env bash
# Whole-process benchmark of mode 2 against its floors, run by hand (not by
# the tests). For each row count it makes a vps_BindList of that many
# bindings of one host and alternates runs of
#   - the floor: the sqlite3 tool running the same query into a file, and
#   - hostcfg 2 on the embedded default (SQLite's own library),
# then, over FreeTDS against the TDS test endpoint, alternates
#   - the floor: FreeTDS's bsqldb fetching the same rows into a file, and
#   - hostcfg 2 through the FreeTDS ODBC driver,
# counting only each client's own CPU (the endpoint is not measured).
# Wall time and CPU are medians over the runs, peak RSS the largest, all from
# /usr/bin/time -v.
#
#   bench/proxy_floor.sh [-r RUNS] [-t TDS_ROWS] [-s SYNTAXES] [-E] [-N] [ROWS...]
#       defaults: -r 3, -t 100000, ROWS 10000 100000 1000000 3000000,
#       -s "cache_peer_domain cache_peer_access" (the embedded runs, each form)
#   -t 0 skips the FreeTDS part, -E the embedded one; -N makes the tables
#   without the index on (vpsbindhostip, vpsBindPrivateIP), so that the
#   query sorts every row.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
tds_rows=100000
syntaxes="cache_peer_domain cache_peer_access"
embedded=1
index=1
while getopts "r:t:s:EN" opt; do
  case $opt in
    s) syntaxes=$OPTARG ;;
    E) embedded=0 ;;
    N) index=0 ;;
    r) runs=$OPTARG ;;
    t) tds_rows=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ $# -gt 0 ] || sizes=(10000 100000 1000000 3000000)
exe=${HOSTCFG_BINARY:-$root/build/hostcfg}
for tool in sqlite3 python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/hostcfg-bench.XXXXXX)
endpoint=""
cleanup() {
  if [ -n "$endpoint" ]; then kill "$endpoint" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp "$exe" "$work/hostcfg"
cd "$work"
printf 'http_port 80 accel vhost\n${recordliststr}\n' > squid.conf.template
host=192.0.2.10
query="select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip='$host' order by vpsbindPrivateIP asc"

make_db() {  # file rows
  rm -f "$1"
  python3 - "$1" "$2" "$host" "$index" <<'PY'
import sqlite3, sys
path, n, host, index = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1"
con = sqlite3.connect(path)
con.executescript("""
CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY, vpsbindhostip VARCHAR(50),
  vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));
""")
if index:
    con.execute("CREATE INDEX by_host ON vps_BindList (vpsbindhostip, vpsBindPrivateIP)")
# About four bindings a back end; a quarter of the names outside ASCII
# (Chinese); one row in eight a wildcard; one in ten a name another back end
# already has, and one in twenty a name below another back end's wildcard.
# A few rows of another host and of status 0 that the query leaves out.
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
        return "www." + name((i - 8) // 8 * 8)  # a wildcard row of another back end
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

# Alternates `runs` runs of the floor and the tool and prints one table row.
compare() {  # label floor_command tool_command
  local label=$1 floor=$2 tool=$3
  : > floor.txt; : > tool.txt
  for _ in $(seq "$runs"); do
    measure bash -c "$floor" >> floor.txt
    measure bash -c "$tool" >> tool.txt
    grep -q '^OK_2$' out.txt || { echo "hostcfg failed:" >&2; cat out.txt err.txt >&2; exit 1; }
  done
  local fw fc fm tw tc tm
  fw=$(cut -d' ' -f1 floor.txt | median); fc=$(cut -d' ' -f2 floor.txt | median)
  fm=$(cut -d' ' -f3 floor.txt | sort -n | tail -1)
  tw=$(cut -d' ' -f1 tool.txt | median); tc=$(cut -d' ' -f2 tool.txt | median)
  tm=$(cut -d' ' -f3 tool.txt | sort -n | tail -1)
  awk -v l="$label" -v fw="$fw" -v fc="$fc" -v fm="$fm" -v tw="$tw" -v tc="$tc" -v tm="$tm" '
    function r(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
    BEGIN { printf "| %s | %.3f s, %.3f s CPU, %.1f MiB | %.3f s, %.3f s CPU, %.1f MiB | %s | %s | %s |\n",
            l, fw, fc, fm / 1024, tw, tc, tm / 1024, r(tw, fw), r(tc, fc), r(tm, fm) }'
}

echo "| Rows | Floor | hostcfg 2 | Wall | CPU | RSS |"
echo "|---|---|---|---|---|---|"
printf '[MainHost]\nDBNAME=bench.db\n' > db.cfg
for n in "${sizes[@]}"; do
  [ "$embedded" = 1 ] || break
  make_db bench.db "$n"
  for syntax in $syntaxes; do
    printf '[Deployment]\nDatabaseClient=sqlite\nProxySyntax=%s\n' "$syntax" > deploy.cfg
    compare "$n, embedded, $syntax" "sqlite3 bench.db \".once rows.txt\" \"$query\"" \
      "./hostcfg 2 $host"
  done
done

if [ "$tds_rows" -gt 0 ]; then
  command -v bsqldb >/dev/null || { echo "missing: bsqldb (freetds-bin)" >&2; exit 1; }
  make_db tds.db "$tds_rows"
  python3 "$root/tests/tds/endpoint.py" --db tds.db --port 0 --port-file port \
    --user bench --password bench-pw --database vimsek > /dev/null &
  endpoint=$!
  for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
  port=$(cat port)
  printf '[global]\n\ttds version = 7.4\n[bench]\n\thost = 127.0.0.1\n\tport = %s\n' "$port" > freetds.conf
  export FREETDSCONF=$work/freetds.conf
  enc() { python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import harness; print(harness.encode(sys.argv[2]))' "$root/tests" "$1"; }
  # The endpoint is Python: give it time to sort and send the rows.
  printf '[Deployment]\nOdbcDriver=FreeTDS\nOdbcOptions=TDS_Version=7.4\nLoginTimeout=600\n' > deploy.cfg
  printf '[MainHost]\nDBIP=127.0.0.1,%s\nDBNAME=vimsek\nDBUSER_E_COM=%s\nDBPWD_E_COM=%s\n' \
    "$port" "$(enc bench)" "$(enc bench-pw)" > db.cfg
  echo "$query" > query.sql
  compare "$tds_rows, FreeTDS" "bsqldb -S bench -U bench -P bench-pw -D vimsek -i query.sql > rows.txt" \
    "./hostcfg 2 $host"
fi
