#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need. Safe to run again:
# when nothing is missing it makes no apt call.
set -Eeuo pipefail
trap 'echo "deps.sh: failed (status $?): $BASH_COMMAND" >&2' ERR
APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  libzstd-dev zlib1g-dev libbz2-dev liblzma-dev libsecret-1-dev libicu-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev webkit2gtk-driver
  xvfb xauth dbus dbus-x11 gnome-keyring fonts-noto-color-emoji
  python3 openssl procps zstd zip unzip p7zip-full time curl minisign nginx-light
  nodejs npm
)
# One query for all packages. dpkg-query exits 1 and names on standard error every
# package it has never heard of (all of them on a fresh machine): those are missing
# too, so its status is not a failure here.
status_lines=$(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null || true)
installed=" $(awk '/ install ok installed$/ { sub(/:.*/, "", $1); printf "%s ", $1 }' <<<"$status_lines") "
# Node.js may come from outside apt (nodesource, nvm); then any node and npm on PATH will do.
have_node=false
if command -v node >/dev/null && command -v npm >/dev/null; then have_node=true; fi
missing=()
for p in "${APT_PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] && continue
  [[ $have_node == true && ($p == nodejs || $p == npm) ]] && continue
  missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps.sh: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  # Waits for another apt run (an update at boot) instead of failing at once.
  wait_lock=(-o DPkg::Lock::Timeout=600)
  $SUDO apt-get "${wait_lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${wait_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
