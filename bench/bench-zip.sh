#!/usr/bin/env bash
# Installing a 500 MiB ZIP archive (deflate): the launcher's extraction (all
# entries, CRC-checked, several at once) against `unzip`. Best of three runs
# each; prints the time ratio and both peak memories.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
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

ours=() tool=()
for _ in 1 2 3; do
  rm -rf "$dir/tool" "$dir/ours"
  tool+=("$(measure unzip -q -o "$archive" -d "$dir/tool")")
  ours+=("$(measure build/vzl-bench unzip "$archive" "$dir/ours")")
done
diff -r -q "$dir/src" "$dir/ours" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
report "zip 500 MiB" unzip 1.0 "$(printf '%s\n' "${ours[@]}")" "$(printf '%s\n' "${tool[@]}")"
rm -rf "$dir"
