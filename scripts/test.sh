#!/usr/bin/env bash
# Sets up, builds from scratch and runs every test.
#   scripts/test.sh          release build with debug info
#   scripts/test.sh --asan   AddressSanitizer + UndefinedBehaviorSanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
[ "${1:-}" = "--asan" ] && preset=asan

scripts/setup-deps.sh
dir=build
[ "$preset" = asan ] && dir=build-asan
rm -rf "$dir"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
