#!/usr/bin/env bash
# Installs the launcher for the current user in the layout it updates itself in:
#   ~/.local/opt/<app id>/versions/<version>/vzl-launcher
#   ~/.local/opt/<app id>/current -> versions/<version>
# with a .desktop file that starts current/vzl-launcher (and takes vellmorazib:
# links) and the icons under ${XDG_DATA_HOME:-~/.local/share}. Safe to run again;
# earlier versions stay until the launcher's next start prunes them.
#
# With --package ZIP it writes the update package of that version instead: a ZIP
# whose top level is the content of versions/<version>/.
#
# Usage: scripts/install-user.sh [--build DIR] [--program PATH] [--version V] [--package ZIP]
#   --build    the CMake build folder (default: build); names the app id and version
#   --program  the launcher program to install (default: DIR/vzl-launcher)
#   --version  the version folder's name (default: the build's VZL_VERSION)
set -Eeuo pipefail
trap 'echo "install-user.sh: failed (status $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
build=build program="" version="" package=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --package) package=$2; shift 2 ;;
    *) echo "install-user: unknown argument $1" >&2; exit 2 ;;
  esac
done
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "install-user: no CMake build in $build; build first." >&2; exit 1; }
setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
app_id=$(setting VZL_APP_ID)
[ -n "$app_id" ] || { echo "install-user: $cache names no VZL_APP_ID; configure the build again." >&2; exit 1; }
[ -n "$version" ] || version=$(setting VZL_VERSION)
[ -n "$program" ] || program="$build/vzl-launcher"
[ -x "$program" ] || { echo "install-user: $program is missing; build the launcher first." >&2; exit 1; }
case "$version" in
  ""|.*|*/*|*.staging) echo "install-user: \"$version\" cannot name a version folder." >&2; exit 1 ;;
esac

# The content of one version folder, in a fresh folder.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
install -m 0755 "$program" "$stage/vzl-launcher"

if [ -n "$package" ]; then
  out=$(realpath -m "$package")
  rm -f "$out"
  (cd "$stage" && zip -q -X -r "$out" .)
  echo "install-user: wrote the package of $version to $out"
  exit 0
fi

root="$HOME/.local/opt/$app_id"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$root/versions"
rm -rf "$root/versions/$version.staging"
cp -a "$stage" "$root/versions/$version.staging"
chmod 0755 "$root/versions/$version.staging"
if [ -e "$root/versions/$version" ]; then
  # Reinstalling the running version: replace its files in place.
  cp -a "$root/versions/$version.staging/." "$root/versions/$version/"
  rm -rf "$root/versions/$version.staging"
else
  mv "$root/versions/$version.staging" "$root/versions/$version"
fi
ln -sfn "versions/$version" "$root/.current.new"
mv -T "$root/.current.new" "$root/current"

mkdir -p "$data/applications"
sed "s|^Exec=.*|Exec=$root/current/vzl-launcher %u|" "$build/src/lib/generated/$app_id.desktop" \
  > "$data/applications/$app_id.desktop"
for size in 32x32 128x128; do
  install -D -m 0644 "src/lib/data/icons/$size.png" "$data/icons/hicolor/$size/apps/$app_id.png"
done
install -D -m 0644 src/lib/data/icons/128x128@2x.png "$data/icons/hicolor/256x256/apps/$app_id.png"
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data/applications" || true; fi
echo "install-user: installed $version in $root (start it with $root/current/vzl-launcher)"
