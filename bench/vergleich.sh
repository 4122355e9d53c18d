#!/usr/bin/env bash
# Norva direct scan side by side with cat, sha256sum, YARA and ClamAV.
#
#   bench/vergleich.sh [-g MiB] [-s SEED] [-o FOLDER] [-b BUILD] [-r "1000 10000"] [-n RUNS] [-k]
#
# Installs yara, clamav and GNU time if missing (apt, idempotent), builds a
# Release build into BUILD (default build-rel) if its programs are missing,
# generates corpus and signatures once into FOLDER (default
# /var/tmp/norva-bench; reused on later runs), and measures every tool over
# the same corpus with warm page cache. -k skips clamscan (slow). Every
# tool is measured in RUNS rounds (default 3), one scan of the corpus per
# round, all tools in turn, and its best round counts: other work on a
# shared machine only ever adds time, and a busy minute then hits one round
# of every tool rather than all runs of one. Prints one table: wall time,
# MB/s, files/s, peak RSS (the largest of the rounds), signature load time
# (best of five scans of an empty folder per round, with the largest RSS)
# and whether every planted detection was found.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
GROESSE=1024
SEED=1
ORDNER=/var/tmp/norva-bench
BUILD=$REPO/build-rel
REGELN="1000 10000"
CLAM=1
LAEUFE=3
while getopts "g:s:o:b:r:n:kh" opt; do
  case $opt in
    g) GROESSE=$OPTARG ;;
    s) SEED=$OPTARG ;;
    o) ORDNER=$OPTARG ;;
    b) BUILD=$OPTARG ;;
    r) REGELN=$OPTARG ;;
    n) LAEUFE=$OPTARG ;;
    k) CLAM=0 ;;
    *) sed -n '2,17p' "$0"; exit 2 ;;
  esac
done

# --- what it needs --------------------------------------------------------
fehlt=()
command -v yara >/dev/null || fehlt+=(yara)
command -v clamscan >/dev/null || fehlt+=(clamav)
[ -x /usr/bin/time ] || fehlt+=(time)
if [ ${#fehlt[@]} -gt 0 ]; then
  als_root=""
  [ "$(id -u)" = 0 ] || als_root=sudo
  $als_root apt-get install -y "${fehlt[@]}"
fi

SCAN=$BUILD/cmd/norva-security/norva-security
SIGNIEREN=$BUILD/cmd/norva-signieren/norva-signieren
if [ ! -x "$SCAN" ] || [ ! -x "$SIGNIEREN" ]; then
  export CCACHE_DIR=${CCACHE_DIR:-/work/ccache} CCACHE_BASEDIR=$REPO
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVA_TESTS=OFF \
    -DNORVA_PUBLISHER_KEY="$(cat "$REPO/testdaten/schluessel/test_ed25519.pub.b64")" \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  ninja -C "$BUILD" norva-security norva-signieren
fi

# --- corpus and signatures, made once -------------------------------------
mkdir -p "$ORDNER"
KORPUS=$ORDNER/korpus-${GROESSE}m-s$SEED
[ -d "$KORPUS" ] || python3 "$REPO/bench/korpus.py" --groesse "$GROESSE" --seed "$SEED" "$KORPUS"
ERWARTET=$KORPUS.erwartet.json
LEER=$ORDNER/leer
mkdir -p "$LEER"

# signaturen N DIGESTS: prints the folder with norva/ yara/ clamav/ daten/
signaturen() {
  local n=$1 d=$2 sig=$ORDNER/sig-$1r-$2d-s$SEED
  if [ ! -f "$sig/fertig" ]; then
    rm -rf "$sig"
    python3 "$REPO/bench/signaturen.py" --seed "$SEED" --regeln "$n" --digests "$d" "$sig" >&2
    mkdir -p "$sig/daten/signaturen"
    "$SIGNIEREN" -schluessel "$REPO/testdaten/schluessel/test_ed25519.pem" -version 2026.12.15 \
      -aktuell "$sig/norva" "$sig/daten/signaturen" >&2
    touch "$sig/fertig"
  fi
  echo "$sig"
}

BYTES=$(find "$KORPUS" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
DATEIEN=$(find "$KORPUS" -type f | wc -l)
ERG=$ORDNER/ergebnis
mkdir -p "$ERG"
TABELLE=$ERG/tabelle.tsv
printf 'werkzeug\tregeln\tsekunden\tMB/s\tdateien/s\tRSS_MB\tladen_s\tladen_RSS_MB\tfunde\n' >"$TABELLE"
RUNDEN=$ERG/runden.tsv
: >"$RUNDEN"

# zeit FILE -> "seconds rss_mb" from a /usr/bin/time -v report
zeit() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Maximum resident set size/ { r = $2 / 1024 }
              END { printf "%.3f %.1f\n", s, r }' "$1"
}

# pruefe TOOL OUTPUT: "found/expected" for the planted detections TOOL must see
pruefe() {
  python3 - "$1" "$2" "$ERWARTET" "$KORPUS" <<'PY'
import json, sys
tool, ausgabe, erwartet, korpus = sys.argv[1:]
text = open(ausgabe, errors="replace").read().splitlines()
soll = [e for e in json.load(open(erwartet)) if tool in e["tools"]]
fehlt = []
for e in soll:
    p = korpus + "/" + e["pfad"]
    if tool == "yara":
        ok = any(z.endswith(" " + p) for z in text)
    else:
        ok = any(z.startswith(p + ":") for z in text)
    if not ok:
        fehlt.append(e["pfad"])
print(f"{len(soll) - len(fehlt)}/{len(soll)}" + (" fehlt:" + ",".join(fehlt) if fehlt else ""))
PY
}

# messe NAME REGELN TOOL(for the check, or -) -- COMMAND... (the corpus is "$ZIEL")
messe() {
  local name=$1 regeln=$2 tool=$3; shift 4
  local t=$ERG/$name-$regeln
  # Loading takes a fraction of a second and varies more than the scans on
  # a shared machine: the best of five empty-folder runs counts.
  local ls=999 lrss=0 i l r
  for i in 1 2 3 4 5; do
    ZIEL=$LEER /usr/bin/time -v -o "$t.leer.time" "$@" >"$t.leer.out" 2>"$t.leer.err" || true
    read -r l r < <(zeit "$t.leer.time")
    if awk -v a="$l" -v b="$ls" 'BEGIN { exit !(a < b) }'; then ls=$l; fi
    if awk -v a="$r" -v b="$lrss" 'BEGIN { exit !(a > b) }'; then lrss=$r; fi
  done
  ZIEL=$KORPUS /usr/bin/time -v -o "$t.time" "$@" >"$t.out" 2>"$t.err" || true
  read -r s rss < <(zeit "$t.time")
  local funde=-
  [ "$tool" = - ] || funde=$(pruefe "$tool" "$t.out")
  awk -v n="$name" -v r="$regeln" -v s="$s" -v b="$BYTES" -v d="$DATEIEN" -v rss="$rss" \
      -v ls="$ls" -v lrss="$lrss" -v f="$funde" 'BEGIN {
        if (s <= 0) s = 0.001
        printf "%s\t%s\t%.2f\t%.1f\t%.0f\t%.1f\t%.2f\t%.1f\t%s\n", n, r, s, b / 1e6 / s, d / s, rss, ls, lrss, f }' \
      >>"$RUNDEN"
  tail -1 "$RUNDEN" >&2
}
# The command lines read the corpus folder from $ZIEL.

echo "corpus $KORPUS: $DATEIEN files, $((BYTES / 1048576)) MiB" >&2
# Warm the page cache so every tool reads from memory.
find "$KORPUS" -type f -print0 | xargs -0 cat >/dev/null

for n in $REGELN; do signaturen "$n" 100000 >/dev/null; done
for ((runde = 1; runde <= LAEUFE; runde++)); do
  echo "round $runde of $LAEUFE" >&2
  messe cat - - -- bash -c 'find "$ZIEL" -type f -print0 | xargs -0 cat >/dev/null'
  messe sha256sum - - -- bash -c 'find "$ZIEL" -type f -print0 | xargs -0 sha256sum >/dev/null'
  for n in $REGELN; do
    sig=$(signaturen "$n" 100000)
    messe norva-2 "$n" norva -- env KOVRA_DATEN="$sig/daten" bash -c 'exec taskset -c 0,1 "$0" scan "$ZIEL"' "$SCAN"
    messe norva-1 "$n" norva -- env KOVRA_DATEN="$sig/daten" bash -c 'exec taskset -c 0 "$0" scan "$ZIEL"' "$SCAN"
    messe yara-p2 "$n" yara -- bash -c 'exec yara -r -p 2 "$0" "$ZIEL"' "$sig/yara/regeln.yar"
    messe yara-p1 "$n" yara -- bash -c 'exec yara -r -p 1 "$0" "$ZIEL"' "$sig/yara/regeln.yar"
    if [ "$CLAM" = 1 ] && [ "$n" = "$(echo "$REGELN" | awk '{print $1}')" ]; then
      messe clamscan "$n" clamav -- bash -c 'exec clamscan --no-summary -i -r -d "$0" "$ZIEL"' "$sig/clamav"
    fi
  done
done
# Per tool and rule count, in the order first measured: the best round's
# time (rates from it), the largest RSS, the best load time with the largest
# load RSS, and the detections (a round that missed one shows).
awk -F'\t' -v b="$BYTES" -v d="$DATEIEN" '
  { k = $1 "\t" $2
    if (!(k in s)) { ord[++n] = k; s[k] = $3; rss[k] = $6; ls[k] = $7; lrss[k] = $8; f[k] = $9; next }
    if ($3 < s[k]) s[k] = $3
    if ($6 > rss[k]) rss[k] = $6
    if ($7 < ls[k]) ls[k] = $7
    if ($8 > lrss[k]) lrss[k] = $8
    if ($9 != f[k]) f[k] = f[k] "," $9 }
  END { for (i = 1; i <= n; i++) { k = ord[i]; t = (s[k] > 0) ? s[k] : 0.001
          printf "%s\t%.2f\t%.1f\t%.0f\t%.1f\t%.2f\t%.1f\t%s\n", k, s[k], b / 1e6 / t, d / t, rss[k], ls[k], lrss[k], f[k] } }' \
  "$RUNDEN" >>"$TABELLE"
# Loading 1,000,000 digests and 10,000 rules (only the empty-folder figures count).
sig=$(signaturen 10000 1000000)
ls=999 lrss=0
for i in 1 2 3 4 5; do
  ZIEL=$LEER KOVRA_DATEN="$sig/daten" /usr/bin/time -v -o "$ERG/laden-1m.time" "$SCAN" scan "$LEER" >/dev/null 2>&1 || true
  read -r l r < <(zeit "$ERG/laden-1m.time")
  if awk -v a="$l" -v b="$ls" 'BEGIN { exit !(a < b) }'; then ls=$l; fi
  if awk -v a="$r" -v b="$lrss" 'BEGIN { exit !(a > b) }'; then lrss=$r; fi
done
printf 'norva-laden-1M\t10000\t-\t-\t-\t-\t%s\t%s\t-\n' "$ls" "$lrss" >>"$TABELLE"

echo
column -t -s $'\t' "$TABELLE"
echo
awk -F'\t' '
  NR > 1 { mbs[$1 "/" $2] = $4; sek[$1 "/" $2] = $3; laden[$1 "/" $2] = $7 }
  function q(a, b) { return (b > 0) ? sprintf("%.2fx", a / b) : "-" }
  END {
    for (k in mbs) { split(k, t, "/"); if (t[2] != "-") r[t[2]] = 1 }
    for (n in r) {
      if (!(("norva-2/" n) in mbs)) continue
      printf "%s rules: norva-2/yara-p2 %s  norva-1/yara-p1 %s", n, q(mbs["norva-2/" n], mbs["yara-p2/" n]), q(mbs["norva-1/" n], mbs["yara-p1/" n])
      if (("clamscan/" n) in mbs) printf "  norva-2/clamscan %s", q(mbs["norva-2/" n], mbs["clamscan/" n])
      printf "  time norva-2/cat %s\n", q(sek["norva-2/" n], sek["cat/-"])
    }
    if ("yara-p1/10000" in laden)
      printf "load: norva 1M digests + 10000 rules %ss vs yara compiling 10000 rules %ss\n", laden["norva-laden-1M/10000"], laden["yara-p1/10000"]
  }' "$TABELLE"
