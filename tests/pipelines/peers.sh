#!/usr/bin/env bash
# drel in shell pipelines with real peers: pdftoppm (poppler-utils) rasterises a PDF made here
# to a PBM on its standard output, drel compresses it from standard input; drel restores it to
# standard output for pnmtopng (netpbm); both directions run in one pipeline too. Each stage's
# exit status is checked, and so are the bytes that come out.
# Usage: peers.sh <drel binary>
set -euo pipefail
drel=$(realpath "$1")
missing=()
for tool in pdftoppm pnmtopng pngtopnm; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if ((${#missing[@]})); then
  echo "SKIP: not installed: ${missing[*]} (apt-get install poppler-utils netpbm)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A one-page PDF of 288 x 144 points: at 200 dpi a page of 800 x 400 pixels, a width that is a
# multiple of 8, so the restored PBM must equal pdftoppm's byte for byte.
content='0 g 20 20 120 60 re f 1 w 160 20 m 270 124 l S 200 30 m 260 30 l 260 110 l h f
4 w 30 100 m 130 100 l S 0.5 w 150 120 m 280 120 l S'
printf '%%PDF-1.4\n' >doc.pdf
# Each object's byte offset goes to the cross-reference table.
offsets=()
object() { offsets+=("$(stat -c %s doc.pdf)"); printf '%s 0 obj\n%s\nendobj\n' "$1" "$2" >>doc.pdf; }
object 1 '<< /Type /Catalog /Pages 2 0 R >>'
object 2 '<< /Type /Pages /Kids [3 0 R] /Count 1 >>'
object 3 '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 144] /Contents 4 0 R /Resources << >> >>'
object 4 "<< /Length ${#content} >>
stream
$content
endstream"
xref=$(stat -c %s doc.pdf)
{
  printf 'xref\n0 5\n0000000000 65535 f \n'
  for at in "${offsets[@]}"; do printf '%010d 00000 n \n' "$at"; done
  printf 'trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%s\n%%%%EOF\n' "$xref"
} >>doc.pdf

status() { local s=("${PIPESTATUS[@]}"); for x in "${s[@]}"; do [ "$x" = 0 ] || return 1; done; }
fail() { echo "FAIL: $*"; exit 1; }

pdftoppm -mono -r 200 doc.pdf >reference.pbm 2>pdftoppm.log || fail "pdftoppm: $(cat pdftoppm.log)"
[ ! -s pdftoppm.log ] || fail "pdftoppm complains about the PDF: $(cat pdftoppm.log)"
[ "$(head -c 2 reference.pbm)" = P4 ] || fail "pdftoppm wrote no P4 PBM"
ink=$(tail -c +12 reference.pbm | od -An -tu1 -v | tr -s ' ' '\n' | grep -cv '^0*$' || true)
[ "$ink" -gt 100 ] || fail "the page has no ink"

echo '$ pdftoppm -mono -r 200 doc.pdf | drel e - doc.drel'
pdftoppm -mono -r 200 doc.pdf | "$drel" e - doc.drel >report.txt; status || fail "pipeline 1"
cat report.txt
grep -q '^Compressing: -  (PBM:800x400x1)$' report.txt || fail "report of pipeline 1"
[ "$(head -c 4 doc.drel)" = DREL ] || fail "doc.drel is no DREL file"

echo '$ drel d doc.drel - | pnmtopng > doc.png'
"$drel" d doc.drel - 2>report.txt | pnmtopng >doc.png; status || fail "pipeline 2"
cat report.txt
grep -q '^Decompressing: doc.drel$' report.txt || fail "report of pipeline 2 (on standard error)"
[ "$(head -c 8 doc.png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "doc.png is no PNG"
if command -v file >/dev/null; then file doc.png; fi
"$drel" d doc.drel - 2>/dev/null | cmp - reference.pbm || fail "restored PBM differs from pdftoppm's"
pngtopnm doc.png | cmp - reference.pbm || fail "the PNG does not hold pdftoppm's pixels"

echo '$ pngtopnm doc.png | drel e - -t | drel d - | pnmtopng > same.png'
pngtopnm doc.png | "$drel" e - -t 2>report.txt | "$drel" d - 2>>report.txt | pnmtopng >same.png
status || fail "pipeline 3"
cat report.txt
cmp same.png doc.png || fail "the PNG of the round trip differs"
[ "$(ls)" = "$(printf '%s\n' doc.drel doc.pdf doc.png pdftoppm.log reference.pbm report.txt same.png)" ] ||
  fail "unexpected files: $(ls | tr '\n' ' ')"
# A document: three letter-size pages, at 200 dpi 1700 pixels wide, a width that is no multiple
# of 8; pdftoppm writes them back to back, and they come back as the same stream, byte for byte
# (pdftoppm's bits past the width are 0), with each codec; pamsplit takes the pages apart.
mkdir pages
cd pages
printf '%%PDF-1.4\n' >doc.pdf
offsets=()
object 1 '<< /Type /Catalog /Pages 2 0 R >>'
object 2 '<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>'
for k in 1 2 3; do
  content="0 g $((40 * k)) 600 200 80 re f 2 w 72 $((100 * k)) m 540 $((700 - 50 * k)) l S"
  object $((2 * k + 1)) "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents $((2 * k + 2)) 0 R /Resources << >> >>"
  object $((2 * k + 2)) "<< /Length ${#content} >>
stream
$content
endstream"
done
xref=$(stat -c %s doc.pdf)
{
  printf 'xref\n0 9\n0000000000 65535 f \n'
  for at in "${offsets[@]}"; do printf '%010d 00000 n \n' "$at"; done
  printf 'trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n%s\n%%%%EOF\n' "$xref"
} >>doc.pdf
pdftoppm -mono -r 200 doc.pdf >reference.pbm 2>pdftoppm.log || fail "pdftoppm: $(cat pdftoppm.log)"
[ "$(head -c 13 reference.pbm)" = "$(printf 'P4\n1700 2200')" ] || fail "pdftoppm's pages are not 1700x2200"

echo '$ pdftoppm -mono -r 200 doc.pdf | drel e - doc.drel    # three pages'
pdftoppm -mono -r 200 doc.pdf | "$drel" e - doc.drel >report.txt; status || fail "document pipeline"
cat report.txt
grep -q '^Compressing: -  (PBM:1700x2200x1, 3 pages)$' report.txt || fail "report of the document"
"$drel" d doc.drel - 2>/dev/null | cmp - reference.pbm || fail "the document differs from pdftoppm's"
for codec in -t -m; do
  pdftoppm -mono -r 200 doc.pdf | "$drel" e - - "$codec" 2>/dev/null | "$drel" d - 2>/dev/null |
    cmp - reference.pbm || fail "the document differs from pdftoppm's with $codec"
  status || fail "document pipeline with $codec"
done
"$drel" d doc.drel - 2>/dev/null | pamsplit - page%d.pbm 2>/dev/null; status || fail "pamsplit"
[ "$(ls page*.pbm | wc -l)" = 3 ] || fail "pamsplit found $(ls page*.pbm | wc -l) pages"
cat page0.pbm page1.pbm page2.pbm | cmp - reference.pbm || fail "pamsplit's pages differ"
echo "pipelines: ok"
