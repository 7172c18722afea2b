#!/usr/bin/env bash
# scripts/deps.sh as a fresh machine sees it, without touching the system: stand-ins for
# dpkg-query (knowing only the packages it is told), apt-get and sudo (recording their
# arguments) come first on PATH.
set -Eeuo pipefail
trap 'echo "deps_test: failed (status $?): $BASH_COMMAND" >&2' ERR
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
# Answers as dpkg-query -W -f='${Package} ${Status}\n' does: a status line for each known
# package, "no packages found matching" and status 1 when any is unknown.
status=0
for arg in "$@"; do
  case "$arg" in -*) continue ;; esac
  if [[ " $KNOWN " == *" $arg "* ]]; then
    echo "$arg install ok installed"
  else
    echo "dpkg-query: no packages found matching $arg" >&2
    status=1
  fi
done
exit $status
STUB
printf '#!/bin/sh\necho "$*" >>"$CALLS"\n' >"$work/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

eval "$(sed -n '/^APT_PACKAGES=(/,/^)/p' "$repo/scripts/deps.sh")"
have_node=false
if command -v node >/dev/null && command -v npm >/dev/null; then have_node=true; fi

fail() { echo "deps_test: $*" >&2; exit 1; }
# run KNOWN...: runs deps.sh with dpkg-query knowing only those packages; checks that it
# succeeds and installs exactly the others (nothing, and no apt call, when all are known).
run() {
  local known=" $* " expected=() p
  for p in "${APT_PACKAGES[@]}"; do
    [[ "$known" == *" $p "* ]] && continue
    [[ $have_node == true && ($p == nodejs || $p == npm) ]] && continue
    expected+=("$p")
  done
  : >"$work/calls"
  KNOWN="$*" CALLS="$work/calls" PATH="$work/bin:$PATH" "$repo/scripts/deps.sh" >/dev/null 2>"$work/err" ||
    fail "deps.sh failed with dpkg-query knowing: ${*:-nothing}; $(cat "$work/err")"
  if [ ${#expected[@]} -eq 0 ]; then
    [ ! -s "$work/calls" ] || fail "apt-get was called with nothing missing: $(cat "$work/calls")"
  else
    grep -qx -- "-o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends ${expected[*]}" "$work/calls" ||
      fail "expected apt-get install of: ${expected[*]}; apt-get saw: $(cat "$work/calls")"
  fi
}
run                                        # a fresh machine: dpkg knows none of them
run cmake git python3 zip curl             # a few installed
run "${APT_PACKAGES[@]}"                   # everything installed
echo "deps.sh: ok (fresh, partial and complete machines)"
