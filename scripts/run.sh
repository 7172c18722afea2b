#!/usr/bin/env bash
# Sets up this machine, builds the launcher and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
if [ -f ui/package.json ]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error && npm run build)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/vzl-launcher ]; then
  echo "The window shell is not built yet; build/vzl-invoke calls the commands directly." >&2
  exit 1
fi
exec build/vzl-launcher "$@"
