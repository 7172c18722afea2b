#!/usr/bin/env bash
# End-to-end tests: the real launcher under Xvfb, started and driven by
# WebKitWebDriver. Each test file gets its own Xvfb, its own D-Bus session
# (inside the display, so services it starts can use it) and its own data
# folders. Usage: tests/e2e/run.sh [LAUNCHER] (default build/vzl-launcher);
# screenshots go to the folder e2e/ beside the launcher. A launcher built with
# the sanitizers fails the run when it reports an error.
set -euo pipefail
cd "$(dirname "$0")/../.."
launcher=${1:-build/vzl-launcher}
if [ ! -x "$launcher" ]; then
  echo "e2e: $launcher is missing; build the launcher first." >&2
  exit 1
fi
launcher=$(realpath "$launcher")
artifacts=$(dirname "$launcher")/e2e
mkdir -p "$artifacts"
rm -f "$artifacts"/sanitizer.*
status=0
for t in tests/e2e/*.test.mjs; do
  echo "e2e: $t ($launcher)"
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" scripts/session.sh \
    env NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 VZL_E2E_LAUNCHER="$launcher" VZL_E2E_ARTIFACTS="$artifacts" \
    ASAN_OPTIONS="detect_leaks=0:log_path=$artifacts/sanitizer" \
    UBSAN_OPTIONS="print_stacktrace=1:log_path=$artifacts/sanitizer" \
    node --test --test-reporter=spec "$t" || status=1
done
for report in "$artifacts"/sanitizer.*; do
  [ -e "$report" ] || continue
  echo "e2e: the launcher reported a sanitizer error:" >&2
  cat "$report" >&2
  status=1
done
exit $status
