#!/usr/bin/env bash
# Installs the launcher for the current user in the layout it updates itself in:
#   ~/.local/opt/<app id>/versions/<version>/vzl-launcher
#   ~/.local/opt/<app id>/current -> versions/<version>
# with a .desktop file that starts current/vzl-launcher (and takes vellmorazib:
# links) and the icons under ${XDG_DATA_HOME:-~/.local/share}. The version that
# ran until now becomes `previous`. Safe to run again, even for the version
# that is running: it is replaced by a new folder, never overwritten in place;
# earlier versions stay until the launcher's next start prunes them. It holds
# the launcher's update lock (<root>/.update.lock) for its whole run, so no
# update of the launcher and no start-up prune runs meanwhile; while another
# holds it, it waits up to --wait seconds, then refuses.
#
# With --package ZIP it writes the update package of that version instead: a ZIP
# whose top level is the content of versions/<version>/.
#
# Usage: scripts/install-user.sh [--build DIR] [--program PATH] [--version V] [--wait S] [--package ZIP]
#   --build    the CMake build folder (default: build); names the app id and version
#   --program  the launcher program to install (default: DIR/vzl-launcher)
#   --version  the version folder's name (default: the build's VZL_VERSION)
#   --wait     how long to wait for another update of the install to end (default: 60 s)
set -Eeuo pipefail
trap 'echo "install-user.sh: failed (status $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
build=build program="" version="" package="" wait=60
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --wait) wait=$2; shift 2 ;;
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
case "$wait" in
  ""|*[!0-9]*) echo "install-user: --wait takes whole seconds, not \"$wait\"." >&2; exit 2 ;;
esac

if [ -n "$package" ]; then
  # The content of one version folder, in a fresh folder.
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  install -m 0755 "$program" "$stage/vzl-launcher"
  out=$(realpath -m "$package")
  rm -f "$out"
  (cd "$stage" && zip -q -X -r "$out" .)
  echo "install-user: wrote the package of $version to $out"
  exit 0
fi

root="$HOME/.local/opt/$app_id"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
versions="$root/versions"
mkdir -p "$versions"

# The lock the launcher's update holds (flock(2) on this file, as the launcher
# takes it), held until this script ends: the launcher's start-up prune would
# otherwise remove a version before `current` points to it.
lock="$root/.update.lock"
mask=$(umask)
umask 077
exec 9<>"$lock"
umask "$mask"
if ! flock -w "$wait" 9; then
  echo "install-user: another update of $root holds $lock; try again when it has finished." >&2
  exit 1
fi

# As the launcher's own update does it: nothing a link points to is ever
# written in place. A version is unpacked into a fresh folder, flushed, and
# renamed into place; each link is replaced by a new one renamed over it. A
# run killed at any point leaves `current` on a whole version, and leftovers
# below `versions` that the launcher's next start removes.
fresh() {
  local dir
  dir=$(mktemp -d "$versions/.install-XXXXXX")
  install -m 0755 "$program" "$dir/vzl-launcher"
  chmod 0755 "$dir"
  sync "$dir" "$dir"/*
  echo "$dir"
}
# The folder name below versions/ that the link $1 points to, or nothing.
target_of() {
  local t
  t=$(readlink "$root/$1" 2>/dev/null) || return 0
  case "$t" in versions/*/*|versions/) ;; versions/*) echo "${t#versions/}" ;; esac
}
relink() {
  ln -sfn "versions/$2" "$root/.$1.new"
  mv -T "$root/.$1.new" "$root/$1"
}

aside="" hold=""
running=$(target_of current)
kept=$(target_of previous)
new=$(fresh)
if [ -e "$versions/$version" ] || [ -L "$versions/$version" ]; then
  # A folder of that version is there (the running one, reinstalled): the
  # links that point to it point to a whole copy while the old folder is moved
  # aside and the new one takes its name.
  hold=$(fresh)
  if [ "$running" = "$version" ]; then relink current "${hold##*/}"; fi
  if [ "$kept" = "$version" ]; then relink previous "${hold##*/}"; fi
  aside=$(mktemp -d "$versions/.old-XXXXXX")
  mv -T "$versions/$version" "$aside/old"
  mv -T "$new" "$versions/$version"
  if [ "$kept" = "$version" ]; then relink previous "$version"; fi
else
  mv -T "$new" "$versions/$version"
fi
if [ -n "$running" ] && [ "$running" != "$version" ] && [ -d "$versions/$running" ]; then
  relink previous "$running"
fi
relink current "$version"
sync "$root"
if [ -n "$aside" ]; then rm -rf "$aside" "$hold"; fi

mkdir -p "$data/applications"
sed "s|^Exec=.*|Exec=$root/current/vzl-launcher %u|" "$build/src/lib/generated/$app_id.desktop" \
  > "$data/applications/$app_id.desktop"
for size in 32x32 128x128; do
  install -D -m 0644 "src/lib/data/icons/$size.png" "$data/icons/hicolor/$size/apps/$app_id.png"
done
install -D -m 0644 src/lib/data/icons/128x128@2x.png "$data/icons/hicolor/256x256/apps/$app_id.png"
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data/applications" || true; fi
echo "install-user: installed $version in $root (start it with $root/current/vzl-launcher)"
