#!/usr/bin/env bash
# Whole-process benchmark of the generators on the embedded default (a SQLite
# file, SQLite3): mode 2 over BINDINGS bindings of one host, beside the floor
# of the same query in the sqlite3 command-line tool writing its rows to a
# file; mode 1 over KEYWORDS keywords. Prints wall time and peak memory.
#
#   bench/generators.sh [BINDINGS] [KEYWORDS]      (defaults 1000000, 100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bindings=${1:-1000000}
keywords=${2:-100000}
exe=${HOSTCFG_BINARY:-$root/build/hostcfg}
work=$(mktemp -d /tmp/hostcfg-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/hostcfg"
cd "$work"
printf '[Deployment]\nOdbcDriver=SQLite3\nFilterSettingsPath=%s/db.cfg\n' "$work" > deploy.cfg
printf '[MainHost]\nDBNAME=bench.db\n' > db.cfg
printf 'http_port 80 accel vhost\n${recordliststr}\n' > squid.conf.template
printf 'keys=${FILTERKEYLIST}\ndomains=${FILTERDOMAINLIST}\n' > IISFILTER.CFG.template

python3 - "$bindings" "$keywords" <<'PY'
import sqlite3, sys
n, k = int(sys.argv[1]), int(sys.argv[2])
con = sqlite3.connect("bench.db")
con.executescript("""
CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY, vpsbindhostip VARCHAR(50),
  vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255));
CREATE TABLE filterKeyList (filterKeyName NVARCHAR(100), filterKeyLevel INT, filterKeyStatus INT);
CREATE TABLE filterDomainList (filterDomainID INTEGER PRIMARY KEY, filterDomainName NVARCHAR(255),
  filterDomainStatus INT);
""")
con.executemany("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP, vpsBindDomain) VALUES (?,?,?,?)",
                (("192.0.2.10", 1, "10.0.%d.%d" % (i // 4000 % 256, i // 16 % 250), "*.site%07d.example" % i) for i in range(n)))
con.executemany("INSERT INTO filterKeyList VALUES (?,?,?)", (("keyword%06d" % i, i % 9, 1) for i in range(k)))
con.executemany("INSERT INTO filterDomainList (filterDomainName, filterDomainStatus) VALUES (?,1)",
                (("blocked%06d.example" % i,) for i in range(k // 10)))
con.commit()
PY

measure() {  # label, command...
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" > out.txt 2> err.txt || true
  read -r secs kb < time.txt
  printf '%-40s %8.2f s %8d KiB peak RSS\n' "$label" "$secs" "$kb"
}

query="select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip='192.0.2.10' order by vpsbindPrivateIP asc"
measure "sqlite3 CLI, same query to a file" sqlite3 bench.db ".once rows.txt" "$query"
measure "hostcfg 2 ($bindings bindings)" ./hostcfg 2 192.0.2.10
tail -n 1 out.txt
ls -l squid.conf domain.list | awk '{print "  " $5 " bytes " $9}'
measure "hostcfg 1 ($keywords keywords)" ./hostcfg 1 192.0.2.10
tail -n 1 out.txt
ls -l IISFILTER.CFG | awk '{print "  " $5 " bytes " $9}'

# Mode 2 again in the dstdomain ACL form, which holds every name until the
# last row to settle overlaps; then the proxy's own parse of that file (what
# ProxyCheck runs), when Squid is installed.
printf '[Deployment]\nOdbcDriver=SQLite3\nFilterSettingsPath=%s/db.cfg\nProxySyntax=cache_peer_access\n' "$work" > deploy.cfg
measure "hostcfg 2, cache_peer_access" ./hostcfg 2 192.0.2.10
tail -n 1 out.txt
ls -l squid.conf domain.list | awk '{print "  " $5 " bytes " $9}'
squid=$(command -v squid || echo /usr/sbin/squid)
if [ -x "$squid" ]; then
  measure "squid -k parse of that squid.conf" "$squid" -k parse -f squid.conf
fi
