#!/usr/bin/env bash
# The launcher's memory (PSS of the program and its web processes, summed) at
# the sign-in screen, with a catalogue of 200 generated games open, and after a
# minute idle there, against a minimal window of our own with an empty page
# (see bench/window.mjs). Run by bench/run.sh (which builds the launcher).
set -euo pipefail
source "$(dirname "$0")/window.sh"
window_bench footprint
