#!/usr/bin/env bash
# One entry for setting up, building, running and testing Norva Security.
#
#   tools/norva.sh run ARGS…     install what is missing, build, run norva-security ARGS…
#   tools/norva.sh test          install, build, run the whole test suite
#   tools/norva.sh sanitize      the test suite built with AddressSanitizer + UBSan
#   tools/norva.sh fuzz [SEK]    build the libFuzzer targets, run each briefly
#   tools/norva.sh bench         build and run the benchmarks
#   tools/norva.sh setup         only install the packages
set -euo pipefail
cd "$(dirname "$0")/.."
WURZEL=$(pwd)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$WURZEL}
# A cache outside the clone, so that repeated runs on one machine (and CI in
# a fresh clone) reuse earlier compiles; paths are hashed relative to the clone.
export CCACHE_DIR=${CCACHE_DIR:-/var/tmp/norva-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
JOBS=${JOBS:-$(nproc)}

einrichten() {
  local fehlt=()
  while read -r p; do
    [[ -z "$p" || "$p" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fehlt+=("$p")
  done < tools/pakete.txt
  if ((${#fehlt[@]})); then
    echo "== installing: ${fehlt[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${fehlt[@]}" >/dev/null
  fi
  for s in tools/einrichten.d/*.sh; do
    [[ -e "$s" ]] && bash "$s"
  done
  return 0
}

werror() { if [[ "${CI:-}" == "true" ]]; then echo ON; else echo OFF; fi; }

bauen() {  # bauen DIR [cmake args…]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DNORVA_WERROR="$(werror)" "$@" >/dev/null
  ninja -C "$dir" -j "$JOBS"
}

testen() {  # testen DIR [ctest args…]
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 900 "$@"
}

fall=${1:-}
shift || true
case "$fall" in
  setup)
    einrichten ;;
  run)
    einrichten
    bauen build >&2
    exec build/cmd/norva-security/norva-security "$@" ;;
  test)
    einrichten
    bauen build -DNORVA_PUBLISHER_KEY="$(cat testdaten/schluessel/test_ed25519.pub.b64)"
    testen build ;;
  sanitize)
    einrichten
    bauen build-san -DNORVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
      -DNORVA_PUBLISHER_KEY="$(cat testdaten/schluessel/test_ed25519.pub.b64)"
    # The false-positive scan of /usr judges the signatures, not memory
    # safety; the plain build runs it.
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 testen build-san -E signaturen_fehlalarme_usr ;;
  fuzz)
    einrichten
    sek=${1:-10}
    CC=clang CXX=clang++ bauen build-fuzz -DNORVA_FUZZ=ON -DNORVA_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    bash fuzz/rauch.sh build-fuzz "$sek" ;;
  bench)
    einrichten
    bauen build-bench -DNORVA_BENCH=ON -DNORVA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
    for b in build-bench/bench/*_bench; do [[ -x "$b" ]] && "$b"; done ;;
  *)
    sed -n '2,10p' "$0" >&2
    exit 2 ;;
esac
