#!/usr/bin/env bash
# Squid's own cost of the access form: the time of `squid -k parse` (what
# ProxyCheck runs, and what a reconfigure pays before it answers again) on
# the squid.conf that hostcfg 2 writes, run by hand (not by the tests).
#
#   bench/squid_parse.sh [-r RUNS] [-q "SQUID..."] [-t TEMPLATE] [LABEL=HOSTCFG...] -- [PEERSxNAMES...]
#       defaults: -r 3, -q /usr/sbin/squid, build/hostcfg,
#       sizes 1000x4 10000x4 20000x4 40000x4 2000x500 100x2000
#
# For each size it makes a vps_BindList of PEERS back ends with NAMES
# bindings each, made as bench/proxy_floor.sh makes them (a quarter of the
# names Chinese, one in eight a wildcard, one in ten a name another back end
# already has, one in twenty a name below another back end's wildcard); each
# hostcfg binary writes its squid.conf from the serving template (every
# request to a peer, only the names of domain.list let in), and each Squid
# parses it RUNS times. One table row per size, binary and Squid: the median
# time with the fastest and the slowest run, and the parse's verdict (lines
# that ProxyCheck would refuse, counted).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
squids=/usr/sbin/squid
while getopts "r:q:" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    q) squids=$OPTARG ;;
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
printf '[Deployment]\nDatabaseClient=sqlite\nProxySyntax=cache_peer_access\n' > deploy.cfg
printf 'http_port 80 accel vhost\n${recordliststr}\nacl served dstdomain "%s/domain.list"\nhttp_access allow served\nhttp_access deny all\nnever_direct allow all\n' \
  "$work" > squid.conf.template

make_db() {  # peers names
  rm -f bench.db
  python3 "$root/bench/bindings_db.py" bench.db "$(($1 * $2))" "$2"
}

echo "| Squid | Peers | Names | hostcfg | squid.conf | Parse: median (min - max) | Refused lines |"
echo "|---|---|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  peers=${size%x*}
  names=${size#*x}
  make_db "$peers" "$names"
  for entry in "${binaries[@]}"; do
    label=${entry%%=*}
    cp "${entry#*=}" ./hostcfg
    ./hostcfg 2 192.0.2.10 > out.txt 2> err.txt
    grep -q '^OK_2$' out.txt || { echo "hostcfg ($label) failed:" >&2; cat out.txt err.txt >&2; exit 1; }
    declared=$(grep -c '^cache_peer ' squid.conf || true)
    kept=$(grep -c . domain.list || true)
    bytes=$(stat -c %s squid.conf)
    for squid in $squids; do
      version=$("$squid" -v | sed -n 's/.*Version \([0-9.]*\).*/\1/p' | head -1)
      : > times.txt
      for _ in $(seq "$runs"); do
        /usr/bin/time -f %e -o time.txt "$squid" -k parse -f squid.conf > parse.txt 2>&1 || true
        cat time.txt >> times.txt
      done
      refused=$(grep -v 'Processing: ' parse.txt |
        grep -ciE 'FATAL:|ERROR:|unrecognized|No cache_peer|ACL not found|empty ACL|is a subdomain of|should remove|because it is covered by|because it is already covered by|UPGRADE:' || true)
      sort -n times.txt | awk -v v="$version" -v p="$declared" -v n="$kept" -v l="$label" -v b="$bytes" -v r="$refused" '
        { t[NR] = $1 } END { printf "| %s | %d | %d | %s | %.1f MB | %.2f s (%.2f - %.2f) | %d |\n",
                             v, p, n, l, b / 1e6, t[int((NR + 1) / 2)], t[1], t[NR], r }'
    done
  done
done
