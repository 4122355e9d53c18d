#!/usr/bin/env bash
# Installs Debian's ClamAV (scanner, daemon, clamdscan) for the tests of the
# external scanner bridge, and keeps the distribution's own clamd and
# freshclam services from running: the tests start clamd themselves with a
# configuration and signature database of their own.
#
# Run as root by `tools/norva.sh setup`; idempotent and non-interactive.
# Where systemd does not run (containers), service commands are skipped or
# allowed to fail.
set -euo pipefail

pakete=(clamav clamav-daemon clamdscan)
dienste=(clamav-daemon clamav-freshclam)

fehlt=()
for p in "${pakete[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fehlt+=("$p")
done

if ((${#fehlt[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    # Without them the tests against a real clamd are skipped.
    echo "clamav.sh: not root, not installing ${fehlt[*]}" >&2
    exit 0
  fi
  echo "== installing: ${fehlt[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Keep the maintainer scripts from starting the services while installing
  # (a freshclam daemon would try to reach the internet); an existing policy
  # is left alone.
  policy=/usr/sbin/policy-rc.d
  eigene_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 0755 "$policy"
    eigene_policy=1
  fi
  aufraeumen() { if ((eigene_policy)); then rm -f "$policy"; fi; }
  trap aufraeumen EXIT
  apt-get -o DPkg::Lock::Timeout=300 update -qq
  apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${fehlt[@]}" >/dev/null
  aufraeumen
  trap - EXIT
fi

# The distribution's services must not run against their own configuration.
if [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null; then
  for d in "${dienste[@]}" clamav-daemon.socket; do
    systemctl disable --now "$d" >/dev/null 2>&1 || true
  done
else
  for d in "${dienste[@]}"; do
    if [[ -x /etc/init.d/$d ]]; then
      update-rc.d "$d" disable >/dev/null 2>&1 || true
      "/etc/init.d/$d" stop >/dev/null 2>&1 || true
    fi
  done
fi
exit 0
