#!/usr/bin/env bash
# Builds the launcher's core and runs every benchmark (bench/bench-*.sh) in turn.
# Each prints its time as a ratio against the standard tool, measured in the same
# run, and its peak memory. Usage: bench/run.sh [NAME...] (e.g. bench/run.sh verify)
set -Eeuo pipefail
trap 'echo "run.sh: failed (status $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZL_TEST_BUILD=ON >/dev/null
cmake --build build -j "$(nproc)"
export BENCH_DIR=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/vzl-bench.XXXXXX")}
trap 'rm -rf "$BENCH_DIR"' EXIT
scripts=()
if [ $# -gt 0 ]; then
  for name in "$@"; do
    [ -x "bench/bench-$name.sh" ] || { echo "No benchmark bench/bench-$name.sh." >&2; exit 1; }
    scripts+=("bench/bench-$name.sh")
  done
else
  shopt -s nullglob
  scripts=(bench/bench-*.sh)
  shopt -u nullglob
fi
for script in "${scripts[@]}"; do
  name=$(basename "$script" .sh)
  echo "== ${name#bench-}"
  "$script"
done
