#!/usr/bin/env bash
# Sets up this machine, builds the launcher and starts it against the local
# demo service. Arguments are passed to the launcher. A second run skips what
# is already done: npm ci while the lock file is unchanged, the front-end build
# while its sources are unchanged, and everything the build system finds current.
# It builds the launcher alone; scripts/test.sh builds the tests.
set -Eeuo pipefail
trap 'echo "run.sh: failed (status $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
./scripts/deps.sh
(
  cd ui
  stamp=node_modules/.vzl-lock.sha256
  lock=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$lock" >"$stamp"
  fi
  if [ ! -f dist/index.html ] || [ -n "$(find src index.html package.json vite.config.ts tsconfig.json public \
      -newer dist/index.html -print -quit 2>/dev/null)" ]; then
    npm run build
  fi
)
grep -qs "^VZL_TEST_BUILD:BOOL=ON" build/CMakeCache.txt ||
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZL_TEST_BUILD=ON >/dev/null
# Only the launcher: scripts/test.sh builds the tests and the tools beside it.
cmake --build build -j "$(nproc)" --target vzl-launcher
# scripts/demo.sh starts the local demo service (or joins a running one),
# points the launcher at it and runs the command line it is given.
exec scripts/demo.sh build/vzl-launcher "$@"
