#!/usr/bin/env bash
# Lints the manual page with the linters at hand (mandoc, groff), renders it with man -l, and
# checks that it names every message of the program.
# Usage: man_check.sh <drel.1>
set -euo pipefail
page=$1
linted=0
if command -v mandoc >/dev/null; then
  mandoc -T lint -W warning "$page"
  linted=1
fi
if command -v groff >/dev/null; then
  out=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$out" ] || { echo "$out"; exit 1; }
  linted=1
fi
if [ $linted = 0 ]; then
  echo "SKIP: neither mandoc nor groff is installed (apt-get install mandoc groff-base)"
  exit 77
fi
if command -v man >/dev/null && command -v groff >/dev/null; then
  text=$(MANWIDTH=80 man -l "$page" 2>&1)
else
  text=$(mandoc -T utf8 "$page" | col -b 2>/dev/null || mandoc -T ascii "$page")
fi
for section in NAME SYNOPSIS DESCRIPTION MODES SWITCHES "OUTPUT NAMES" \
               "STANDARD INPUT AND OUTPUT" "EXIT STATUS" "FILE FORMAT" EXAMPLES; do
  grep -q "^$section" <<<"$text" || { echo "no section $section"; exit 1; }
done
# Joined into one line, so that a message broken across lines is still found.
flat=$(tr -s ' \n' '  ' <<<"$text")
for message in "Input file not found!" "Wrong input file!" "Input file too large!" \
               "Not DREL input file!" "Unsupported image format!" "Memory allocation error!" \
               "Cannot write output file!" "Compressed data not written to a terminal!" \
               "pdftoppm -mono -r 200 doc.pdf | drel e - doc.drel" \
               "drel d doc.drel - | pamsplit - page%d.pbm"; do
  grep -qF -- "$message" <<<"$flat" || { echo "the page does not say: $message"; exit 1; }
done
echo "man page: ok"
