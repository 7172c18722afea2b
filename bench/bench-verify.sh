#!/usr/bin/env bash
# verify_game of a generated 2 GiB game (8 files of 192 MiB and 2,048 of
# 256 KiB) with a warm page cache, against sha256sum over the same files.
# Runs each five times, interleaved, and prints the ratio of the fastest runs
# (the least disturbed by other work on the machine), and the peak memory of
# the verifying process. Needs build/vzl-invoke (bench/run.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
invoke="$root/build/vzl-invoke"
work="${BENCH_DIR:?run through bench/run.sh, or set BENCH_DIR}/verify"
rm -rf "$work"
game="$work/game"
mkdir -p "$game/game/images" "$work/data"

python3 - "$game" <<'EOF'
import os, sys
game = sys.argv[1]
seed = os.urandom(1 << 20)
def write(path, size, salt):
    # Distinct content per file without the cost of random data for all of it.
    with open(path, "wb") as f:
        f.write(salt.to_bytes(8, "little"))
        left = size - 8
        while left > 0:
            n = min(left, len(seed))
            f.write(seed[:n])
            left -= n
for i in range(8):
    write(os.path.join(game, "game", f"archive{i}.rpa"), 192 << 20, i)
for i in range(2048):
    write(os.path.join(game, "game", "images", f"image{i:04}.png"), 256 << 10, 1000 + i)
with open(os.path.join(game, "Bench.exe"), "wb") as f:
    f.write(b"MZ")
EOF

export XDG_DATA_HOME="$work/data"
args="{\"slug\":\"bench\",\"platform\":\"pc\"}"
located=$("$invoke" locate_existing "{\"slug\":\"bench\",\"platform\":\"pc\",\"folder\":\"$game\"}" | tail -n 1)
case "$located" in *" ok "*) ;; *) echo "locate_existing failed: $located" >&2; exit 1 ;; esac

(cd "$game" && find . -type f ! -name '.vzl-*' -print0 | sort -z) >"$work/files"
warm() { (cd "$game" && xargs -0 cat <"$work/files" >/dev/null); }

now() { date +%s.%N; }
fastest() { sort -g | head -n 1; }

verify_times=() tool_times=()
warm
for _ in 1 2 3 4 5; do
  t0=$(now)
  answer=$(/usr/bin/time -v -o "$work/time.txt" "$invoke" verify_game "$args" | tail -n 1)
  t1=$(now)
  case "$answer" in *'ok {"missing":0,"mismatched":0}') ;; *) echo "verify_game failed: $answer" >&2; exit 1 ;; esac
  verify_times+=("$(awk "BEGIN {print $t1 - $t0}")")
  t0=$(now)
  (cd "$game" && xargs -0 sha256sum <"$work/files" >/dev/null)
  t1=$(now)
  tool_times+=("$(awk "BEGIN {print $t1 - $t0}")")
done

verify=$(printf '%s\n' "${verify_times[@]}" | fastest)
tool=$(printf '%s\n' "${tool_times[@]}" | fastest)
peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
printf 'verify_game: %.2f s, sha256sum: %.2f s, ratio %.3f (%s cores)\n' "$verify" "$tool" \
  "$(awk "BEGIN {print $verify / $tool}")" "$(nproc)"
printf 'peak memory of verify_game: %d MiB\n' "$((peak_kib / 1024))"
rm -rf "$work"
