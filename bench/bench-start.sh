#!/usr/bin/env bash
# Time from the launcher's start to its first screen with the library, loaded
# from the library cache and the loopback fake service, against a minimal window
# of our own showing an empty page (see bench/window.mjs); five starts of each,
# the fastest compared. Run by bench/run.sh (which builds the launcher).
set -euo pipefail
source "$(dirname "$0")/window.sh"
window_bench start
