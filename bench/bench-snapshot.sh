#!/usr/bin/env bash
# Snapshot and restore of two save folders through the saves_action command:
# 1 GiB (16,384 files of 32 KiB in 64 folders and four files of 128 MiB), and
# 100,000 files of 200 B in 100 folders. A snapshot is timed against
# `cp -a` of the same folder plus `sha256sum` of every file plus `sync` (the
# snapshot flushes its copies too); a restore (which checks the snapshot,
# takes a snapshot of the current saves, copies, swaps and cleans up) against
# `cp -a` plus `sync`. Every run starts with a warm page cache and no dirty
# data pending; each is run three times and the fastest is reported, with the
# peak memory of the launcher's process.
# Usage: bench/run.sh snapshot; BENCH_SNAPSHOT_SETS="small" picks one set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
invoke=$root/build/vzl-invoke
work=${BENCH_DIR:?BENCH_DIR must be set (bench/run.sh sets it)}/snapshot
RUNS=${BENCH_SNAPSHOT_RUNS:-3}
SETS=${BENCH_SNAPSHOT_SETS:-"large small"}
trap 'rm -rf "$work"' EXIT

make_large() {
  python3 - "$1" <<'PY'
import os, sys
top = sys.argv[1]
block = os.urandom(32 << 10)
for d in range(64):
    folder = os.path.join(top, "slot-%02d" % d)
    os.makedirs(folder)
    for f in range(256):
        with open(os.path.join(folder, "save-%03d.dat" % f), "wb") as out:
            out.write(block[: (32 << 10) - 8] + (d * 256 + f).to_bytes(8, "little"))
chunk = os.urandom(1 << 20)
for n in range(4):
    with open(os.path.join(top, "world-%d.bin" % n), "wb") as out:
        for i in range(128):
            out.write(chunk[:-8] + (n * 128 + i).to_bytes(8, "little"))
PY
}

make_small() {
  python3 - "$1" <<'PY'
import os, sys
top = sys.argv[1]
block = os.urandom(192)
for d in range(100):
    folder = os.path.join(top, "slot-%02d" % d)
    os.makedirs(folder)
    for f in range(1000):
        with open(os.path.join(folder, "save-%03d.sav" % f), "wb") as out:
            out.write(block + (d * 1000 + f).to_bytes(8, "little"))
PY
}

now() { date +%s.%N; }
peak_kib() { sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$1"; }
warm() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; sync; }
# min_of "seconds kib" lines: the fastest run and the highest peak of all runs.
min_of() { sed '/^$/d' | sort -g | awk 'NR == 1 {s = $1} $2 > m {m = $2} END {print s, m}'; }

bench_set() {
  local set=$1 snap_target=$2 label=$3
  local dir=$work/$set
  rm -rf "$dir"
  mkdir -p "$dir/data" "$dir/game" "$dir/saves"
  export XDG_DATA_HOME=$dir/data
  local saves=$dir/saves/Game
  "make_$set" "$saves"
  local app_id
  app_id=$(sed -n 's/^VZL_APP_ID:STRING=//p' build/CMakeCache.txt)
  mkdir -p "$XDG_DATA_HOME/$app_id"
  printf '[{"slug":"bench","installPath":"%s","version":"1.0","platform":"pc"}]' "$dir/game" \
    >"$XDG_DATA_HOME/$app_id/installed.json"
  "$invoke" saves_action "{\"slug\":\"bench\",\"platform\":\"pc\",\"action\":\"roots\",\"roots\":[\"$saves\"]}" \
    | grep -q '^1 ok null$'
  echo "$label: $(du -sh --apparent-size "$saves" | cut -f1) in $(find "$saves" -type f | wc -l) files"

  local snap="" sums="" rest="" copies="" i start t backup
  for ((i = 0; i < RUNS; i++)); do
    # The standard tools: a copy, its hashes and its flush; then a copy and its flush.
    warm "$saves"
    start=$(now)
    cp -a "$saves" "$dir/copy"
    (cd "$saves" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
    sync
    sums+="$(echo "$(now) - $start" | bc) 0"$'\n'
    rm -rf "$dir/copy"
    warm "$saves"
    start=$(now)
    cp -a "$saves" "$dir/copy"
    sync
    copies+="$(echo "$(now) - $start" | bc) 0"$'\n'
    rm -rf "$dir/copy"

    # The launcher: a snapshot, then a restore of it.
    warm "$saves"
    start=$(now)
    /usr/bin/time -v -o "$dir/snap.time" "$invoke" saves_action \
      '{"slug":"bench","platform":"pc","action":"backup"}' >"$dir/snap.out"
    t=$(echo "$(now) - $start" | bc)
    grep -q '^1 ok null$' "$dir/snap.out" || { cat "$dir/snap.out" >&2; exit 1; }
    snap+="$t $(peak_kib "$dir/snap.time")"$'\n'
    backup=$("$invoke" saves_info '{"slug":"bench","platform":"pc"}' |
      python3 -c 'import json,sys; l=sys.stdin.read().split(" ",2)[2]; print(json.loads(l)["backups"][0]["id"])')
    warm "$saves"
    start=$(now)
    /usr/bin/time -v -o "$dir/rest.time" "$invoke" saves_action \
      "{\"slug\":\"bench\",\"platform\":\"pc\",\"action\":\"restore\",\"backupId\":\"$backup\"}" >"$dir/rest.out"
    t=$(echo "$(now) - $start" | bc)
    grep -q '^1 ok null$' "$dir/rest.out" || { cat "$dir/rest.out" >&2; exit 1; }
    rest+="$t $(peak_kib "$dir/rest.time")"$'\n'
    # Only the saves stay for the next run.
    rm -rf "${XDG_DATA_HOME:?}/$app_id/save-backups"/*/snapshots/*
  done

  local s_snap m_snap s_sums s_rest m_rest s_copy
  read -r s_snap m_snap <<<"$(min_of <<<"$snap")"
  read -r s_sums _ <<<"$(min_of <<<"$sums")"
  read -r s_rest m_rest <<<"$(min_of <<<"$rest")"
  read -r s_copy _ <<<"$(min_of <<<"$copies")"
  awk -v l="$label" -v a="$s_snap" -v b="$s_sums" -v g="$snap_target" -v m="$m_snap" 'BEGIN {
    printf "%s snapshot: launcher %.2f s, cp -a + sha256sum + sync %.2f s, ratio %.2fx (target <= %sx), peak memory %.1f MiB\n",
      l, a, b, a / b, g, m / 1024 }'
  awk -v l="$label" -v a="$s_rest" -v b="$s_copy" -v m="$m_rest" 'BEGIN {
    printf "%s restore: launcher %.2f s, cp -a + sync %.2f s, ratio %.2fx (target <= 1.5x), peak memory %.1f MiB\n",
      l, a, b, a / b, m / 1024 }'
  if [ "$set" = small ]; then
    awk -v a="$m_snap" -v b="$m_rest" 'BEGIN {
      m = (a > b ? a : b) / 1024
      printf "100,000 files peak memory: %.1f MiB (target < 100 MiB)\n", m }'
  fi
  rm -rf "$dir"
}

for set in $SETS; do
  case $set in
    large) bench_set large 0.8 "1 GiB" ;;
    small) bench_set small 1.0 "100,000 x 200 B" ;;
    *) echo "unknown set $set" >&2; exit 1 ;;
  esac
done
