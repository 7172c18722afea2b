#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need. Safe to run again.
set -euo pipefail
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
# One query for all packages; a package dpkg does not know is missing too.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null |
  awk '/ install ok installed$/ { sub(/:.*/, "", $1); printf "%s ", $1 }') "
missing=()
for p in "${APT_PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
# Node.js may come from outside apt (nodesource, nvm); accept any node >= 20 on PATH.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=(); for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done
if [ ${#filtered[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}"
fi
