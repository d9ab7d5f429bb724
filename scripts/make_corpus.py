#!/usr/bin/env python3
"""Build a second corpus of bi-level pages from public material, so that measurements do not
rest on the eight fax pages alone.

    scripts/make_corpus.py [OUT]          (OUT defaults to build/corpus-own)

Three kinds of image, told apart by the first part of each file name:
- doc200-, doc300-, doc600-: pages of PDF and PostScript manuals from Debian's documentation
  packages (asymptote-doc, r-doc-pdf, gnuplot-doc), rendered by pdftoppm -mono or by
  ghostscript's pbmraw device at 200, 300 and 600 dpi: running text, tables, plots, fill
  patterns and a grey picture (screened into dots). Pages with grey go through ghostscript:
  pdftoppm -mono screens grey with a randomly seeded screen from 300 dpi on, so its dots
  differ from run to run;
- halftone-: ImageMagick's built-in pictures, enlarged, turned grey and dithered by error
  diffusion (Floyd-Steinberg, Riemersma) or ordered and clustered-dot screens;
- lineart-: gnuplot plots through its pbm terminal and shapes drawn by ImageMagick without
  antialiasing.

The selection is fixed (page numbers, sizes, seeds), so the same tools give the same files on
every run; the .pbm files already in OUT are removed first. The manifest (name, size, source,
SHA-256) goes to standard output and to OUT/MANIFEST.tsv. Every image is checked to be a raw
P4 PBM by pnmfile. Missing Debian packages are installed with apt-get when run as root.
Python standard library only.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Commands the script runs, with the Debian package that ships each.
TOOLS = {
    "pdftoppm": "poppler-utils", "gs": "ghostscript", "convert-im6.q16": "imagemagick",
    "gnuplot": "gnuplot-nox", "pamtopnm": "netpbm", "pnmfile": "netpbm",
}
ASY = "/usr/share/doc/asymptote/asymptote.pdf"
ASY_CARD = "/usr/share/doc/asymptote/asyRefCard.pdf"
R_INTRO = "/usr/share/R/doc/manual/R-intro.pdf"
GNUPLOT_PS = "/usr/share/doc/gnuplot/gnuplot.ps"
MANUALS = {ASY: "asymptote-doc", ASY_CARD: "asymptote-doc", R_INTRO: "r-doc-pdf",
           GNUPLOT_PS: "gnuplot-doc"}

# Manual pages: (short name, file, page, what is on it, renderer, resolutions). Four pages at
# 600 dpi keep the whole corpus under 300 megapixels.
PAGES = [
    ("asymptote", ASY, 21, "running text", "pdftoppm", (200, 300)),
    ("asymptote", ASY, 26, "grey logo, screened", "gs", (300,)),
    ("asymptote", ASY, 49, "fill patterns and hatching", "gs", (300, 600)),
    ("asymptote", ASY, 98, "figures with text", "gs", (200, 300)),
    ("asyrefcard", ASY_CARD, 1, "dense two-column card", "pdftoppm", (300,)),
    ("rintro", R_INTRO, 23, "running text", "pdftoppm", (600,)),
    ("rintro", R_INTRO, 40, "table in a frame", "pdftoppm", (200, 300)),
    ("rintro", R_INTRO, 44, "histogram and curve plots", "gs", (300, 600)),
    ("gnuplot", GNUPLOT_PS, 21, "running text, PostScript", "gs", (200, 300)),
    ("gnuplot", GNUPLOT_PS, 38, "framed tables, PostScript", "gs", (300, 600)),
]

# Built-in ImageMagick pictures: (name, source arguments, enlargement, dither name, dither
# arguments). Each is enlarged with a fixed filter and made grey before it is dithered. The
# granite texture is enlarged, not tiled: a tiled texture repeats exactly, which any LZ coder
# finds and no halftone has. The gradient, screened, repeats by construction (a flat tint).
FS = ["-dither", "FloydSteinberg", "-monochrome"]
HALFTONES = [
    ("rose", ["rose:"], "2000%", "fs", FS),
    ("rose", ["rose:"], "2000%", "h8x8a", ["-ordered-dither", "h8x8a"]),
    ("wizard", ["wizard:"], "400%", "fs", FS),
    ("wizard", ["wizard:"], "400%", "o8x8", ["-ordered-dither", "o8x8"]),
    ("logo", ["logo:"], "300%", "fs", FS),
    ("logo", ["logo:"], "300%", "h6x6o", ["-ordered-dither", "h6x6o"]),
    ("netscape", ["netscape:"], "800%", "riemersma", ["-dither", "Riemersma", "-monochrome"]),
    ("granite", ["granite:"], "1600%", "fs", FS),
    ("plasma", ["-seed", "7", "-size", "1600x1600", "plasma:fractal"], "100%", "h8x8a",
     ["-ordered-dither", "h8x8a"]),
    ("gradient", ["-size", "1700x2200", "gradient:white-black"], "100%", "c7x7b",
     ["-ordered-dither", "c7x7b"]),
]

GNUPLOT_HEAD = "set terminal pbm monochrome size {w},{h}\nset output '{out}'\n"
PLOTS = [
    ("surface", 2400, 1800, """
set isosamples 60, 60
set hidden3d
set view 60, 30
unset key
splot [-8:8] [-8:8] sin(sqrt(x*x + y*y)) / (sqrt(x*x + y*y) + 0.1)
"""),
    ("contour", 2400, 1800, """
set contour base
set cntrparam levels 16
unset surface
set view map
set isosamples 120, 120
unset key
splot [-3:3] [-3:3] exp(-(x - 1)**2 - y**2) - 0.8 * exp(-(x + 1)**2 - (y - 0.5)**2) + 0.05 * x * y
"""),
    ("curves", 3000, 2000, """
set grid
set key top left box
set samples 800
plot [0:20] besj0(x) title 'J0' lw 2, besj1(x) title 'J1' dt 2, besy0(x) title 'Y0' dt 3, \\
     sin(x) / x title 'sin(x)/x' dt 4, exp(-x / 5) * cos(3 * x) title 'damped' dt 5
"""),
    ("polar", 2000, 2000, """
set polar
set size square
set grid polar
unset key
set samples 4000
plot [0:24*pi] (exp(cos(t)) - 2 * cos(4 * t) + sin(t / 12)**5) lw 1
"""),
]


def ensure_tools():
    missing = sorted({TOOLS[t] for t in TOOLS if not shutil.which(t)} |
                     {MANUALS[m] for m in MANUALS if not os.path.exists(m)})
    if not missing:
        return
    if os.geteuid() == 0 and shutil.which("apt-get"):
        print("installing:", " ".join(missing), file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", *missing],
                       check=True, env=env, stdout=subprocess.DEVNULL)
    still = sorted({TOOLS[t] for t in TOOLS if not shutil.which(t)} |
                   {MANUALS[m] for m in MANUALS if not os.path.exists(m)})
    if still:
        sys.exit("missing packages (install them first): " + " ".join(still))


def canonical(raw, dst):
    """Writes the image as a raw PBM with a plain header (the renderers add comments)."""
    with open(raw, "rb") as src, open(dst, "wb") as out:
        subprocess.run(["pamtopnm"], stdin=src, stdout=out, check=True)


def render_page(path, page, renderer, dpi, raw):
    if renderer == "gs":
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw",
                        f"-r{dpi}", f"-dFirstPage={page}", f"-dLastPage={page}",
                        f"-sOutputFile={raw}", path], check=True)
    else:
        subprocess.run(["pdftoppm", "-mono", "-r", str(dpi), "-f", str(page), "-l", str(page),
                        "-singlefile", path, str(raw)[:-len(".pbm")]], check=True)


def halftone(source, scale, dither, raw):
    subprocess.run(["convert-im6.q16", *source, "-filter", "Mitchell", "-resize", scale,
                    "-colorspace", "Gray", *dither, "-type", "Bilevel", f"pbm:{raw}"],
                   check=True)


def plot(width, height, body, raw):
    script = GNUPLOT_HEAD.format(w=width, h=height, out=raw) + body
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def shapes(raw):
    """Lines, circles, curves and polygons of several widths, drawn without antialiasing."""
    draw = []
    for k in range(12):
        draw += ["-strokewidth", str(1 + k % 4),
                 "-draw", f"line {100 + 150 * k},100 {2300 - 120 * k},900",
                 "-draw", f"circle {300 + 160 * k},1300 {300 + 160 * k},{1230 - 8 * k}",
                 "-draw", f"bezier {100 + 180 * k},2300 {400 + 150 * k},1500 "
                          f"{700 + 100 * k},2300 {900 + 120 * k},1700"]
    draw += ["-fill", "black", "-draw", "polygon 1800,1900 2300,2000 2100,2350 1700,2300",
             "-fill", "none", "-draw", "rectangle 60,60 2340,2340",
             "-draw", "roundrectangle 200,1000 2200,1600 60,60",
             "-draw", "ellipse 1200,1200 900,300 0,360"]
    subprocess.run(["convert-im6.q16", "-size", "2400x2400", "xc:white", "+antialias",
                    "-fill", "none", "-stroke", "black", *draw, "-type", "Bilevel",
                    f"pbm:{raw}"], check=True)


def pbm_info(path):
    """(width, height) as pnmfile reports them; the image must be a raw PBM."""
    text = subprocess.run(["pnmfile", str(path)], stdout=subprocess.PIPE, text=True,
                          check=True).stdout
    fields = text.split(":", 1)[1].split()
    if fields[:2] != ["PBM", "raw,"]:
        sys.exit(f"{path}: not a raw PBM ({text.strip()})")
    return int(fields[2]), int(fields[4])


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "corpus-own"
    ensure_tools()
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("*.pbm"):
        old.unlink()

    jobs = []  # (file name, source description, function writing the raw image)
    for short, path, page, what, renderer, dpis in PAGES:
        for dpi in dpis:
            jobs.append((f"doc{dpi}-{short}-p{page:03d}.pbm",
                         f"{os.path.basename(path)} page {page} ({what}), {dpi} dpi, "
                         f"{'gs pbmraw' if renderer == 'gs' else 'pdftoppm -mono'}",
                         lambda raw, a=(path, page, renderer, dpi): render_page(*a, raw)))
    for name, source, scale, dname, dither in HALFTONES:
        jobs.append((f"halftone-{name}-{dname}.pbm",
                     f"ImageMagick {' '.join(source)} resized {scale}, {' '.join(dither)}",
                     lambda raw, a=(source, scale, dither): halftone(*a, raw)))
    for name, width, height, body in PLOTS:
        jobs.append((f"lineart-gnuplot-{name}.pbm", f"gnuplot pbm terminal, {name} plot",
                     lambda raw, a=(width, height, body): plot(*a, raw)))
    jobs.append(("lineart-shapes.pbm", "ImageMagick -draw primitives, +antialias", shapes))

    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, source, make in sorted(jobs):
            raw = Path(tmp) / "raw.pbm"
            make(raw)
            canonical(raw, out / name)
            raw.unlink()
            width, height = pbm_info(out / name)
            digest = hashlib.sha256((out / name).read_bytes()).hexdigest()
            rows.append((name, f"{width}x{height}", width * height, source, digest))
            print(f"{name}\t{width}x{height}\t{source}", flush=True)

    with open(out / "MANIFEST.tsv", "w") as manifest:
        manifest.write("name\tsize\tsource\tsha256\n")
        for name, size, _, source, digest in rows:
            manifest.write(f"{name}\t{size}\t{source}\t{digest}\n")
    total = sum(r[2] for r in rows)
    print(f"{len(rows)} images, {total / 1e6:.1f} megapixels, in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
