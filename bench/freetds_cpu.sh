#!/usr/bin/env bash
# The tool's own CPU over FreeTDS against its floor, run by hand (not by the
# tests): ROWS bindings served by the TDS test endpoint, alternating RUNS runs
# of FreeTDS's bsqldb fetching mode 2's rows into a file and of hostcfg 2
# through the FreeTDS ODBC driver. Only each client's CPU (user + sys, from
# /usr/bin/time) counts; the endpoint is Python and sets the wall time.
#
#   bench/freetds_cpu.sh [-r RUNS] [ROWS]      (defaults: 3 runs, 100000 rows)
#
# bsqldb runs twice a round: as it prints by default (each column padded to
# its declared width, 1.4 KB a row here) and with -q -t TAB (the values as
# they are, the bytes the tool reads); the second is the floor of the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
while getopts "r:" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
rows=${1:-100000}
exe=${HOSTCFG_BINARY:-$root/build/hostcfg}
for tool in bsqldb python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/hostcfg-freetds.XXXXXX)
endpoint=""
cleanup() {
  if [ -n "$endpoint" ]; then kill "$endpoint" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp "$exe" "$work/hostcfg"
cd "$work"
host=192.0.2.10
printf 'http_port 80 accel vhost\n${recordliststr}\n' > squid.conf.template
python3 - "$rows" "$host" <<'PY'
import sqlite3, sys
n, host = int(sys.argv[1]), sys.argv[2]
con = sqlite3.connect("tds.db")
con.executescript("""
CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY, vpsbindhostip VARCHAR(50),
  vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));
CREATE INDEX by_host ON vps_BindList (vpsbindhostip, vpsBindPrivateIP);
""")
def backend(i):
    b = i // 250
    return "10.%d.%d.%d" % (b // 65536 % 256, b // 256 % 256, b % 256)
con.executemany("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                " vpsBindDomain) VALUES (?,?,?,?)",
                ((host if i % 50 else "192.0.2.11", 1 if i % 70 else 0, backend(i),
                  "*.site%07d.example" % i) for i in range(n)))
con.commit()
PY
python3 "$root/tests/tds/endpoint.py" --db tds.db --port 0 --port-file port \
  --user bench --password bench-pw --database vimsek > /dev/null 2>&1 &
endpoint=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
port=$(cat port)
printf '[global]\n\ttds version = 7.4\n[bench]\n\thost = 127.0.0.1\n\tport = %s\n' "$port" > freetds.conf
export FREETDSCONF=$work/freetds.conf
enc() {
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import harness; print(harness.encode(sys.argv[2]))' \
    "$root/tests" "$1"
}
printf '[Deployment]\nOdbcDriver=FreeTDS\nOdbcOptions=TDS_Version=7.4\nLoginTimeout=600\n' > deploy.cfg
printf '[MainHost]\nDBIP=127.0.0.1,%s\nDBNAME=vimsek\nDBUSER_E_COM=%s\nDBPWD_E_COM=%s\n' \
  "$port" "$(enc bench)" "$(enc bench-pw)" > db.cfg
echo "select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip='$host' order by vpsbindPrivateIP asc" > query.sql

cpu() {  # label command...: appends "label cpu rss" to cpu.txt
  local label=$1; shift
  /usr/bin/time -f "%U %S %M" -o time.txt "$@" > out.txt 2> err.txt
  read -r user sys rss < time.txt
  awk -v l="$label" -v u="$user" -v s="$sys" -v m="$rss" 'BEGIN { print l, u + s, m }' >> cpu.txt
}
: > cpu.txt
for _ in $(seq "$runs"); do
  cpu padded bsqldb -S bench -U bench -P bench-pw -D vimsek -i query.sql
  cpu floor bsqldb -q -t '	' -S bench -U bench -P bench-pw -D vimsek -i query.sql
  cpu tool ./hostcfg 2 "$host"
  grep -q '^OK_2$' out.txt || { echo "hostcfg failed:" >&2; cat out.txt err.txt >&2; exit 1; }
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
of() { awk -v l="$1" -v f="$2" '$1 == l { print $f }' cpu.txt; }
floor=$(of floor 2 | median)
echo "$rows rows, $runs alternating runs, median CPU (user + sys)"
echo "| Client | CPU | / floor | Peak RSS |"
echo "|---|---|---|---|"
for label in padded floor tool; do
  c=$(of "$label" 2 | median)
  m=$(of "$label" 3 | sort -n | tail -1)
  name=$label
  [ "$label" = padded ] && name="bsqldb, padded columns"
  [ "$label" = floor ] && name="bsqldb -q -t TAB (floor)"
  [ "$label" = tool ] && name="hostcfg 2"
  awk -v n="$name" -v c="$c" -v f="$floor" -v m="$m" \
    'BEGIN { printf "| %s | %.3f s | %.2f | %.1f MiB |\n", n, c, c / f, m / 1024 }'
done
