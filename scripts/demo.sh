#!/usr/bin/env bash
# Sets up, builds and runs TimberDesk against the local exchange.
# Without a display it runs a hands-off tour under Xvfb (log in as a demo buyer, pick the session, bid)
# and saves a screenshot of each step in the folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

port="${TIMBERDESK_PORT:-8090}"
shots="${TIMBERDESK_SCREENSHOTS:-$PWD/screenshots}"

build/exchange/timberdesk-exchange --port "$port" > build/exchange.log 2>&1 &
exchange=$!
trap 'kill -TERM $exchange 2>/dev/null || true; wait $exchange 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 50); do
  grep -q listening build/exchange.log 2>/dev/null && break
  sleep 0.1
done

# The client finds the exchange through its own discovery service.
cat > build/app/timberdesk.ini <<INI
[PathLoader]
PathLoaderURLType=2
PathLoaderURL=http://127.0.0.1:$port/PathLoader.dll
AllowSetProxy=1
INI

cat <<MSG
Local exchange at http://127.0.0.1:$port
Demo logins (password = login): broker, staff, buyer1, buyer2, buyer3, seller1, seller2, viewer
MSG

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: running the start-up tour under Xvfb; screenshots go to $shots"
  rm -rf "$shots"
  xvfb-run -a -s "-screen 0 1440x900x24" build/app/timberdesk --demo-tour "$shots" \
    --demo-login buyer1 --demo-password buyer1
else
  build/app/timberdesk
fi
