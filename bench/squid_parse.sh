#!/usr/bin/env bash
# Squid's own cost of the tool's proxy forms: the time of `squid -k parse`
# (what ProxyCheck runs, and what a reconfigure pays before it answers
# again) on the squid.conf that hostcfg 2 writes, run by hand (not by the
# tests).
#
#   bench/squid_parse.sh [-r RUNS] [-q "SQUID..."] [-c] [LABEL=HOSTCFG[@SYNTAX]...] -- [PEERSxNAMES...]
#       defaults: -r 3, -q /usr/sbin/squid, now=build/hostcfg@cache_peer_access,
#       sizes 1000x4 10000x4 20000x4 40000x4 2000x500 100x2000
#
# For each size it makes a vps_BindList of PEERS back ends with NAMES
# bindings each (NAMES may be a fraction: 76336x1.31 is 100,000 rows),
# made as bench/proxy_floor.sh makes them (a quarter of the names Chinese,
# one in eight a wildcard, one in ten a name another back end already has,
# one in twenty a name below another back end's wildcard); each hostcfg
# binary writes its outputs in its ProxySyntax (cache_peer_access when none
# is given; hosts_file also writes domain.hosts, which `squid -k parse` does
# not read) from the serving template (only the names of domain.list let
# in, never_direct for every request the records do not send direct), and
# each Squid parses the squid.conf RUNS times. With -c, what is timed is
# instead the whole run of hostcfg 2 with ProxyCheck set to that Squid (the
# tool, then its check of the staged files), as an operator waits for it.
# One table row per size, binary and Squid: the median time with the
# fastest and the slowest run, and the parse's verdict (lines that
# ProxyCheck would refuse, counted; for -c, the run's lines that say it
# failed, and one more when it did not end in OK_2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
squids=/usr/sbin/squid
check=0
while getopts "r:q:c" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    q) squids=$OPTARG ;;
    c) check=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
binaries=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do binaries+=("$1"); shift; done
[ $# -gt 0 ] && shift
sizes=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("now=$root/build/hostcfg")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000x4 10000x4 20000x4 40000x4 2000x500 100x2000)

work=$(mktemp -d /tmp/hostcfg-squid-parse.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '[MainHost]\nDBNAME=bench.db\n' > db.cfg
printf 'http_port 80 accel vhost\n${recordliststr}\nacl served dstdomain -n "%s/domain.list"\nhttp_access allow served\nhttp_access deny all\nnever_direct allow all\n' \
  "$work" > squid.conf.template

deploy() {  # syntax [squid]
  printf '[Deployment]\nDatabaseClient=sqlite\nProxySyntax=%s\n' "$1" > deploy.cfg
  [ $# -lt 2 ] || printf 'ProxyCheck=%s\n' "$2" >> deploy.cfg
}

make_db() {  # peers names
  rm -f bench.db
  local rows
  rows=$(awk -v p="$1" -v n="$2" 'BEGIN { printf "%d", p * n + 0.5 }')
  python3 "$root/bench/bindings_db.py" bench.db "$rows" "$2"
}

echo "| Squid | Back ends | hostcfg | Syntax | Peers declared | Names kept | squid.conf | domain.hosts | $([ $check = 1 ] && echo 'Run with the check' || echo 'Parse'): median (min - max) | Refused lines |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  peers=${size%x*}
  names=${size#*x}
  make_db "$peers" "$names"
  for entry in "${binaries[@]}"; do
    label=${entry%%=*}
    binary=${entry#*=}
    syntax=cache_peer_access
    if [ "${binary#*@}" != "$binary" ]; then
      syntax=${binary##*@}
      binary=${binary%@*}
    fi
    cp "$binary" ./hostcfg
    rm -f squid.conf domain.list domain.hosts
    deploy "$syntax"
    ./hostcfg 2 192.0.2.10 > out.txt 2> err.txt
    grep -q '^OK_2$' out.txt || { echo "hostcfg ($label) failed:" >&2; cat out.txt err.txt >&2; exit 1; }
    declared=$(grep -c '^cache_peer ' squid.conf || true)
    kept=$(grep -c . domain.list || true)
    bytes=$(stat -c %s squid.conf)
    hosts_bytes=0
    [ ! -e domain.hosts ] || hosts_bytes=$(stat -c %s domain.hosts)
    for squid in $squids; do
      version=$("$squid" -v | sed -n 's/.*Version \([0-9.]*\).*/\1/p' | head -1)
      : > times.txt
      for _ in $(seq "$runs"); do
        if [ $check = 1 ]; then
          rm -f squid.conf domain.list domain.hosts
          deploy "$syntax" "$squid"
          /usr/bin/time -f %e -o time.txt ./hostcfg 2 192.0.2.10 > parse.txt 2>&1 || true
        else
          /usr/bin/time -f %e -o time.txt "$squid" -k parse -f squid.conf > parse.txt 2>&1 || true
        fi
        cat time.txt >> times.txt
      done
      if [ $check = 1 ]; then
        refused=$(grep -c 'Failed' parse.txt || true)
        grep -q '^OK_2$' parse.txt || refused=$((refused + 1))
        [ $refused = 0 ] || grep 'Failed' parse.txt | sed 's/^/  /' | tail -3 >&2
      else
        refused=$(grep -v 'Processing: ' parse.txt |
          grep -ciE 'FATAL:|ERROR:|unrecognized|No cache_peer|ACL not found|empty ACL|is a subdomain of|should remove|because it is covered by|because it is already covered by|UPGRADE:' || true)
      fi
      sort -n times.txt | awk -v v="$version" -v p="$declared" -v n="$kept" -v l="$label" -v b="$bytes" \
                              -v h="$hosts_bytes" -v r="$refused" -v s="$syntax" -v e="$peers" '
        { t[NR] = $1 } END { printf "| %s | %d | %s | %s | %d | %d | %.1f MB | %.1f MB | %.2f s (%.2f - %.2f) | %d |\n",
                             v, e, l, s, p, n, b / 1e6, h / 1e6, t[int((NR + 1) / 2)], t[1], t[NR], r }'
    done
  done
done
