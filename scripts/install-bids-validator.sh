#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Installs the BIDS validator (bids-validator 1.15, from the npm registry)
# into a cache shared by every build, unless it is there already, and prints
# the path of its program. Ends with 2, saying why, when npm is missing or
# cannot reach its registry; with 1 on any other failure.
set -euo pipefail
cache="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/relaxogram/bids-validator-1.15"
program="$cache/node_modules/.bin/bids-validator"
mkdir -p "$cache"
# One install at a time, whoever asks (a test and a script in parallel).
exec 9>"$cache/.lock"
flock 9
if [ -x "$program" ] && "$program" --version >/dev/null 2>&1; then
  echo "$program"
  exit 0
fi
if ! command -v npm >/dev/null; then
  echo "npm is not installed (Debian packages nodejs and npm; scripts/install-packages.sh installs them)" >&2
  exit 2
fi
log="$cache/install.log"
if ! npm install --no-audit --no-fund --loglevel=error --prefix "$cache" bids-validator@1.15 >"$log" 2>&1; then
  # A registry out of reach is said as such; any other failure is one.
  if grep -q -E "ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ETIMEDOUT|ECONNRESET|network" "$log"; then
    echo "npm cannot reach its registry to install bids-validator 1.15: $(grep -m1 -E 'ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ETIMEDOUT|ECONNRESET|network' "$log")" >&2
    exit 2
  fi
  echo "npm could not install bids-validator 1.15; see $log" >&2
  tail -5 "$log" >&2
  exit 1
fi
"$program" --version >/dev/null
echo "$program"
