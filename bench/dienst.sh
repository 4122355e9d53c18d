#!/usr/bin/env bash
# The service as systemd runs it (INVOCATION_ID set, NOTIFY_SOCKET on a
# listener of this script), in a data directory of its own each time:
#   bereit    start of the process until READY=1
#   antwort   start until the local interface answers on 127.0.0.1:47811
#             ("-" when it does not answer within 30 s)
#   stopp     SIGTERM until the process has ended (target: under 5 s), with
#             a folder scan of /usr and 50 long polls running when the
#             interface answers, idle otherwise
#   RSS       resident memory 3 s after READY=1 (the unit allows 200M)
# Best and median of N runs.
#
#   bench/dienst.sh [-n RUNS]      PROG=… to time another build
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
N=5
while getopts "n:" o; do
  case $o in
    n) N=$OPTARG ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
  esac
done
BUILD=$REPO/build-rel
PROG=${PROG:-$BUILD/cmd/norva-security/norva-security}
if [ ! -x "$PROG" ]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVA_TESTS=OFF >/dev/null
  ninja -C "$BUILD" norva-security >/dev/null
fi

jetzt_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# messe: one run; prints "bereit_ms antwort_ms stopp_ms rss_kb last"
messe() {
  local tmp pid start bereit antwort=- stopp rss last=leer
  tmp=$(mktemp -d)
  mkdir -p "$tmp/daten" && chmod 0700 "$tmp/daten"
  # The service manager's end: prints the time of each message.
  python3 -u -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
print("offen", flush=True)
while True:
    m = s.recv(4096).decode()
    print(time.time_ns() // 1000000, m, flush=True)
' "$tmp/notify" >"$tmp/meldungen" &
  local hoerer=$!
  while ! grep -q offen "$tmp/meldungen" 2>/dev/null; do sleep 0.01; done
  start=$(jetzt_ms)
  INVOCATION_ID=bench NOTIFY_SOCKET=$tmp/notify KOVRA_DATEN=$tmp/daten KOVRA_HOSTS=$tmp/hosts \
    KOVRA_ECHTZEIT_ORTE=$tmp/echtzeit "$PROG" dienst &
  pid=$!
  while ! grep -q "READY=1" "$tmp/meldungen"; do sleep 0.002; done
  bereit=$(( $(awk '/READY=1/ {print $1; exit}' "$tmp/meldungen") - start ))
  for _ in $(seq 3000); do
    if curl -s -o /dev/null -m 1 http://127.0.0.1:47811/; then antwort=$(( $(jetzt_ms) - start )); break; fi
    sleep 0.01
  done
  local lasten=()
  if [ "$antwort" != - ]; then
    local token
    token=$(cat "$tmp/daten/lokal.token")
    curl -s -o /dev/null -m 5 -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
      -d '{"art":"benutzer","pfade":["/usr"]}' http://127.0.0.1:47811/lokal/scan || true
    for _ in $(seq 50); do
      curl -s -o /dev/null -m 60 -H "Authorization: Bearer $token" "http://127.0.0.1:47811/lokal/meldungen?ab=1000000" &
      lasten+=($!)
    done
    last=scan+50polls
  fi
  sleep 3
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  local t0
  t0=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid" || true
  stopp=$(( ($(date +%s%N) - t0) / 1000000 ))
  for p in "${lasten[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  kill "$hoerer" 2>/dev/null || true
  wait "$hoerer" 2>/dev/null || true
  rm -rf "$tmp"
  echo "$bereit $antwort $stopp $rss $last"
}

erg=$(for _ in $(seq "$N"); do messe; done)
printf 'bereit_ms(best/median)\tantwort_ms(best/median)\tstopp_ms(best/median/max)\tRSS_MB(max)\tlast\n'
awk '
  { b[NR] = $1; a[NR] = $2; s[NR] = $3; if ($4 > rss) rss = $4; last = $5 }
  function sortiere(x, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && x[j-1] + 0 > x[j] + 0; j--) { t = x[j]; x[j] = x[j-1]; x[j-1] = t } }
  END {
    n = NR; sortiere(b, n); sortiere(s, n); m = int((n + 1) / 2)
    if (a[1] == "-") { ab = "-"; am = "-" } else { sortiere(a, n); ab = a[1]; am = a[m] }
    printf "%d/%d\t%s/%s\t%d/%d/%d\t%.1f\t%s\n", b[1], b[m], ab, am, s[1], s[m], s[n], rss / 1024, last
  }' <<<"$erg"
