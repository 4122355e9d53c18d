#!/usr/bin/env bash
# Start-up and idle figures of the service (`dienst`), in a data directory
# of its own each time:
#   ready   time from the start of the process until it has written a fresh
#           "lokal.token" (construction done, tasks about to start)
#   RSS     resident memory after 3 s of idling, and its peak
#   CPU     processor time used during 10 s of idling
# for the built-in set alone and for a signed version of 1,000,000 digests
# and 10,000 rules (the benchmark's signatures). Best and median of N runs.
#
#   bench/dienst_start.sh [-n RUNS] [-o FOLDER]
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$REPO/build-rel
ORDNER=/var/tmp/norva-bench
N=5
while getopts "n:o:" o; do
  case $o in
    n) N=$OPTARG ;;
    o) ORDNER=$OPTARG ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
  esac
done
PROG=$BUILD/cmd/norva-security/norva-security
SIGNIEREN=$BUILD/cmd/norva-signieren/norva-signieren
if [ ! -x "$PROG" ] || [ ! -x "$SIGNIEREN" ]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVA_TESTS=OFF \
    -DNORVA_PUBLISHER_KEY="$(cat "$REPO/testdaten/schluessel/test_ed25519.pub.b64")" >/dev/null
fi
ninja -C "$BUILD" norva-security norva-signieren >/dev/null

SIG=$ORDNER/sig-10000r-1000000d-s1
if [ ! -f "$SIG/fertig" ]; then
  rm -rf "$SIG"
  python3 "$REPO/bench/signaturen.py" --seed 1 --regeln 10000 --digests 1000000 "$SIG" >&2
  mkdir -p "$SIG/daten/signaturen"
  "$SIGNIEREN" -schluessel "$REPO/testdaten/schluessel/test_ed25519.pem" -version 2026.12.15 \
    -aktuell "$SIG/norva" "$SIG/daten/signaturen" >&2
  touch "$SIG/fertig"
fi

ticks=$(getconf CLK_TCK)
# messe SIGNATUREN: one run; prints "ready_ms rss_kb hwm_kb cpu_ms"
messe() {
  local daten pid start jetzt
  daten=$(mktemp -d)/daten
  mkdir -p "$daten" && chmod 0700 "$daten"
  [ -n "$1" ] && cp -a "$1" "$daten/signaturen"
  start=$(date +%s%N)
  KOVRA_DATEN=$daten KOVRA_HOSTS=$daten/../hosts "$PROG" dienst &
  pid=$!
  while [ ! -s "$daten/lokal.token" ]; do sleep 0.002; done
  jetzt=$(date +%s%N)
  sleep 3
  local rss hwm c1 c2
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  c1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep 10
  c2=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  kill -TERM "$pid"
  wait "$pid" || true
  rm -rf "$(dirname "$daten")"
  echo "$(( (jetzt - start) / 1000000 )) $rss $hwm $(( (c2 - c1) * 1000 / ticks ))"
}

printf 'signaturen\tbereit_ms(best/median)\tRSS_MB\tHWM_MB\tCPU_ms_in_10s\n'
for fall in eingebettet 1M+10000; do
  quelle=""
  [ "$fall" = eingebettet ] || quelle=$SIG/daten/signaturen
  erg=$(for i in $(seq "$N"); do messe "$quelle"; done)
  sort -n <<<"$erg" | awk -v f="$fall" '
    { b[NR] = $1; if ($2 > rss) rss = $2; if ($3 > hwm) hwm = $3; if ($4 > cpu) cpu = $4 }
    END { printf "%s\t%d/%d\t%.1f\t%.1f\t%d\n", f, b[1], b[int((NR + 1) / 2)], rss / 1024, hwm / 1024, cpu }'
done
