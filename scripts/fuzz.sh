#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes them, in one of two modes. Findings (crash,
# sanitizer report, leak, timeout, out-of-memory) are kept in build/fuzz/findings/<target>/;
# reproduce one with build/fuzz/fuzz/<target>_fuzzer <file>.
#
#   smoke [seconds per target, default 60] [targets at a time, default 2]
#     Every target for a bounded time from its saved corpus, `parallel` targets at a time; new
#     inputs go to a temporary folder, not into fuzz/corpus. Any finding fails the script.
#   campaign [seconds per target, default 600] [workers, default 4] [target...]
#     A longer run of every target (or the ones named), one after the other, `workers`
#     processes each. New inputs collect in build/fuzz/campaign/<target>/ (kept, so the next
#     campaign goes on from there). With DREL_FUZZ_MERGE=1 the inputs that add coverage are
#     merged into fuzz/corpus/<target>/ at the end, to be committed. New findings fail it.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/fuzz.sh smoke [seconds] [parallel] | campaign [seconds] [workers] [target...]"
mode=${1:?$usage}
shift
root=$PWD
fuzzer() { echo "$root/build/fuzz/fuzz/$1_fuzzer"; }
# The options every run shares.
common=(-max_len=4096 -rss_limit_mb=4096 -timeout=30 -print_final_stats=1)
# Executions in the final statistics of the logs named.
executions() {
  cat "$@" | grep -o 'stat::number_of_executed_units: [0-9]*' | awk '{ s += $2 } END { print s + 0 }'
}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

targets=()
for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done

smoke() {
  local seconds=${1:-60} parallel=${2:-2}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  fuzz_one() {
    local target=$1 findings=$root/build/fuzz/findings/$1
    mkdir -p "$work/$target" "$findings"
    if (cd "$work" && "$(fuzzer "$target")" -max_total_time="$seconds" "${common[@]}" \
          -artifact_prefix="$findings/" "$work/$target" "$root/fuzz/corpus/$target" \
          >"$work/$target.log" 2>&1); then
      echo "fuzz $target: $(executions "$work/$target.log") runs, no failure" >"$work/$target.result"
    else
      { echo "fuzz $target: FAILED (input kept in $findings)"; tail -n 40 "$work/$target.log"; } \
        >"$work/$target.result"
    fi
  }
  for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
    fuzz_one "$target" &
  done
  wait
  local failed=0
  for target in "${targets[@]}"; do
    cat "$work/$target.result"
    grep -q 'no failure' "$work/$target.result" || failed=$((failed + 1))
  done
  echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
  [ "$failed" = 0 ]
}

campaign() {
  local seconds=${1:-600} workers=${2:-4}
  shift $(($# < 2 ? $# : 2))
  (($# == 0)) || targets=("$@")
  local found=0
  for target in "${targets[@]}"; do
    local campaign=$root/build/fuzz/campaign/$target findings=$root/build/fuzz/findings/$target
    local logs=$root/build/fuzz/logs/$target
    mkdir -p "$campaign" "$findings" "$logs"
    rm -f "$logs"/fuzz-*.log
    local before
    before=$(find "$findings" -type f | wc -l)
    # -jobs runs `workers` independent fuzzers, each for the whole time, on the shared corpus.
    (cd "$logs" && "$(fuzzer "$target")" -jobs="$workers" -workers="$workers" \
        -max_total_time="$seconds" "${common[@]}" -artifact_prefix="$findings/" "$campaign" \
        "$root/fuzz/corpus/$target" >/dev/null 2>&1) || true
    local new=$(($(find "$findings" -type f | wc -l) - before))
    echo "fuzz $target: $(executions "$logs"/fuzz-*.log) runs by $workers workers in ${seconds} s," \
      "$new new findings"
    found=$((found + new))
    if [ "${DREL_FUZZ_MERGE:-0}" = 1 ]; then
      "$(fuzzer "$target")" -merge=1 -max_len=4096 "$root/fuzz/corpus/$target" "$campaign" \
        >/dev/null 2>&1
    fi
  done
  echo "findings: $found"
  [ "$found" = 0 ]
}

case $mode in
  smoke) smoke "$@" ;;
  campaign) campaign "$@" ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
