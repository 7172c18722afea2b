#!/usr/bin/env bash
# Static checks, run first by scripts/test.sh: the set-up script on a machine that
# lacks every package (tests/scripts/deps_test.sh), the include rules of the floors
# (scripts/check-includes.py), the C++ format (.clang-format) and the page's
# format (.prettierrc.json: the page's TypeScript and the end-to-end tests).
# Reformat with: clang-format -i $(find src tests -name '*.cpp' -o -name '*.hpp')
# and: (cd ui && npx prettier --write 'src/**/*.ts' '../tests/e2e/*.{mjs,mts}')
set -Eeuo pipefail
trap 'echo "check.sh: failed (status $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
tests/scripts/deps_test.sh
python3 scripts/check-includes.py
mapfile -t sources < <(find src tests -name '*.cpp' -o -name '*.hpp' | sort)
clang-format --dry-run --Werror "${sources[@]}"
echo "Format: ok (${#sources[@]} files)"
# The formatter is one of the page's dev dependencies; a fresh checkout installs them first.
if [ ! -x ui/node_modules/.bin/prettier ]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi
(cd ui && node_modules/.bin/prettier --check --log-level warn 'src/**/*.ts' '../tests/e2e/*.{mjs,mts}')
echo "Page format: ok"
