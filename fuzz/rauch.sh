#!/usr/bin/env bash
# Short smoke run of every fuzz target: rauch.sh BUILD_DIR SECONDS
# A target's seed corpus is fuzz/korpus/<target>/ (kept small, in the
# repository); new inputs go to a scratch folder, not into the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
sek=${2:-10}
fehler=0
shopt -s nullglob
for ziel in "$dir"/fuzz/*_fuzz; do
  name=$(basename "$ziel")
  arbeit=$(mktemp -d)
  korpus=()
  [[ -d fuzz/korpus/$name ]] && korpus=(fuzz/korpus/"$name")
  echo "== $name (${sek}s)"
  if ! "$ziel" -max_total_time="$sek" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
       "$arbeit" "${korpus[@]}" >"$arbeit.log" 2>&1; then
    tail -n 60 "$arbeit.log"
    fehler=1
  else
    grep -E '^#[0-9]+.*DONE' "$arbeit.log" | tail -n 1 || true
  fi
  rm -rf "$arbeit" "$arbeit.log"
done
exit $fehler
