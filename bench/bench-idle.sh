#!/usr/bin/env bash
# The CPU the launcher and its web processes use over 10 s doing nothing, on
# Home with a catalogue of 200 generated games, against the minimal window of
# the footprint benchmark (see bench/window.mjs). Run by bench/run.sh (which
# builds the launcher).
set -euo pipefail
source "$(dirname "$0")/window.sh"
window_bench idle
