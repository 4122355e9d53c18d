#!/usr/bin/env bash
# One entry for setting up, building, running and testing Norva Security.
#
#   tools/norva.sh run           install what is missing, build, run the service in the
#                                foreground and print the interface's addresses
#   tools/norva.sh run ARGS…     install what is missing, build, run norva-security ARGS…
#   tools/norva.sh test          install, build, run the whole test suite
#   tools/norva.sh sanitize      the test suite built with AddressSanitizer + UBSan
#   tools/norva.sh fuzz [SEK]    build the libFuzzer targets, run each briefly
#   tools/norva.sh bench         build and run the benchmarks
#   tools/norva.sh paket         build the Debian package and check it with lintian
#   tools/norva.sh paket-test    the package in a fresh Debian 12 chroot: install, run, remove, purge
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

# The service in the foreground for a first look: prints the interface's
# address, and once the agent answers a sign-in address (valid 15 minutes);
# Ctrl+C stops it and ends with 0.
vordergrund() {
  local prog=build/cmd/norva-security/norva-security
  local daten=${KOVRA_DATEN:-/var/lib/norva-security}
  echo "== Norva Security: http://127.0.0.1:47811/ (Ctrl+C stops)" >&2
  adresse "$daten" "$$" &
  local melder=$!
  local code=0
  "$prog" dienst --vordergrund || code=$?
  kill "$melder" 2>/dev/null || true
  wait "$melder" 2>/dev/null || true
  # Ctrl+C is the way out; the agent ends with 0 after it.
  exit "$code"
}

# Waits up to 2 minutes for the local interface and prints the sign-in
# address it hands out against the local token.
adresse() {
  local daten=$1 eltern=$2 token url
  for _ in $(seq 240); do
    kill -0 "$eltern" 2>/dev/null || return 0
    sleep 0.5
    [[ -s "$daten/lokal.token" ]] || continue
    token=$(cat "$daten/lokal.token" 2>/dev/null) || continue
    url=$(curl -fsS -m 2 -X POST -H "Authorization: Bearer $token" \
      "http://127.0.0.1:47811/lokal/sitzung?lang=1" 2>/dev/null |
      python3 -c 'import json,sys; print(json.load(sys.stdin)["url"])' 2>/dev/null) || continue
    if [[ -n "$url" ]]; then
      echo "== sign-in address (valid 15 minutes): $url" >&2
      return 0
    fi
  done
  echo "== the local interface does not answer; no sign-in address" >&2
}

# Builds the program alone in Release and packs it; lintian must find no errors.
paket() {
  local bau=${PAKET_BAU:-build-paket}
  cmake -S . -B "$bau" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=Release \
    -DNORVA_TESTS=OFF -DNORVA_WERROR="$(werror)" >/dev/null
  ninja -C "$bau" -j "$JOBS" norva-security
  rm -f "$bau"/norva-security_*.deb
  (cd "$bau" && cpack -G DEB >/dev/null)
  local deb
  deb=$(ls "$bau"/norva-security_*.deb)
  lintian --fail-on error "$deb"
  echo "== $deb" >&2
}

fall=${1:-}
shift || true
case "$fall" in
  setup)
    einrichten ;;
  run)
    einrichten
    bauen build >&2
    if (($#)); then exec build/cmd/norva-security/norva-security "$@"; fi
    vordergrund ;;
  test)
    einrichten
    bash tools/einrichten-test.d/browser.sh
    bauen build -DNORVA_PUBLISHER_KEY="$(cat testdaten/schluessel/test_ed25519.pub.b64)"
    testen build ;;
  paket)
    einrichten
    paket ;;
  paket-test)
    einrichten
    paket
    bash paket/chroot-test.sh "$(ls "${PAKET_BAU:-build-paket}"/norva-security_*.deb)" ;;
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
    for b in build-bench/bench/*_bench; do [[ -x "$b" ]] && "$b"; done
    python3 bench/feindlich.py build-bench/cmd/norva-security/norva-security
    bash tools/einrichten-test.d/browser.sh
    NORVA_PROGRAMM=build-bench/cmd/norva-security/norva-security \
      node bench/oberflaeche.mjs ;;
  *)
    sed -n '2,13p' "$0" >&2
    exit 2 ;;
esac
