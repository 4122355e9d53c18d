#!/bin/sh
# False-positive check of the built-in signature set and the heuristics: a
# direct scan of the given folders of a clean system must report no
# detection.
#
#   fehlalarme_test.sh PROGRAMM ORDNER...
#
# The scan runs with a fresh, empty data directory, so only the built-in set
# is loaded. Heuristic findings ("engine":"heuristik") listed in
# fehlalarme_bekannt.txt beside this script (path and name, tab-separated)
# are given by the rules on purpose; they are printed and accepted. Any
# other detection fails the check: exit code 1 and the offending lines.
set -u
programm=$1
shift
bekannt=$(dirname "$0")/fehlalarme_bekannt.txt
daten=$(mktemp -d /tmp/norva-fehlalarme-XXXXXX) || exit 1
ausgabe=$daten.ausgabe
trap 'rm -rf "$daten" "$ausgabe" "$ausgabe.fund"' EXIT INT TERM

KOVRA_DATEN=$daten KOVRA_SPRACHE=de "$programm" scan "$@" >"$ausgabe" 2>&1
rc=$?
tail -n 1 "$ausgabe"
# The summary line must be there: the scan ran to its end.
grep -q ' Dateien, ' "$ausgabe" || { cat "$ausgabe"; exit 1; }
[ "$rc" -le 1 ] || { echo "Exit-Code $rc"; cat "$ausgabe"; exit 1; }
# Detection lines as "path<TAB>name".
grep '"engine":' "$ausgabe" | sed 's/^\(.*\): \([^ ]*\) {.*$/\1	\2/' >"$ausgabe.fund"
fehler=0
while IFS= read -r fund; do
  if grep -v '^#' "$bekannt" | grep -qxF "$fund"; then
    echo "bekannt: $fund"
  else
    echo "Fehlalarm: $(grep -F "$(printf '%s' "$fund" | cut -f1): " "$ausgabe" | head -n 1)"
    fehler=1
  fi
done <"$ausgabe.fund"
exit $fehler
