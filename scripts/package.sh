#!/usr/bin/env bash
# Builds the Debian package timberdesk_<version>_<arch>.deb.
#   scripts/package.sh                      a release build of its own in build-pkg/, with Debian's
#                                           hardening flags; the .deb lands in build-pkg/
#   scripts/package.sh --build-dir DIR      package what DIR has built already (no build)
#   --out DIR                               where the .deb goes
# Prints the path of the .deb as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

build=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  scripts/setup-deps.sh
  build=build-pkg
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIMBERDESK_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target timberdesk timberdesk-call timberdesk-exchange Refresher \
    package_files
fi
build="$(cd "$build" && pwd)"
[ -n "$out" ] || out="$build"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# CPack's staging goes under the output folder too, so two runs on one build do not meet; only
# the installed programs are needed, not the whole tree with its tests.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
deb="$(ls -t "$out"/timberdesk_*.deb | head -n 1)"
echo "$deb"
