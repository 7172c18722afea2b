#!/usr/bin/env bash
# Applying a zstd patch to a 1 GiB file: the launcher's patch job (decode with
# the old file memory-mapped, write, SHA-256 check) against
# `zstd -d --patch-from=OLD --long=31`. Best of three runs each; prints the
# time ratio and both peak memories.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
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

ours=() tool=()
for _ in 1 2 3; do
  cp "$old" "$dir/ref.bin"
  tool+=("$(measure zstd -q -d -f --patch-from="$old" --long=31 "$patch" -o "$dir/tool.out")")
  ours+=("$(measure build/vzl-bench patch "$dir/ref.bin" "$patch" "$want")")
done
cmp -s "$dir/tool.out" "$new" && cmp -s "$dir/ref.bin.delta.part" "$new" || { echo "outputs differ" >&2; exit 1; }
report "patch 1 GiB" zstd 1.1 "$(printf '%s\n' "${ours[@]}")" "$(printf '%s\n' "${tool[@]}")"
rm -rf "$dir"
