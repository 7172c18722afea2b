#!/usr/bin/env bash
# Snapshot and restore of a save folder through the saves_action command:
# 1 GiB (16,384 files of 32 KiB in 64 folders and four files of 128 MiB), and
# 100,000 files of 200 B in 100 folders. A snapshot is timed against
# `cp -a` of the same folder plus `sha256sum` of every file plus a flush; a
# restore (which checks the snapshot, copies the current saves into a
# pre-restore snapshot, copies the snapshot out hashing every file, swaps,
# commits and deletes the replaced saves: two copies of the saves where the
# reference makes one) against `cp -a` plus a flush. The flush of both references is `sync -f` on the benchmark's file
# system: the same syncfs the launcher makes, where a global `sync` would
# also wait on every other file system's writers.
#
# What a figure depends on, and how it is pinned down:
# - other writers: every flush writes the whole file system's dirty data, the
#   other programs' included. Each timed step starts once the dirty data has
#   drained (or after 3 s), and the report gives the disk writes of every
#   writer during the step and the dirty data before it.
# - the page cache: every step runs with a warm cache (its input read just
#   before) and with a cold one (its input's file data dropped from the cache
#   after a flush; folder entries and file metadata stay cached).
# - the disk's state: deleting a tree of many files is slow on a disk mounted
#   with `discard` (about 180 us a file) and its trims go on after `rm`
#   returns, slowing the next step; every copy and snapshot made is moved
#   into a trash folder instead, deleted once every step has run.
# - load: the one-minute load average before each step is reported.
# - variance: each figure is the median of BENCH_SNAPSHOT_RUNS runs (3), the
#   ratio the median of the runs' ratios (each run's reference is measured
#   right before the launcher), with their spread.
# Usage: bench/run.sh snapshot; BENCH_SNAPSHOT_SETS="small" picks one set,
# BENCH_SNAPSHOT_CACHE="warm" one cache state, BENCH_SNAPSHOT_RUNS=5 more runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
invoke=$root/build/vzl-invoke
work=${BENCH_DIR:?BENCH_DIR must be set (bench/run.sh sets it)}/snapshot
RUNS=${BENCH_SNAPSHOT_RUNS:-3}
SETS=${BENCH_SNAPSHOT_SETS:-"large small"}
CACHES=${BENCH_SNAPSHOT_CACHE:-"warm cold"}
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
meminfo_kib() { awk -v k="$1:" '$1 == k {print $2}' /proc/meminfo; }
load1() { cut -d' ' -f1 /proc/loadavg; }
# The disk the benchmark writes to, and the MiB written to it so far by every writer.
disk=$(lsblk -no PKNAME "$(findmnt -no SOURCE --target "${BENCH_DIR}")" 2>/dev/null || true)
[ -n "$disk" ] || disk=$(basename "$(findmnt -no SOURCE --target "${BENCH_DIR}")")
written_mib() { awk -v d="$disk" '$3 == d {printf "%.1f", $10 / 2048; found = 1} END {if (!found) print 0}' /proc/diskstats; }

# settle: flushes this file system, then waits (3 s at most) until the dirty
# data of every writer has drained below 16 MiB.
settle() {
  sync -f "$work"
  local i
  for ((i = 0; i < 6; i++)); do
    [ $(($(meminfo_kib Dirty) + $(meminfo_kib Writeback))) -lt 16384 ] && return
    sleep 0.5
  done
}
# prepare CACHE FOLDER...: reads the folders' files (warm) or flushes and drops
# their data from the page cache (cold).
prepare() {
  local cache=$1
  shift
  if [ "$cache" = warm ]; then
    find "$@" -type f -print0 | xargs -0 cat >/dev/null
  else
    sync -f "$work"
    find "$@" -type f -print0 | python3 -c '
import os, sys
for name in sys.stdin.buffer.read().split(b"\0"):
    if name:
        fd = os.open(name, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)'
  fi
  settle
}
# step SET CACHE WHAT: appends "SET CACHE WHAT seconds peak-KiB load dirty-MiB
# written-MiB extra" for the command that follows, run with its time measured.
results=$work/results
# set_aside PATH...: moves the paths into the trash folder, deleted at the end.
trash=$work/trash
set_aside() {
  local p
  for p in "$@"; do mv "$p" "$trash/$(date +%s%N)"; done
}
step() {
  local set=$1 cache=$2 what=$3 load dirty w0 start t
  shift 3
  load=$(load1)
  dirty=$(awk -v a="$(meminfo_kib Dirty)" -v b="$(meminfo_kib Writeback)" 'BEGIN {printf "%.1f", (a + b) / 1024}')
  w0=$(written_mib)
  start=$(now)
  "$@"
  t=$(echo "$(now) - $start" | bc)
  echo "$set $cache $what $t ${peak:-0} $load $dirty $(echo "$(written_mib) - $w0" | bc) ${flush:-0}" >>"$results"
}

# The reference steps, each with its flush timed on its own.
ref_snapshot() {
  cp -a "$1" "$2"
  (cd "$1" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
  local s
  s=$(now)
  sync -f "$2"
  flush=$(echo "$(now) - $s" | bc)
}
ref_restore() {
  cp -a "$1" "$2"
  local s
  s=$(now)
  sync -f "$2"
  flush=$(echo "$(now) - $s" | bc)
}
launcher() {
  /usr/bin/time -v -o "$dir/launcher.time" "$invoke" saves_action "$1" >"$dir/launcher.out"
  grep -q '^1 ok null$' "$dir/launcher.out" || { cat "$dir/launcher.out" >&2; exit 1; }
  peak=$(peak_kib "$dir/launcher.time")
}

bench_set() {
  local set=$1 label=$2
  dir=$work/$set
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
  local store=$XDG_DATA_HOME/$app_id/save-backups
  echo "$label: $(du -sh --apparent-size "$saves" | cut -f1) in $(find "$saves" -type f | wc -l) files"

  local i cache backup
  for ((i = 0; i < RUNS; i++)); do
    for cache in $CACHES; do
      peak=0 flush=0
      prepare "$cache" "$saves"
      step "$set" "$cache" ref-snapshot ref_snapshot "$saves" "$dir/copy"
      set_aside "$dir/copy"
      peak=0 flush=0
      prepare "$cache" "$saves"
      step "$set" "$cache" snapshot launcher '{"slug":"bench","platform":"pc","action":"backup"}'
      backup=$("$invoke" saves_info '{"slug":"bench","platform":"pc"}' |
        python3 -c 'import json,sys; l=sys.stdin.read().split(" ",2)[2]; print(json.loads(l)["backups"][0]["id"])')
      peak=0 flush=0
      prepare "$cache" "$saves"
      step "$set" "$cache" ref-restore ref_restore "$saves" "$dir/copy"
      set_aside "$dir/copy"
      peak=0 flush=0
      prepare "$cache" "$saves" "$store"
      step "$set" "$cache" restore launcher \
        "{\"slug\":\"bench\",\"platform\":\"pc\",\"action\":\"restore\",\"backupId\":\"$backup\"}"
      # Only the saves stay for the next step.
      set_aside "$store"/*/snapshots
    done
  done
}

report() {
  python3 - "$results" <<'PY'
import statistics as st, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
labels = {"large": "1 GiB", "small": "100,000 x 200 B"}
targets = {("large", "snapshot"): 0.8, ("small", "snapshot"): 1.0, ("large", "restore"): 2.0, ("small", "restore"): 2.0}
refs = {"snapshot": "cp -a + sha256sum + sync", "restore": "cp -a + sync"}
def pick(s, c, w):
    return [r for r in rows if r[0] == s and r[1] == c and r[2] == w]
peaks = {}
for s in dict.fromkeys(r[0] for r in rows):
    for c in dict.fromkeys(r[1] for r in rows if r[0] == s):
        for w in ("snapshot", "restore"):
            ours, ref = pick(s, c, w), pick(s, c, "ref-" + w)
            if not ours:
                continue
            t = [float(r[3]) for r in ours]
            tr = [float(r[3]) for r in ref]
            ratios = [a / b for a, b in zip(t, tr)]
            peak = max(int(r[4]) for r in ours) / 1024
            peaks[s] = max(peaks.get(s, 0), peak)
            print("%s %s, %s cache: launcher %.2f s, %s %.2f s, ratio %.2fx (target <= %sx), peak memory %.1f MiB"
                  % (labels[s], w, c, st.median(t), refs[w], st.median(tr), st.median(ratios), targets[(s, w)], peak))
            load = [float(r[5]) for r in ours + ref]
            print("  median of %d runs; ratios %.2f-%.2fx; launcher %.2f-%.2f s, reference %.2f-%.2f s (its flush %.2f s);"
                  " load %.1f (%.1f-%.1f); disk writes of all writers: launcher %.0f MiB, reference %.0f MiB;"
                  " dirty data before %.0f MiB"
                  % (len(ratios), min(ratios), max(ratios), min(t), max(t), min(tr), max(tr),
                     st.median(float(r[8]) for r in ref), st.median(load), min(load), max(load),
                     st.median(float(r[7]) for r in ours), st.median(float(r[7]) for r in ref),
                     max(float(r[6]) for r in ours + ref)))
if "small" in peaks:
    print("100,000 files peak memory: %.1f MiB (target < 100 MiB)" % peaks["small"])
PY
}

mkdir -p "$work" "$trash"
: >"$results"
echo "cache: warm = input read just before; cold = input's file data dropped from the page cache (metadata stays)"
for set in $SETS; do
  case $set in
    large) bench_set large "1 GiB" ;;
    small) bench_set small "100,000 x 200 B" ;;
    *) echo "unknown set $set" >&2; exit 1 ;;
  esac
done
report
