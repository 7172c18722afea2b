#!/usr/bin/env bash
# Applying a zstd patch to a 1 GiB file: the launcher's patch job (decode with
# the old file memory-mapped, write, SHA-256 check) against
# `zstd -d --patch-from=OLD --long=31`. Best of three runs each; prints the
# time ratio and both peak memories.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BENCH_DIR:?run through bench/run.sh}/patch
mkdir -p "$dir"
old=$dir/old.bin new=$dir/new.bin patch=$dir/new.patch

# The new build: the old file with a few changed stretches and a longer end.
head -c 1G /dev/urandom >"$old"
cp "$old" "$new"
for off in 10 200 511 900; do
  head -c 2M /dev/urandom | dd of="$new" bs=1M seek="$off" conv=notrunc status=none
done
head -c 16M /dev/urandom >>"$new"
zstd -q -f --patch-from="$old" "$new" --long=31 -o "$patch"
want=$(sha256sum "$new" | cut -c1-64)

# Prints "seconds peak-KiB" of one run.
measure() {
  /usr/bin/time -f "%e %M" -o "$dir/time" "$@" >/dev/null
  cat "$dir/time"
}
best() { sort -n | head -1; }

ours=() tool=()
for _ in 1 2 3; do
  cp "$old" "$dir/ref.bin"
  tool+=("$(measure zstd -q -d -f --patch-from="$old" --long=31 "$patch" -o "$dir/tool.out")")
  ours+=("$(measure build/vzl-bench patch "$dir/ref.bin" "$patch" "$want")")
done
cmp -s "$dir/tool.out" "$new" && cmp -s "$dir/ref.bin.delta.part" "$new" || { echo "outputs differ" >&2; exit 1; }
t_ours=$(printf '%s\n' "${ours[@]}" | best) t_tool=$(printf '%s\n' "${tool[@]}" | best)
read -r s_ours m_ours <<<"$t_ours"
read -r s_tool m_tool <<<"$t_tool"
awk -v a="$s_ours" -v b="$s_tool" -v ma="$m_ours" -v mb="$m_tool" 'BEGIN {
  printf "patch 1 GiB: launcher %.2f s, zstd %.2f s, ratio %.2fx (target <= 1.1x)\n", a, b, (b > 0 ? a / b : 0)
  printf "peak memory: launcher %.0f MiB, zstd %.0f MiB\n", ma / 1024, mb / 1024 }'
rm -rf "$dir"
