#!/usr/bin/env bash
# End-to-end check of the drel binary on the CCITT fax pages: compresses each page with both
# codecs, compares the payload size with the size a correct build writes, decompresses and
# compares the result with the original byte for byte.
# Usage: scripts/corpus_check.sh [drel binary] [corpus folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
drel=${1:-$root/build/release/drel}
corpus=${2:-$root/../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# page default text, as the benchmark checks them too
expected=$(grep -v '^#' "$root/bench/ccitt_payload_sizes.txt")

failures=0
while read -r page want_default want_text; do
  src=$corpus/$page.pbm
  [ -f "$src" ] || { echo "$page: not found in $corpus"; failures=$((failures + 2)); continue; }  # both codecs
  for codec in default text; do
    switch=(); want=$want_default
    [ "$codec" = text ] && { switch=(-t); want=$want_text; }
    "$drel" e "$src" "$work/$page.drel" "${switch[@]}" >/dev/null
    # payloadSize, at offset 4; the file is the 32-byte header, the payload and the 8-byte
    # checksum trailer.
    got=$(od -An -tu4 -j4 -N4 "$work/$page.drel" | tr -d ' ')
    [ "$(stat -c %s "$work/$page.drel")" = $(( got + 40 )) ] || got="$got+?"
    "$drel" d "$work/$page.drel" "$work/$page.pbm" >/dev/null
    same=ok; cmp -s "$src" "$work/$page.pbm" || same=DIFFERS
    status=ok; [ "$got" = "$want" ] && [ $same = ok ] || { status=FAIL; failures=$((failures + 1)); }
    printf '%-7s %-7s payload %6s (expected %6s)  restored %-7s %s\n' \
      "$page" "$codec" "$got" "$want" "$same" "$status"
  done
done <<< "$expected"
echo "$(( 2 * $(wc -l <<< "$expected") - failures )) passed, $failures failed"
[ "$failures" = 0 ]
