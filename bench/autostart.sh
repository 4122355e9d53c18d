#!/usr/bin/env bash
# Autostart monitor timings:
#   sammle  Google Benchmark: collecting a generated root of 1,000 enabled
#           units, 5,000 crontab lines and 500 desktop files (target < 1 s)
#   runde   two full rounds on this machine (collect, then rate every entry
#           with the engine and the built-in set): entries, program files
#           checked and times; the second round, answered by the result
#           cache, must take less than half the first
#
#   bench/autostart.sh [WURZEL]     WURZEL for the rounds, default /
# Reads the machine's autostart places; writes only to a temporary folder.
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$REPO/build-auto-rel
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVA_TESTS=OFF -DNORVA_BENCH=ON \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DNORVA_PUBLISHER_KEY="$(cat "$REPO/testdaten/schluessel/test_ed25519.pub.b64")" >/dev/null
fi
CCACHE_DIR=${CCACHE_DIR:-/var/tmp/norva-ccache} CCACHE_BASEDIR=$REPO CCACHE_NOHASHDIR=1 \
  ninja -C "$BUILD" -j2 autostart_bench >/dev/null
PROG=$BUILD/bench/autostart_bench
echo "== sammle"
"$PROG" --benchmark_min_time=2 2>/dev/null | grep -E 'BM_|Benchmark'
echo "== runde"
"$PROG" --runde "${1:-/}"
