#!/usr/bin/env bash
# Sets up this machine and runs every test: first the static checks (include
# rules and format), then the front-end's unit tests, the unit and integration
# tests, the same under AddressSanitizer and UndefinedBehaviorSanitizer, the
# fake service's tests and the end-to-end tests (with the plain launcher, then
# with the one built with the sanitizers). Safe to run again.
set -Eeuo pipefail
trap 'echo "test.sh: failed (status $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

./scripts/deps.sh
./scripts/check.sh

(cd ui && npm ci --no-audit --no-fund --loglevel=error && npm test && npm run build)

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
  python3 -m unittest -q "$t"
done

tests/e2e/run.sh build/vzl-launcher
tests/e2e/run.sh build-asan/vzl-launcher
echo "All tests passed."
