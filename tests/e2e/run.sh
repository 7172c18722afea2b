#!/usr/bin/env bash
# End-to-end tests: the real launcher under Xvfb, started and driven by
# WebKitWebDriver. Each test file gets its own Xvfb, its own D-Bus session
# (inside the display, so services it starts can use it) and its own data
# folders. Needs build/vzl-launcher; screenshots go to build/e2e/.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x build/vzl-launcher ]; then
  echo "e2e: build/vzl-launcher is missing; build the launcher first." >&2
  exit 1
fi
mkdir -p build/e2e
status=0
for t in tests/e2e/*.test.mjs; do
  echo "e2e: $t"
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" scripts/session.sh \
    env NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 node --test --test-reporter=spec "$t" || status=1
done
exit $status
