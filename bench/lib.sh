# Shared by the benchmarks that time whole commands.

# measure CMD...: prints "seconds peak-KiB" of one run of CMD.
measure() {
  local out
  out=$(mktemp)
  /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null
  cat "$out"
  rm -f "$out"
}

# report LABEL TOOL TARGET OURS TOOLS: OURS and TOOLS hold one "seconds peak-KiB"
# line a run; prints the fastest run of each, their ratio and peak memories.
report() {
  local label=$1 tool=$2 target=$3 s_ours m_ours s_tool m_tool
  read -r s_ours m_ours <<<"$(sort -n <<<"$4" | head -1)"
  read -r s_tool m_tool <<<"$(sort -n <<<"$5" | head -1)"
  awk -v l="$label" -v t="$tool" -v g="$target" -v a="$s_ours" -v b="$s_tool" -v ma="$m_ours" -v mb="$m_tool" 'BEGIN {
    printf "%s: launcher %.2f s, %s %.2f s, ratio %.2fx (target <= %sx)\n", l, a, t, b, (b > 0 ? a / b : 0), g
    printf "peak memory: launcher %.1f MiB, %s %.1f MiB\n", ma / 1024, t, mb / 1024 }'
}
