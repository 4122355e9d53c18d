#!/bin/sh
# False-positive check of the built-in signature set: a direct scan of the
# given folders of a clean system must report no hash or rule detection.
#
#   fehlalarme_test.sh PROGRAMM ORDNER...
#
# The scan runs with a fresh, empty data directory, so only the built-in set
# is loaded. Heuristic findings ("engine":"heuristik") judge properties, not
# the signature set; they are listed for information but do not fail this
# check. Exit code 0 when no signature detection is reported; otherwise the
# offending lines and exit code 1.
set -u
programm=$1
shift
daten=$(mktemp -d /tmp/norva-fehlalarme-XXXXXX) || exit 1
ausgabe=$daten.ausgabe
trap 'rm -rf "$daten" "$ausgabe"' EXIT INT TERM

KOVRA_DATEN=$daten KOVRA_SPRACHE=de "$programm" scan "$@" >"$ausgabe" 2>&1
rc=$?
tail -n 1 "$ausgabe"
if grep -q '"engine":"heuristik"' "$ausgabe"; then
  echo "Heuristische Funde (nur zur Information):"
  grep '"engine":"heuristik"' "$ausgabe"
fi
if [ "$rc" -gt 1 ] || grep -v '"engine":"heuristik"' "$ausgabe" | grep -q '"engine":'; then
  echo "Fehlalarme oder Fehler (Exit-Code $rc):"
  grep -v '"engine":"heuristik"' "$ausgabe"
  exit 1
fi
# The summary line must be there: the scan ran to its end.
grep -q ' Dateien, ' "$ausgabe" || { cat "$ausgabe"; exit 1; }
exit 0
