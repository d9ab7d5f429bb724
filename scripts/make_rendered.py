#!/usr/bin/env python3
"""Build born-digital documents rendered by ghostscript from packaged PostScript: manuals at
200, 300 and 600 dpi and line art, each one a stream of raw P4 images back to back, as
scripts/make_documents.py writes its documents.

    scripts/make_rendered.py [OUT]           (OUT defaults to build/rendered)
    scripts/make_rendered.py --packages      (the Debian packages it needs)

Sources, all PostScript that Debian packages ship, rendered page by page with
`gs -sDEVICE=pbmraw -rDPI` (no anti-aliasing, so a glyph is the same pixels wherever it
stands on the grid):
- man-db's manual (man-db), groff's -me reference and -me introduction (groff): running
  text set by groff, A4;
- line art: pages of groff's pic manual that are mostly diagrams (boxes, circles, arrows,
  splines, the labels in them), drawn by pic.

Only pages without grey are taken: every page is also rendered to 8-bit grey (pgmraw, same
resolution), and the script stops unless that rendering holds nothing but black and white (a
grey fill or a picture, which the bi-level device would screen into dots, shows there; the
two devices may still set a few edge pixels of a fill differently). The page lists are
fixed, so the same package versions give the same files on every run; the .pbm files already
in OUT are removed first. Ghostscript's comment line is
left out of each image header (it names the ghostscript version). The manifest (name,
pages, the list of pages, page size, dpi, bytes, source file, package and version, SHA-256)
goes to standard output and OUT/MANIFEST.tsv. Missing Debian packages are installed with
apt-get when run as root. Python standard library only.
"""

import argparse
import gzip
import hashlib
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_documents import ensure_tools  # noqa: E402  the same packages check

ROOT = Path(__file__).resolve().parent.parent

TOOLS = {"gs": "ghostscript"}

MANDB = "/usr/share/doc/man-db/man-db-manual.ps.gz"
MEREF = "/usr/share/doc/groff-base/meref.ps.gz"
MEINTRO = "/usr/share/doc/groff-base/meintro.ps.gz"
PIC = "/usr/share/doc/groff-base/pic.ps.gz"
SOURCES = {MANDB: "man-db", MEREF: "groff", MEINTRO: "groff", PIC: "groff"}

# Documents: (name, source, pages, dpi, what is on the pages). The name's first part says
# the kind (ps: a PostScript manual, lineart: mostly drawings) and the dpi, as the documents
# of scripts/make_documents.py do.
DOCUMENTS = [
    ("ps200-mandb", MANDB, list(range(1, 13)), 200, "man-db manual, running text and lists"),
    ("ps300-meref", MEREF, list(range(1, 14)), 300, "-me macro reference, dense text"),
    ("ps600-meintro", MEINTRO, list(range(1, 6)), 600, "-me introduction, text and examples"),
    ("lineart300-pic", PIC, [3, 4, 5, 7, 8, 9], 300, "pic diagrams: boxes, arrows, lines"),
    ("lineart600-pic", PIC, [11, 12, 17, 19, 30], 600, "pic diagrams: shapes, splines, graph"),
]

HEADER = re.compile(rb"P([45])\s+(?:#[^\n]*\n\s*)*(\d+)\s+(?:#[^\n]*\n\s*)*(\d+)\s"
                    rb"(?:(?:#[^\n]*\n\s*)*(\d+)\s)?")


def package_version(package):
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                          text=True)
    return proc.stdout.strip() if proc.returncode == 0 else "unknown"


def split(image):
    """(kind, width, height, raster) of one raw PBM (P4) or PGM (P5, 8-bit) image."""
    head = HEADER.match(image)
    if not head:
        sys.exit("ghostscript wrote no raw PBM or PGM image")
    width, height = int(head.group(2)), int(head.group(3))
    if head.group(1) == b"5" and head.group(4) != b"255":
        sys.exit("ghostscript wrote a grey image that is not 8-bit")
    return head.group(1), width, height, image[head.end():]


def gs(device, ps, page, dpi, out):
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", f"-sDEVICE={device}",
                    f"-r{dpi}", f"-dFirstPage={page}", f"-dLastPage={page}",
                    f"-sOutputFile={out}", str(ps)],
                   check=True, stdout=subprocess.DEVNULL)
    return out.read_bytes()


def render(ps, page, dpi, tmp, where):
    """One page as a raw PBM with a plain header; exits when the page holds grey."""
    _, width, height, raster = split(gs("pbmraw", ps, page, dpi, tmp / "page.pbm"))
    grey = gs("pgmraw", ps, page, dpi, tmp / "page.pgm")
    _, grey_width, grey_height, grey_raster = split(grey)
    if (grey_width, grey_height) != (width, height):
        sys.exit(f"{where}: the grey rendering has another size")
    if grey_raster.translate(None, b"\x00\xff"):
        sys.exit(f"{where}: the page holds grey at {dpi} dpi; choose other pages")
    return b"P4\n%d %d\n" % (width, height) + raster


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", default=str(ROOT / "build" / "rendered"))
    parser.add_argument("--packages", action="store_true",
                        help="print the Debian packages needed, one a line, and stop")
    args = parser.parse_args()
    if args.packages:
        print("\n".join(sorted(set(TOOLS.values()) | set(SOURCES.values()))))
        return
    out = Path(args.out)
    ensure_tools(TOOLS, SOURCES)
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("*.pbm"):
        old.unlink()

    rows = []
    for name, source, pages, dpi, what in DOCUMENTS:
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            ps = tmp / "source.ps"
            ps.write_bytes(gzip.open(source, "rb").read())
            images = [render(ps, page, dpi, tmp, f"{source} page {page}") for page in pages]
        sizes = sorted({split(image)[1:3] for image in images})
        if len(sizes) != 1:
            sys.exit(f"{name}: pages of sizes {sizes}, expected one size")
        stream = b"".join(images)
        (out / f"{name}.pbm").write_bytes(stream)
        package = SOURCES[source]
        size = f"{sizes[0][0]}x{sizes[0][1]}"
        page_list = ",".join(map(str, pages))
        origin = f"{os.path.basename(source)} ({what}), gs pbmraw"
        row = (name, len(pages), page_list, size, dpi, len(stream), origin,
               f"{package} {package_version(package)}", hashlib.sha256(stream).hexdigest())
        rows.append(row)
        print("\t".join(map(str, row[:8])), flush=True)

    with open(out / "MANIFEST.tsv", "w") as manifest:
        manifest.write("name\tpages\tpage list\tsize\tdpi\tbytes\tsource\tpackage\tsha256\n")
        for row in rows:
            manifest.write("\t".join(map(str, row)) + "\n")
    print(f"{len(rows)} documents, {sum(r[1] for r in rows)} pages, "
          f"{sum(r[5] for r in rows) / 1e6:.1f} MB, in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
