#!/usr/bin/env bash
# Static checks, run first by scripts/test.sh: the set-up script on a machine that
# lacks every package (tests/scripts/deps_test.sh), the include rules of the floors
# (scripts/check-includes.py) and the C++ format (.clang-format).
# Reformat with: clang-format -i $(find src tests -name '*.cpp' -o -name '*.hpp')
set -Eeuo pipefail
trap 'echo "check.sh: failed (status $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
tests/scripts/deps_test.sh
python3 scripts/check-includes.py
mapfile -t sources < <(find src tests -name '*.cpp' -o -name '*.hpp' | sort)
clang-format --dry-run --Werror "${sources[@]}"
echo "Format: ok (${#sources[@]} files)"
