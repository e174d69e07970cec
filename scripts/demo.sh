#!/usr/bin/env bash
# Sets up, builds and runs TimberDesk against the local exchange.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

port="${TIMBERDESK_PORT:-8090}"
build/exchange/timberdesk-exchange --port "$port" &
exchange=$!
trap 'kill -TERM $exchange 2>/dev/null; wait $exchange 2>/dev/null' EXIT INT TERM
sleep 1

cat <<MSG

The local exchange runs at http://127.0.0.1:$port (demo logins: broker, staff, buyer1..3, seller1..2,
viewer; each password equals the login). The client cannot connect to it yet: path discovery and
the login dialog are not built, so TimberDesk itself would stop at its first step. Meanwhile the
exchange answers any trading call, for example:

  build/app/timberdesk-call --key KEY http://127.0.0.1:$port/LotHallSrv.dll GetSessions 'ID_SECTION=2\\x7fID_TYPE_MARKET=1#'

(a session key comes from the login service at /Login.dll/soap/ILoginSRV). Ctrl-C stops the exchange.
MSG
wait $exchange
