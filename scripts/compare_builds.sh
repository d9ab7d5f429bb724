#!/usr/bin/env bash
# Compares two drel builds byte for byte: every .pbm under the given folders is compressed by
# both with each codec (default, -t, -m), the two files must be equal, and each file must be
# restored to the original image by both builds. A change that should leave every payload as
# it was (a faster loop, a new link) is checked against the build of the last release this way.
# Usage: scripts/compare_builds.sh OLD_DREL NEW_DREL FOLDER... (pages in parallel, JOBS=4)
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OLD_DREL NEW_DREL FOLDER..." >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

comparePage() {
  local old=$1 new=$2 work=$3 src=$4
  local name result=ok
  name=$(basename "$src" .pbm)
  local dir=$work/$name.$$.$RANDOM
  mkdir -p "$dir"
  for switch in "" -t -m; do
    local tag=${switch:-default}
    "$old" e "$src" "$dir/old$switch.drel" $switch >/dev/null
    "$new" e "$src" "$dir/new$switch.drel" $switch >/dev/null
    cmp -s "$dir/old$switch.drel" "$dir/new$switch.drel" || result="$result, $tag file differs"
    for by in old new; do
      local drel=$old
      [ $by = new ] && drel=$new
      "$drel" d "$dir/old$switch.drel" "$dir/back.pbm" >/dev/null
      cmp -s "$src" "$dir/back.pbm" || result="$result, $tag not restored by $by"
      rm -f "$dir/back.pbm"
    done
  done
  rm -rf "$dir"
  [ "$result" = ok ] || result=${result#ok, }
  printf '%-40s %s\n' "$name" "$result"
}
export -f comparePage

find "$@" -name '*.pbm' | sort >"$work/pages"
[ -s "$work/pages" ] || { echo "no .pbm files under $*" >&2; exit 2; }
xargs -P "${JOBS:-4}" -I{} bash -c 'comparePage "$@"' _ "$old" "$new" "$work" {} \
  <"$work/pages" | sort | tee "$work/report"
pages=$(wc -l <"$work/pages")
bad=$(grep -cv ' ok$' "$work/report" || true)
echo "$pages pages, 3 codecs each: $((pages - bad)) equal and restored by both, $bad not"
[ "$bad" = 0 ]
