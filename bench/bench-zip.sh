#!/usr/bin/env bash
# Installing a 500 MiB ZIP archive (deflate): the launcher's extraction (all
# entries, CRC-checked, several at once) against `unzip`. Best of three runs
# each; prints the time ratio and both peak memories.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BENCH_DIR:?run through bench/run.sh}/zip
mkdir -p "$dir/src/data" "$dir/src/media"
archive=$dir/game.zip

# Text-like files (Base64 of random bytes) that deflate to about three quarters.
for i in $(seq 1 170); do
  head -c 3M /dev/urandom | base64 -w 76 >"$dir/src/data/part$i.txt"
done
head -c 8M /dev/urandom >"$dir/src/media/noise.bin"
(cd "$dir/src" && zip -q -r "$archive" .)
echo "archive: $(($(stat -c %s "$archive") / 1048576)) MiB"

measure() {
  /usr/bin/time -f "%e %M" -o "$dir/time" "$@" >/dev/null
  cat "$dir/time"
}
best() { sort -n | head -1; }

ours=() tool=()
for _ in 1 2 3; do
  rm -rf "$dir/tool" "$dir/ours"
  tool+=("$(measure unzip -q -o "$archive" -d "$dir/tool")")
  ours+=("$(measure build/vzl-bench unzip "$archive" "$dir/ours")")
done
diff -r -q "$dir/src" "$dir/ours" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
t_ours=$(printf '%s\n' "${ours[@]}" | best) t_tool=$(printf '%s\n' "${tool[@]}" | best)
read -r s_ours m_ours <<<"$t_ours"
read -r s_tool m_tool <<<"$t_tool"
awk -v a="$s_ours" -v b="$s_tool" -v ma="$m_ours" -v mb="$m_tool" 'BEGIN {
  printf "zip 500 MiB: launcher %.2f s, unzip %.2f s, ratio %.2fx (target <= 1.0x)\n", a, b, (b > 0 ? a / b : 0)
  printf "peak memory: launcher %.1f MiB, unzip %.1f MiB\n", ma / 1024, mb / 1024 }'
rm -rf "$dir"
