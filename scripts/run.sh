#!/usr/bin/env bash
# Sets up this machine, builds the launcher and starts it. Arguments are
# passed to the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
(cd ui && npm ci --no-audit --no-fund --loglevel=error && npm run build)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZL_TEST_BUILD=ON >/dev/null
cmake --build build -j "$(nproc)"
# scripts/demo.sh starts the local demo service, points the launcher at it and
# runs the command line it is given.
exec scripts/demo.sh build/vzl-launcher "$@"
