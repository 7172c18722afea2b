#!/usr/bin/env bash
# Sets up this machine and runs every test: unit and integration tests, then
# the same under AddressSanitizer and UndefinedBehaviorSanitizer, the
# front-end's unit tests and the end-to-end tests (with the plain launcher,
# then with the one built with the sanitizers). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

./scripts/deps.sh

if [ -f ui/package.json ]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error && npm test && npm run build)
fi

build_and_test() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ./scripts/session.sh ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

# The plain build also provides build/vzl-invoke.
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZL_TEST_BUILD=ON
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DVZL_TEST_BUILD=ON -DVZL_SANITIZE=ON -DVZL_BUILD_SHELL=ON

for t in tests/*/test_*.py; do
  [ -e "$t" ] || continue
  python3 -m unittest -q "$t"
done

if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh build/vzl-launcher
  tests/e2e/run.sh build-asan/vzl-launcher
fi
echo "All tests passed."
