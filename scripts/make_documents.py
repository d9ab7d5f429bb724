#!/usr/bin/env python3
"""Build a corpus of multi-page bi-level documents from packaged documentation, each one a
stream of raw P4 images back to back, as `pdftoppm -mono` and `tifftopnm` write them.

    scripts/make_documents.py [--no-large] [OUT]     (OUT defaults to build/documents)
    scripts/make_documents.py --packages             (the Debian packages it needs)

It needs the Debian packages poppler-utils, groff, ghostscript, netpbm and libtiff-tools, the
documentation packages r-doc-pdf, asymptote-doc and libtasn1-doc, and the manual and info pages
of bash, findutils, groff, coreutils and grep (a system installed without them, as some
container images are, gets them back with `apt-get install --reinstall`).

Sources, all from Debian packages, rendered with `pdftoppm -mono`:
- PDF manuals (r-doc-pdf, asymptote-doc, libtasn1-doc) at 200, 300 and 600 dpi, US letter;
- manual pages (bash, findutils, groff) typeset by `groff -man -Tps` on A4 and turned into
  PDF by ghostscript's ps2pdf, which embeds its own fonts (a PDF from `groff -Tpdf` names the
  fonts without embedding them, so its pages would depend on the fonts installed);
- info manuals (coreutils, grep) set in Courier by `groff -ms -Tps`, also A4;
- one document through a fax device: pages rendered at fine fax resolution (204 x 196 dpi),
  cut to the fax line of 1728 pixels, joined into one G3 TIFF by `tiffcp -c g3:2d`,
  recompressed to G4 by `tiffcp -c g4` and read back by `tifftopnm`, which writes every page of
  a TIFF as one stream.

man200-bash (26 A4 pages at 200 dpi, 1653 x 2339) is the document for the speed goals, and
large-info200-coreutils (260 such pages, about 126 MB) the one for the memory goals; --no-large
leaves the latter out. Only pages without grey are chosen: from 300 dpi on, `pdftoppm -mono`
screens grey with a randomly seeded screen, and such a page would differ from run to run; every
page at 300 dpi or more is rendered twice, and the script stops when the two differ.

The page lists are fixed, so the same package versions give the same files on every run; the
.pbm files already in OUT are removed first. Each document is checked page by page (raw P4,
the expected page count, one page size throughout) and the manifest (name, pages, page size,
bytes, source, SHA-256) goes to standard output and OUT/MANIFEST.tsv. Missing Debian packages
are installed with apt-get when run as root; nothing is fetched otherwise. Python standard
library only.
"""

import argparse
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Commands the script runs, with the Debian package that ships each.
TOOLS = {
    "pdftoppm": "poppler-utils", "pdfinfo": "poppler-utils", "groff": "groff",
    "ps2pdf": "ghostscript", "pamcut": "netpbm", "pnmtotiff": "netpbm",
    "tifftopnm": "netpbm", "tiffcp": "libtiff-tools",
}

R_INTRO = "/usr/share/R/doc/manual/R-intro.pdf"
R_LANG = "/usr/share/R/doc/manual/R-lang.pdf"
R_FAQ = "/usr/share/R/doc/manual/R-FAQ.pdf"
ASY = "/usr/share/doc/asymptote/asymptote.pdf"
TASN1 = "/usr/share/doc/libtasn1-doc/libtasn1.pdf"
BASH_1 = "/usr/share/man/man1/bash.1.gz"
FIND_1 = "/usr/share/man/man1/find.1.gz"
GROFF_7 = "/usr/share/man/man7/groff.7.gz"
COREUTILS_INFO = "/usr/share/info/coreutils.info.gz"
GREP_INFO = "/usr/share/info/grep.info.gz"
SOURCES = {R_INTRO: "r-doc-pdf", R_LANG: "r-doc-pdf", R_FAQ: "r-doc-pdf",
           ASY: "asymptote-doc", TASN1: "libtasn1-doc", BASH_1: "bash", FIND_1: "findutils",
           GROFF_7: "groff", COREUTILS_INFO: "coreutils", GREP_INFO: "grep"}

SPEED_DOCUMENT = "man200-bash"
LARGE_DOCUMENT = "large-info200-coreutils"

# Documents: (name, kind, source, first page, last page, dpi, what is on the pages). The kind
# says how the source becomes a PDF (pdf: as it is; man, info: typeset by groff on A4) and
# "fax" sends the pages through the fax path instead of a plain rendering.
DOCUMENTS = [
    ("doc200-rintro", "pdf", R_INTRO, 9, 28, 200, "running text, code and a few tables"),
    ("man200-bash", "man", BASH_1, 1, 26, 200, "manual page, A4"),
    ("doc300-rlang", "pdf", R_LANG, 5, 16, 300, "running text and code"),
    ("doc300-asymptote", "pdf", ASY, 28, 35, 300, "running text and code"),
    ("man300-find", "man", FIND_1, 1, 12, 300, "manual page, A4"),
    ("info300-grep", "info", GREP_INFO, 1, 10, 300, "info manual in Courier, A4"),
    ("doc600-tasn1", "pdf", TASN1, 5, 10, 600, "running text and function reference"),
    ("man600-groff", "man", GROFF_7, 1, 4, 600, "manual page with tables, A4"),
    ("fax-rfaq", "fax", R_FAQ, 5, 14, None, "G3 then G4 fax, 1728 pixels wide"),
    (LARGE_DOCUMENT, "info", COREUTILS_INFO, 1, 260, 200, "info manual in Courier, A4"),
]

FAX_WIDTH = 1728  # pixels on a fax line (ITU-T T.4)
FAX_DPI = (204, 196)  # fine resolution, horizontal and vertical

# Info text set as it reads in a terminal: Courier on A4, no filling, no hyphenation.
INFO_PROLOGUE = """.nr PS 9
.nr VS 10.5
.nr LL 17c
.nr PO 2c
.nr HM 2c
.nr FM 2c
.LP
.nh
.ft CR
.nf
"""


def needed(tools=TOOLS, sources=SOURCES):
    """The Debian packages of the commands in `tools` and the files in `sources` not at hand."""
    return sorted({tools[t] for t in tools if not shutil.which(t)} |
                  {sources[s] for s in sources if not os.path.exists(s)})


def ensure_tools(tools=TOOLS, sources=SOURCES):
    missing = needed(tools, sources)
    if not missing:
        return
    if os.geteuid() == 0 and shutil.which("apt-get"):
        print("installing:", " ".join(missing), file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", *missing],
                       check=True, env=env, stdout=subprocess.DEVNULL)
    still = needed(tools, sources)
    if still:
        sys.exit("missing packages (install them first): " + " ".join(still))


def info_to_ms(text):
    """The info file's text as -ms input that prints every line as it is."""
    out = [INFO_PROLOGUE]
    for line in text.splitlines():
        # Node separators and other control characters are not text.
        line = "".join(c for c in line.expandtabs(8) if c >= " " or c == "\t")
        out.append("\\&" + line.replace("\\", "\\e") + "\n")
    return "".join(out)


def typeset(kind, source, pdf, tmp):
    """Writes the manual page or info manual as an A4 PDF with embedded fonts."""
    text = gzip.open(source, "rb").read()
    if kind == "man":
        argv = ["groff", "-k", "-t", "-man", "-Tps", "-dpaper=a4", "-P-pa4"]
    else:
        argv = ["groff", "-k", "-ms", "-Tps", "-dpaper=a4", "-P-pa4"]
        text = info_to_ms(text.decode("utf-8", "replace")).encode("utf-8")
    ps = tmp / "typeset.ps"
    with open(ps, "wb") as out:
        subprocess.run(argv, input=text, stdout=out, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["ps2pdf", "-sPAPERSIZE=a4", str(ps), str(pdf)], check=True)


def render(pdf, page, dpi, raw):
    """One page as a raw PBM; dpi is one number or (horizontal, vertical)."""
    x, y = dpi if isinstance(dpi, tuple) else (dpi, dpi)
    subprocess.run(["pdftoppm", "-mono", "-rx", str(x), "-ry", str(y), "-f", str(page),
                    "-l", str(page), "-singlefile", str(pdf), str(raw)[:-len(".pbm")]],
                   check=True)


def fax(pdf, first, last, tmp):
    """The pages through a fax device: G3 TIFF, then G4, read back by tifftopnm."""
    tiffs = []
    for page in range(first, last + 1):
        raw = tmp / "fax.pbm"
        render(pdf, page, FAX_DPI, raw)
        width = int(pbm_pages(raw.read_bytes())[0][0])
        cut = subprocess.run(["pamcut", "-left", str((width - FAX_WIDTH) // 2), "-width",
                              str(FAX_WIDTH), str(raw)], stdout=subprocess.PIPE,
                             check=True).stdout
        tiff = tmp / f"fax-{page:03d}.tif"
        with open(tiff, "wb") as out:
            subprocess.run(["pnmtotiff", "-none"], input=cut, stdout=out,
                           stderr=subprocess.DEVNULL, check=True)
        tiffs.append(str(tiff))
    g3, g4 = tmp / "fax-g3.tif", tmp / "fax-g4.tif"
    subprocess.run(["tiffcp", "-c", "g3:2d:fill", *tiffs, str(g3)], check=True)
    subprocess.run(["tiffcp", "-c", "g4", str(g3), str(g4)], check=True)
    return subprocess.run(["tifftopnm", str(g4)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True).stdout


HEADER = re.compile(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(?:#[^\n]*\n\s*)*(\d+)\s")


def pbm_pages(stream):
    """[(width, height, offset of the header)] of a stream of raw PBM images; exits on
    anything else."""
    pages, at = [], 0
    while at < len(stream):
        head = HEADER.match(stream, at)
        if not head:
            sys.exit(f"not a raw PBM at offset {at}")
        width, height = int(head.group(1)), int(head.group(2))
        pages.append((width, height, at))
        at = head.end() + (width + 7) // 8 * height
        if at > len(stream):
            sys.exit(f"raw PBM cut short at offset {pages[-1][2]}")
    return pages


def document(kind, source, first, last, dpi, tmp):
    if kind in ("pdf", "fax"):
        pdf = source
    else:
        pdf = tmp / "typeset.pdf"
        typeset(kind, source, pdf, tmp)
    if kind == "fax":
        return fax(pdf, first, last, tmp)
    stream = bytearray()
    for page in range(first, last + 1):
        raw = tmp / "page.pbm"
        render(pdf, page, dpi, raw)
        image = raw.read_bytes()
        if dpi >= 300:
            render(pdf, page, dpi, raw)
            if raw.read_bytes() != image:
                sys.exit(f"{source} page {page}: two renderings at {dpi} dpi differ (grey "
                         "screened at random); choose other pages")
        stream += image
    return bytes(stream)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", default=str(ROOT / "build" / "documents"))
    parser.add_argument("--packages", action="store_true",
                        help="print the Debian packages needed, one a line, and stop")
    parser.add_argument("--no-large", action="store_true",
                        help=f"leave out {LARGE_DOCUMENT} (260 pages, 126 MB)")
    args = parser.parse_args()
    if args.packages:
        print("\n".join(sorted(set(TOOLS.values()) | set(SOURCES.values()))))
        return
    out = Path(args.out)
    ensure_tools()
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("*.pbm"):
        old.unlink()

    rows = []
    for name, kind, source, first, last, dpi, what in DOCUMENTS:
        if args.no_large and name == LARGE_DOCUMENT:
            continue
        with tempfile.TemporaryDirectory() as tmp:
            stream = document(kind, source, first, last, dpi, Path(tmp))
        pages = pbm_pages(stream)
        sizes = sorted({(w, h) for w, h, _ in pages})
        if len(pages) != last - first + 1 or len(sizes) != 1:
            sys.exit(f"{name}: {len(pages)} pages of sizes {sizes}, expected "
                     f"{last - first + 1} of one size")
        (out / f"{name}.pbm").write_bytes(stream)
        size = f"{sizes[0][0]}x{sizes[0][1]}"
        shown_dpi = "x".join(map(str, FAX_DPI)) if dpi is None else str(dpi)
        origin = (f"{os.path.basename(source)} pages {first}-{last} ({what}), {kind}, "
                  f"{shown_dpi} dpi")
        digest = hashlib.sha256(stream).hexdigest()
        rows.append((name, len(pages), size, len(stream), origin, digest))
        print(f"{name}\t{len(pages)}\t{size}\t{len(stream)}\t{origin}", flush=True)

    with open(out / "MANIFEST.tsv", "w") as manifest:
        manifest.write("name\tpages\tsize\tbytes\tsource\tsha256\n")
        for row in rows:
            manifest.write("\t".join(map(str, row)) + "\n")
    print(f"{len(rows)} documents, {sum(r[1] for r in rows)} pages, "
          f"{sum(r[3] for r in rows) / 1e6:.1f} MB, in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
