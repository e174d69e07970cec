#!/usr/bin/env bash
# Sets up, builds and runs TimberDesk against the local exchange.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

if [ ! -x build/exchange/timberdesk-exchange ]; then
  cat >&2 <<'MSG'
The local exchange (timberdesk-exchange) is not built yet, and neither are path discovery and
the login: there is nothing for the client to connect to. What works today:
  build/app/timberdesk-call BASE OPERATION REQUEST   calls any trading operation of a running server
  scripts/test.sh                                    runs every test
MSG
  exit 1
fi
