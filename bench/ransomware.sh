#!/usr/bin/env bash
# Ransomware watcher on real inotify, wired as the agent wires it:
#   burst   500 ordinary files (4 to 64 KiB) rewritten in place with random
#           bytes at about 50 a second by a second process: time from its
#           first write to the suspicion "massenaenderung" (the window is
#           30 s) and whether that process was named
#   fehl    `tar x` of 50,000 ordinary files from /usr, then a build of this
#           project (configure + ZIEL, default norva_ransomware_test), both
#           in the watched folder, watched to every depth so that every
#           file is judged: suspicions (should be 0), files judged,
#           entries dropped by the full queue, the worker's processor time
#
#   bench/ransomware.sh [-o FOLDER] [-z ZIEL] [-n FILES]
# Not part of CI: it takes minutes and the whole machine.
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$REPO/build-rw-rel
ORDNER=/var/tmp/norva-rw-bench
ZIEL=norva_ransomware_test
N=50000
while getopts "o:z:n:" o; do
  case $o in
    o) ORDNER=$OPTARG ;;
    z) ZIEL=$OPTARG ;;
    n) N=$OPTARG ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
  esac
done
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVA_TESTS=OFF -DNORVA_BENCH=ON \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DNORVA_PUBLISHER_KEY="$(cat "$REPO/testdaten/schluessel/test_ed25519.pub.b64")" >/dev/null
fi
ninja -C "$BUILD" -j2 ransomware_bench >/dev/null
PROG=$BUILD/bench/ransomware_bench

rm -rf "$ORDNER"
mkdir -p "$ORDNER"
WPID=""
aufraeumen() {
  if [ -n "$WPID" ]; then kill "$WPID" 2>/dev/null || true; wait "$WPID" 2>/dev/null || true; fi
}
trap aufraeumen EXIT

# Starts the watcher on $1 to depth $3, its output in $2; waits until it is ready.
beobachte() {
  "$PROG" beobachte "$1" "$3" >"$2" &
  WPID=$!
  for _ in $(seq 100); do grep -q bereit "$2" && return 0; sleep 0.1; done
  echo "watcher did not start" >&2; exit 1
}
ende() {
  kill -TERM "$WPID"; wait "$WPID" || true; WPID=""
}

# --- burst
B=$ORDNER/burst
mkdir -p "$B"
python3 - "$B" <<'PY'
import os, random, sys
r = random.Random(1)
woerter = "Angebot Rechnung Protokoll Termin Quartal Budget Projekt Bericht Vertrag Kunde".split()
for i in range(500):
    n = r.randint(4096, 65536)
    text = []
    while sum(map(len, text)) < n:
        text.append(" ".join(r.choice(woerter) for _ in range(12)) + "\n")
    open(os.path.join(sys.argv[1], f"dokument{i:03}.txt"), "w").write("".join(text)[:n])
PY
beobachte "$B" "$ORDNER/burst.log" 3
sleep 1
"$PROG" burst "$B" 500 50 >"$ORDNER/burst.out" &
BPID=$!
for _ in $(seq 600); do grep -q "verdacht.*massenaenderung" "$ORDNER/burst.log" && break; sleep 0.1; done
wait "$BPID" || true
ende
erste=$(awk '/^erste/ {print $2}' "$ORDNER/burst.out")
zeile=$(grep -m1 "massenaenderung" "$ORDNER/burst.log" || true)
if [ -n "$zeile" ]; then
  read -r _ zeit grund anzahl name pid <<<"$zeile"
  echo "burst: massenaenderung after $(( (zeit - erste) / 1000000 )) ms (window 30000 ms), anzahl $anzahl," \
       "prozess $name pid $pid (burst pid $BPID: $([ "$pid" = "$BPID" ] && echo named || echo NOT named))"
else
  echo "burst: NO suspicion"
fi
grep "^stand" "$ORDNER/burst.log" | awk '{print "burst: judged " $2 ", dropped " $3 ", worker cpu " $4 " ms"}'

# --- false positives
F=$ORDNER/fehl
mkdir -p "$F"
TAR=$ORDNER/usr.tar
find /usr -xdev -type f -size -4M 2>/dev/null | head -n "$N" >"$ORDNER/liste" || true
tar cf "$TAR" -T "$ORDNER/liste" 2>/dev/null || true
beobachte "$F" "$ORDNER/fehl.log" 40
t0=$(date +%s)
tar xf "$TAR" -C "$F" 2>/dev/null || true
echo "fehl: $(grep -c . "$ORDNER/liste") files listed; tar x of $(wc -l <"$ORDNER/liste") files in $(( $(date +%s) - t0 )) s"
t0=$(date +%s)
mkdir -p "$F/projekt"
git -C "$REPO" ls-files -z | (cd "$REPO" && xargs -0 tar cf -) | tar xf - -C "$F/projekt"
cmake -S "$F/projekt" -B "$F/projekt/build" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DNORVA_PUBLISHER_KEY="$(cat "$REPO/testdaten/schluessel/test_ed25519.pub.b64")" >/dev/null
CCACHE_DIR=/var/tmp/norva-ccache CCACHE_BASEDIR="$F/projekt" CCACHE_NOHASHDIR=1 ninja -C "$F/projekt/build" -j2 "$ZIEL" >/dev/null
echo "fehl: build of $ZIEL in $(( $(date +%s) - t0 )) s"
sleep 3
ende
echo "fehl: suspicions $(grep -c '^verdacht' "$ORDNER/fehl.log" || true)"
grep '^verdacht' "$ORDNER/fehl.log" || true
grep "^stand" "$ORDNER/fehl.log" | awk '{print "fehl: judged " $2 ", dropped " $3 ", worker cpu " $4 " ms"}'
rm -rf "$ORDNER"
