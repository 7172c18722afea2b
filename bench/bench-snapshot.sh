#!/usr/bin/env bash
# Snapshot of a 1 GiB save folder (16,384 files of 32 KiB in 64 folders and
# four files of 128 MiB) through the saves_action "backup" command, against
# `cp -a` of the same folder plus `sha256sum` of every file. Both start from
# a warm page cache and with no dirty data pending; the snapshot also flushes
# every copy to disk, which cp does not, so the time of a sync after cp is
# shown as well.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
invoke=$root/build/vzl-invoke
work=${BENCH_DIR:?BENCH_DIR must be set (bench/run.sh sets it)}/snapshot
rm -rf "$work"
mkdir -p "$work/data" "$work/game" "$work/saves"
export XDG_DATA_HOME=$work/data

python3 - "$work/saves/Game" <<'PY'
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
app_id=$(sed -n 's/^VZL_APP_ID:STRING=//p' build/CMakeCache.txt)
mkdir -p "$XDG_DATA_HOME/$app_id"
printf '[{"slug":"bench","installPath":"%s","version":"1.0","platform":"pc"}]' "$work/game" \
  >"$XDG_DATA_HOME/$app_id/installed.json"
"$invoke" saves_action "{\"slug\":\"bench\",\"platform\":\"pc\",\"action\":\"roots\",\"roots\":[\"$work/saves/Game\"]}" \
  | grep -q '^1 ok null$'

now() { date +%s.%N; }
peak_kib() { sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$1"; }

cat "$work"/saves/Game/*/* "$work"/saves/Game/*.bin >/dev/null
sync

start=$(now)
/usr/bin/time -v -o "$work/cp.time" cp -a "$work/saves/Game" "$work/copy"
(cd "$work/saves/Game" && find . -type f -print0 | /usr/bin/time -v -o "$work/sum.time" xargs -0 sha256sum >/dev/null)
base=$(echo "$(now) - $start" | bc)
sync
durable=$(echo "$(now) - $start" | bc)

start=$(now)
/usr/bin/time -v -o "$work/snap.time" "$invoke" saves_action \
  '{"slug":"bench","platform":"pc","action":"backup"}' >"$work/snap.out"
ours=$(echo "$(now) - $start" | bc)
grep -q '^1 ok null$' "$work/snap.out" || { cat "$work/snap.out"; exit 1; }

printf 'cp -a + sha256sum: %.2f s (peak %s KiB cp, %s KiB sha256sum)\n' "$base" "$(peak_kib "$work/cp.time")" \
  "$(peak_kib "$work/sum.time")"
printf 'snapshot:          %.2f s (peak %s KiB)\n' "$ours" "$(peak_kib "$work/snap.time")"
printf 'ratio: %.2fx (target <= 1.0x)\n' "$(echo "$ours / $base" | bc -l)"
# The snapshot waits for its copies to reach the disk; cp leaves that to a later sync.
printf 'against cp -a + sha256sum + sync (%.2f s): %.2fx\n' "$durable" "$(echo "$ours / $durable" | bc -l)"
rm -rf "$work"
