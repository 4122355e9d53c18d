#!/usr/bin/env bash
# Scan jobs through the agent against the direct scan, on the engine
# benchmark's corpus (bench/korpus.py), all figures from one run:
#   - a folder scan through the agent with cpu_schonend off and with it on,
#     against the direct scan with as many workers (one worker on a 2-core
#     machine: the direct scan under taskset -c 0);
#   - the same folder scan again, with the result cache filled;
#   - with -v, a full scan of this machine's "/" (files, MB/s, peak RSS).
#
#   bench/scan.sh [-g MiB] [-o FOLDER] [-v]
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$REPO/build-rel
ORDNER=/var/tmp/norva-bench
GROESSE=300
VOLL=0
while getopts "g:o:v" o; do
  case $o in
    g) GROESSE=$OPTARG ;;
    o) ORDNER=$OPTARG ;;
    v) VOLL=1 ;;
    *) sed -n '2,11p' "$0" >&2; exit 2 ;;
  esac
done
export CCACHE_DIR=${CCACHE_DIR:-/var/tmp/norva-ccache} CCACHE_BASEDIR=$REPO CCACHE_NOHASHDIR=1
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVA_BENCH=ON -DNORVA_TESTS=OFF \
  -DNORVA_PUBLISHER_KEY="$(cat "$REPO/testdaten/schluessel/test_ed25519.pub.b64")" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
ninja -C "$BUILD" norva-security agent_scan_bench >/dev/null
PROG=$BUILD/cmd/norva-security/norva-security
HARNESS=$BUILD/bench/agent_scan_bench

mkdir -p "$ORDNER"
KORPUS=$ORDNER/korpus-${GROESSE}m-s1
[ -d "$KORPUS" ] || python3 "$REPO/bench/korpus.py" --groesse "$GROESSE" --seed 1 "$KORPUS" >&2
BYTES=$(find "$KORPUS" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
find "$KORPUS" -type f -exec cat {} + >/dev/null  # warm page cache

daten() {  # daten SCHONEND: a fresh data directory with the policy's cpu_schonend
  local d
  d=$(mktemp -d)/daten
  mkdir -p "$d" && chmod 0700 "$d"
  printf '{"richtlinie": {"auto_quarantaene": "sicher", "archive": true, "pua": true, "clamav": "aus", "max_dateigroesse_mb": 200, "cpu_schonend": %s}}' "$1" >"$d/konfig.json"
  echo "$d"
}

printf 'lauf\tsekunden\tdateien\tMB/s\tRSS_MB\n'
s=$( { /usr/bin/time -f '%e %M' taskset -c 0 "$PROG" scan "$KORPUS" >/dev/null; } 2>&1 | tail -n 1)
read -r sek rss <<<"$s"
awk -v s="$sek" -v r="$rss" -v b="$BYTES" 'BEGIN { printf "direkt-1-kern\t%.2f\t-\t%.1f\t%.1f\n", s, b / 1e6 / s, r / 1024 }'
for schonend in false true; do
  d=$(daten "$schonend")
  "$HARNESS" "$d" benutzer "$KORPUS" | while read -r art sek n mbs rss; do
    printf 'agent-%s%s\t%s\t%s\t%s\t%s\n' "$([ "$schonend" = true ] && echo schonend- || true)" "$art" "$sek" "$n" "$mbs" "$rss"
  done
  rm -rf "$(dirname "$d")"
done
if [ "$VOLL" = 1 ]; then
  d=$(daten false)
  NORVA_RUNDEN=1 "$HARNESS" "$d" voll | while read -r art sek n mbs rss; do
    printf 'agent-voll\t%s\t%s\t-\t%s\n' "$sek" "$n" "$rss"
  done
  rm -rf "$(dirname "$d")"
fi
