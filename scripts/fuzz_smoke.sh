#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, starting from its
# saved corpus (new inputs go to a temporary folder, not into fuzz/corpus). Targets run
# `parallel` at a time. Any finding (crash, sanitizer report, leak, timeout, out-of-memory)
# fails the script and its input is kept in build/fuzz/findings/<target>/.
# Usage: scripts/fuzz_smoke.sh [seconds per target, default 60] [targets at a time, default 2]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
parallel=${2:-2}
root=$PWD
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fuzz_one() {
  local target=$1 findings=$root/build/fuzz/findings/$1
  mkdir -p "$work/$target" "$findings"
  if (cd "$work" && "$root/build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$seconds" \
        -max_len=4096 -rss_limit_mb=4096 -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work/$target" "$root/fuzz/corpus/$target" \
        >"$work/$target.log" 2>&1); then
    echo "fuzz $target: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' \
      "$work/$target.log" | cut -d' ' -f2) runs, no failure" >"$work/$target.result"
  else
    { echo "fuzz $target: FAILED (input kept in $findings)"; tail -n 40 "$work/$target.log"; } \
      >"$work/$target.result"
  fi
}

targets=()
for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  fuzz_one "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  cat "$work/$target.result"
  grep -q 'no failure' "$work/$target.result" || failed=$((failed + 1))
done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
[ "$failed" = 0 ]
