#!/usr/bin/env bash
# Sets up, builds and runs TimberDesk against the local exchange.
# Without a display it runs a hands-off tour under Xvfb (log in as a demo user, pick the session, take
# the steps of that user's role) and saves a screenshot of each step; it ends non-zero when the tour
# did not reach its end.
#   TIMBERDESK_PORT         the exchange's port (default 8090)
#   TIMBERDESK_SCREENSHOTS  where the tour's screenshots go (default screenshots/)
#   TIMBERDESK_LOGIN        who the tour logs in as (default buyer1; the password equals the login)
#   TIMBERDESK_BUILD        an existing build folder to run as it is (no set-up, no build)
#   TIMBERDESK_LOGIN_MODE   password (default) or certificate: the tour picks the login's certificate
#                           of the crypto service stand-in and signs in with its key (password 1234)
#   TIMBERDESK_SCENARIO     the living market the exchange runs (default short: a quarter of an hour
#                           of agents bidding, a seller and a broker running the day; day: a whole
#                           trading day; a scenario file; none: a still market as seeded)
#   TIMBERDESK_SEED         the seed of the agents' choices (default 1)
#   TIMBERDESK_CLOCK_SPEED  how much faster than real time the exchange's clock runs (default 3 with
#                           a scenario, 1 without)
#   TIMBERDESK_PERIOD       the period (1 to 4) the session starts in: with a scenario the day is
#                           played through up to that period's start (default 2; a seller's tour 3,
#                           where its own demands tab and the counter demands are)
#   TIMBERDESK_REPLY_DELAY  milliseconds every answer of the exchange waits, as over a slow link
#                           (default 0): the window shows what it waits for and "Прервать" (Esc)
set -euo pipefail
cd "$(dirname "$0")/.."

port="${TIMBERDESK_PORT:-8090}"
shots="${TIMBERDESK_SCREENSHOTS:-$PWD/screenshots}"
login="${TIMBERDESK_LOGIN:-buyer1}"
build="${TIMBERDESK_BUILD:-}"
mode="${TIMBERDESK_LOGIN_MODE:-password}"
scenario="${TIMBERDESK_SCENARIO:-short}"
market_args=()
period="${TIMBERDESK_PERIOD:-}"
if [ "$scenario" != none ]; then
  if [ -z "$period" ]; then
    case "$login" in seller*) period=3 ;; *) period=2 ;; esac
  fi
  market_args=(--scenario "$scenario" --seed "${TIMBERDESK_SEED:-1}" --clock-speed "${TIMBERDESK_CLOCK_SPEED:-3}")
elif [ -n "${TIMBERDESK_CLOCK_SPEED:-}" ]; then
  market_args=(--clock-speed "$TIMBERDESK_CLOCK_SPEED")
fi
period_args=()
[ -n "$period" ] && period_args=(--period "$period")
tour_args=()
[ "$scenario" != none ] && tour_args=(--demo-living-market)
delay_args=()
[ -n "${TIMBERDESK_REPLY_DELAY:-}" ] && delay_args=(--reply-delay "$TIMBERDESK_REPLY_DELAY")
password="$login"
[ "$mode" = certificate ] && password=1234
if [ -z "$build" ]; then
  build=build
  scripts/setup-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default
fi
log="$build/exchange.log"

# The crypto service and ID-card reader of a trader's machine; the exchange trusts their CA. The demo
# goes on without them (and without signature logins) when they cannot start.
signing_log="$build/signing.log"
"$build/exchange/timberdesk-signing" --keys "$build/signing-keys" > "$signing_log" 2>&1 &
signing=$!
for _ in $(seq 100); do
  grep -q listening "$signing_log" 2>/dev/null && break
  kill -0 "$signing" 2>/dev/null || break
  sleep 0.1
done
grep -q listening "$signing_log" 2>/dev/null ||
  echo "The signing stand-ins did not start; signature logins will be refused (log: $signing_log)" >&2

"$build/exchange/timberdesk-exchange" --port "$port" --trusted-certs "$build/signing-keys/ca.pem" "${market_args[@]}" "${period_args[@]}" "${delay_args[@]}" > "$log" 2>&1 &
exchange=$!
trap 'kill -TERM $exchange $signing 2>/dev/null || true; wait $exchange $signing 2>/dev/null || true' EXIT INT TERM
# Go on only once the exchange says it listens; if it ended instead, its own words say why.
for _ in $(seq 100); do
  grep -q listening "$log" 2>/dev/null && break
  if ! kill -0 "$exchange" 2>/dev/null; then
    wait "$exchange" && code=0 || code=$?
    echo "The local exchange did not start (exit code $code):" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q listening "$log"; then
  echo "The local exchange did not report listening within 10 s; its log ($log):" >&2
  cat "$log" >&2
  exit 1
fi

# The client finds the exchange through its own discovery service.
cat > "$build/app/timberdesk.ini" <<INI
[PathLoader]
PathLoaderURLType=2
PathLoaderURL=http://127.0.0.1:$port/PathLoader.dll
AllowSetProxy=1
INI

cat <<MSG
Local exchange at http://127.0.0.1:$port (log: $log; the agents' acts are in it)
Demo logins (password = login): broker, staff, buyer1, buyer2, buyer3, seller1, seller2, viewer
MSG

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: running the start-up tour as $login ($mode) under Xvfb; screenshots go to $shots"
  rm -rf "$shots"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$build/app/timberdesk" --demo-tour "$shots" \
    --demo-login "$login" --demo-password "$password" --demo-login-mode "$mode" "${tour_args[@]}"
else
  "$build/app/timberdesk"
fi
