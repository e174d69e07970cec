#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format-14 makes of it, or when
# product files include each other (scripts/include-cycles.py).
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "clang-format-14 is missing (scripts/setup-deps.sh installs it)" >&2
  exit 1
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 "$format" --dry-run --Werror
echo "formatting: ok"
python3 scripts/include-cycles.py
