#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while, starting from its
# saved corpus (new inputs go to a temporary folder, not into fuzz/corpus).
# Usage: scripts/fuzz_smoke.sh [seconds per target, default 15]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$work/$target"
  if (cd "$work" && "$OLDPWD/build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$seconds" \
        -max_len=4096 -rss_limit_mb=4096 -print_final_stats=1 "$work/$target" "$OLDPWD/$corpus" \
        >"$work/$target.log" 2>&1); then
    echo "fuzz $target: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/$target.log" | cut -d' ' -f2) runs, no failure"
    passed=$((passed + 1))
  else
    echo "fuzz $target: FAILED"; tail -n 40 "$work/$target.log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
