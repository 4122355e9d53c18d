#!/usr/bin/env bash
# Set-up for the browser tests and the interface benchmark only: Debian's
# chromium, Node.js and npm where missing, then the pinned packages of
# e2e/package-lock.json. A user who only runs the agent needs none of this.
set -euo pipefail
cd "$(dirname "$0")/../.."
fehlt=()
[[ -x /usr/bin/chromium ]] || fehlt+=(chromium)
command -v node >/dev/null || fehlt+=(nodejs)
command -v npm >/dev/null || fehlt+=(npm)
if ((${#fehlt[@]})); then
  echo "== installing: ${fehlt[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${fehlt[@]}" >/dev/null
fi
# playwright-core never downloads a browser; it drives /usr/bin/chromium.
(cd e2e && npm ci --no-audit --no-fund --loglevel=error)
