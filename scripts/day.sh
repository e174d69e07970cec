#!/usr/bin/env bash
# An unattended trading day: the local exchange with the day's scenario on a compressed clock behind
# the fault gate, and three real clients (buyer1, seller1, the broker) under Xvfb, each driven by its
# intentions; the exchange is stopped and started again over its store during the day. At the end the
# clients' record is checked against the exchange's, and the figures are printed (and written to
# day-run/report.txt). Exit code 0 when every check passed.
#
#   scripts/day.sh           the short day (a quarter of an hour of exchange time, about 4 minutes)
#   scripts/day.sh --full    the whole day's scenario (about 20 minutes)
#
# TIMBERDESK_BUILD names an existing build folder to run as it is; DAY_WORK the run's folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${TIMBERDESK_BUILD:-}"
if [ -z "$build" ]; then
  build=build
  scripts/setup-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target timberdesk-day
fi
work="${DAY_WORK:-$PWD/day-run}"

# The clients' windows on a virtual screen, as a trader's desktop would show them.
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$build/day/timberdesk-day" --work "$work" --platform xcb "$@"
