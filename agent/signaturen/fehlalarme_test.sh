#!/bin/sh
# False-positive check of the built-in signature set: a direct scan of the
# given folders of a clean system must report nothing.
#
#   fehlalarme_test.sh PROGRAMM ORDNER...
#
# The scan runs with a fresh, empty data directory, so only the built-in set
# is loaded. Exit code 0 when the scan finds nothing; otherwise the scan's
# output (every detection with its rule) and exit code 1.
set -u
programm=$1
shift
daten=$(mktemp -d /tmp/norva-fehlalarme-XXXXXX) || exit 1
ausgabe=$daten.ausgabe
trap 'rm -rf "$daten" "$ausgabe"' EXIT INT TERM

KOVRA_DATEN=$daten KOVRA_SPRACHE=de "$programm" scan "$@" >"$ausgabe" 2>&1
rc=$?
tail -n 1 "$ausgabe"
if [ "$rc" -ne 0 ]; then
  echo "Fehlalarme oder Fehler (Exit-Code $rc):"
  cat "$ausgabe"
  exit 1
fi
exit 0
