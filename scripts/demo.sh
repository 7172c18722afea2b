#!/usr/bin/env bash
# The local demo of the studio's service.
#   scripts/demo.sh LAUNCHER [ARGS...]  starts the demo (or joins the one already running) and runs the
#                                       launcher against it; a demo it started stops when the launcher ends.
#   scripts/demo.sh publish SLUG        publishes a newer build of a demo game to the running demo.
# The demo listens on port 47390 (VZL_DEMO_PORT) and keeps its certificates, pairings, tokens and game
# builds in build/demo-service (VZL_DEMO_STATE, relative to the checkout), so a second run keeps the
# launcher signed in.
set -Eeuo pipefail
trap 'echo "demo.sh: failed (status $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
state=${VZL_DEMO_STATE:-build/demo-service}
port=${VZL_DEMO_PORT:-47390}
site="https://127.0.0.1:$port/"

control() { # METHOD PATH [BODY]
  curl -sS --fail-with-body --max-time 10 --cacert "$state/ca.pem" -X "$1" -H 'Content-Type: application/json' \
    ${3:+--data "$3"} "${site}__control$2"
}
running() { [ -f "$state/ca.pem" ] && control GET /files >/dev/null 2>&1; }

if [ "${1:-}" = publish ]; then
  slug=${2:?usage: scripts/demo.sh publish SLUG}
  running || { echo "The demo service is not running on port $port; start it with ./scripts/run.sh." >&2; exit 1; }
  answer=$(control POST /demo/publish "{\"game\":\"$slug\"}") || { echo "$answer" >&2; exit 1; }
  echo "Published $slug $(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["version"])' "$answer"); press ↻ Refresh in the launcher."
  exit 0
fi

launcher=$1; shift
mkdir -p "$state"
if running; then
  echo "Joining the demo service already running at $site."
else
  ready=$(mktemp)
  python3 tests/fake_service/server.py --demo --state-dir "$state" --port "$port" >"$ready" &
  service=$!
  trap 'kill $service 2>/dev/null || true; rm -f "$ready"' EXIT
  for _ in $(seq 1 100); do
    [ -s "$ready" ] && break
    kill -0 $service 2>/dev/null || { echo "The demo service did not start (is port $port taken? set VZL_DEMO_PORT)." >&2; exit 1; }
    sleep 0.1
  done
  echo "Demo service at $site (its pairing page uses a throwaway certificate: accept it in the browser)."
fi
"$launcher" --service-root "${site}wp-json/vzl-launcher/v1" --ca-file "$state/ca.pem" "$@"
