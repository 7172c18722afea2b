#!/usr/bin/env bash
# Starts the local demo of the studio's service and runs the launcher given as
# the first argument against it; stops the service when the launcher ends.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=$1; shift
state=build/demo-service
mkdir -p "$state"
ready=$(mktemp)
python3 tests/fake_service/server.py --demo --state-dir "$state" --port "${VZL_DEMO_PORT:-0}" >"$ready" &
service=$!
trap 'kill $service 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 1 100); do
  [ -s "$ready" ] && break
  kill -0 $service 2>/dev/null || { echo "The demo service did not start." >&2; exit 1; }
  sleep 0.1
done
root=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["root"])' "$ready")
ca=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["ca"])' "$ready")
site=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["site"])' "$ready")
echo "Demo service at $site (its pairing page uses a throwaway certificate: accept it in the browser)."
"$launcher" --service-root "$root" --ca-file "$ca" "$@"
