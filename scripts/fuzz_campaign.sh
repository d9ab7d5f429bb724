#!/usr/bin/env bash
# A longer fuzzing campaign: every target (or the ones named) for `seconds`, with `workers`
# processes each, one target after the other. New inputs collect in build/fuzz/campaign/<target>/
# (kept between campaigns, so the next one goes on from there) and findings in
# build/fuzz/findings/<target>/. Prints the executions per target and any finding.
# With DREL_FUZZ_MERGE=1 the inputs that add coverage are merged into fuzz/corpus/<target>/ at the
# end, to be committed.
# Usage: scripts/fuzz_campaign.sh [seconds per target, default 600] [workers, default 4] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
workers=${2:-4}
shift $(($# < 2 ? $# : 2))
root=$PWD
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

found=0
for target in "${targets[@]}"; do
  campaign=$root/build/fuzz/campaign/$target
  findings=$root/build/fuzz/findings/$target
  logs=$root/build/fuzz/logs/$target
  mkdir -p "$campaign" "$findings" "$logs"
  rm -f "$logs"/fuzz-*.log
  before=$(find "$findings" -type f | wc -l)
  # -jobs runs `workers` independent fuzzers, each for the whole time, on the shared corpus.
  (cd "$logs" && "$root/build/fuzz/fuzz/${target}_fuzzer" -jobs="$workers" -workers="$workers" \
      -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 -timeout=30 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$campaign" "$root/fuzz/corpus/$target" \
      >/dev/null 2>&1) || true
  runs=$(cat "$logs"/fuzz-*.log | grep -o 'stat::number_of_executed_units: [0-9]*' |
    awk '{ s += $2 } END { print s + 0 }')
  new=$(($(find "$findings" -type f | wc -l) - before))
  echo "fuzz $target: $runs runs by $workers workers in ${seconds} s, $new new findings"
  found=$((found + new))
  if [ "${DREL_FUZZ_MERGE:-0}" = 1 ]; then
    "$root/build/fuzz/fuzz/${target}_fuzzer" -merge=1 -max_len=4096 \
      "$root/fuzz/corpus/$target" "$campaign" >/dev/null 2>&1
  fi
done
echo "findings (reproduce with build/fuzz/fuzz/<target>_fuzzer <file>): $found"
[ "$found" = 0 ]
