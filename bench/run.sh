#!/usr/bin/env bash
# Builds the launcher's core and runs every benchmark (bench/bench-*.sh) in turn.
# Each prints its time as a ratio against the standard tool, measured in the same
# run, and its peak memory. Usage: bench/run.sh [NAME...] (e.g. bench/run.sh verify)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZL_TEST_BUILD=ON >/dev/null
cmake --build build -j "$(nproc)"
export BENCH_DIR=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/vzl-bench.XXXXXX")}
trap 'rm -rf "$BENCH_DIR"' EXIT
names=("$@")
for script in bench/bench-*.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$script" .sh); name=${name#bench-}
  if [ ${#names[@]} -gt 0 ] && [[ ! " ${names[*]} " == *" $name "* ]]; then continue; fi
  echo "== $name"
  "$script"
done
