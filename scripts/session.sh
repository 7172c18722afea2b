#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring,
# so tests reach a real Secret Service without touching the user's own.
set -euo pipefail
if [ "${VZL_IN_SESSION:-}" = 1 ]; then exec "$@"; fi
export VZL_IN_SESSION=1
exec dbus-run-session -- bash -c '
  home=$(mktemp -d)
  export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  mkdir -p "$XDG_DATA_HOME"
  eval "$(printf "test\n" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  "$@"; rc=$?
  rm -rf "$home"
  exit $rc
' bash "$@"
