#!/usr/bin/env bash
# Static checks, run first by scripts/test.sh: the include rules of the floors
# (scripts/check-includes.py) and the C++ format (.clang-format).
# Reformat with: clang-format -i $(find src tests -name '*.cpp' -o -name '*.hpp')
set -euo pipefail
cd "$(dirname "$0")/.."
python3 scripts/check-includes.py
mapfile -t sources < <(find src tests -name '*.cpp' -o -name '*.hpp' | sort)
clang-format --dry-run --Werror "${sources[@]}"
echo "Format: ok (${#sources[@]} files)"
