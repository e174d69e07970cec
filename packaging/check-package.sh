#!/usr/bin/env bash
# Builds the package from a built tree, unpacks it into a temporary root and checks it as an
# installed system would see it; then lintian. Used by the test package_deb.
#   packaging/check-package.sh BUILD_DIR
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

deb="$("$source_dir/scripts/package.sh" --build-dir "$build" --out "$work/out" | tail -n 1)"
echo "package: $(basename "$deb")"
root="$work/root"
dpkg-deb -x "$deb" "$root"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for f in usr/lib/timberdesk/timberdesk usr/lib/timberdesk/_Refresher usr/bin/timberdesk-call \
  usr/bin/timberdesk-exchange; do
  [ -f "$root/$f" ] && [ -x "$root/$f" ] || fail "no program $f"
done
[ "$(readlink "$root/usr/bin/timberdesk")" = "../lib/timberdesk/timberdesk" ] || fail "usr/bin/timberdesk is no link to the client"
for page in timberdesk timberdesk-call timberdesk-exchange; do
  gz="$root/usr/share/man/man1/$page.1.gz"
  [ -f "$gz" ] || { fail "no manual page $page.1.gz"; continue; }
  # groff reads it without a warning and it names its command.
  warnings="$(gzip -dc "$gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)"
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  gzip -dc "$gz" | sed 's/\\-/-/g' | grep -q "^$page - " || fail "$page.1 does not name $page"
done
desktop="$root/usr/share/applications/timberdesk.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop entry not valid"
grep -qx "Exec=timberdesk" "$desktop" || fail "desktop entry does not start timberdesk"
grep -qx "Icon=timberdesk" "$desktop" || fail "desktop entry names no icon timberdesk"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/timberdesk.svg" ] || fail "no scalable icon"
for size in 16 32 48 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/timberdesk.png"
  if [ ! -f "$png" ]; then
    fail "no ${size}x${size} icon"
    continue
  fi
  # Width and height from the PNG header.
  dims="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')"
  [ "$dims" = "${size}x${size}" ] || fail "icon ${size}x${size} is $dims"
done
[ -f "$root/etc/timberdesk/timberdesk.ini" ] || fail "no system settings file"
dpkg-deb -e "$deb" "$work/control"
grep -qx "/etc/timberdesk/timberdesk.ini" "$work/control/conffiles" || fail "settings file not a conffile"
grep -q "^Depends: .*libqt5widgets5" "$work/control/control" || fail "no dependency on Qt Widgets"
[ -f "$root/usr/share/doc/timberdesk/copyright" ] || fail "no copyright file"

# The installed programs run from the unpacked root with the system's libraries.
"$root/usr/bin/timberdesk" --version | grep -q "^TimberDesk 1\." || fail "timberdesk --version"
"$root/usr/bin/timberdesk-call" --help | grep -q "IENGL_SERV" || fail "timberdesk-call --help"
"$root/usr/bin/timberdesk-exchange" --help | grep -q "local exchange" || fail "timberdesk-exchange --help"

# Errors fail; warnings are shown.
if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian reports errors"
fi
cat "$work/lintian.log"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "package checked: programs, manual pages, desktop entry, icons, settings file, lintian"
