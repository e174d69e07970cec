#!/usr/bin/env bash
# Sets up, builds from scratch and runs every test.
#   scripts/test.sh          release build with debug info
#   scripts/test.sh --asan   AddressSanitizer + UndefinedBehaviorSanitizer build
#   --werror                 any compiler warning fails the build (as CI builds)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
werror=OFF
for arg in "$@"; do
  case "$arg" in
    --asan) preset=asan ;;
    --werror) werror=ON ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done

scripts/setup-deps.sh
dir=build
[ "$preset" = asan ] && dir=build-asan
rm -rf "$dir"
cmake --preset "$preset" -DTIMBERDESK_WERROR="$werror" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
