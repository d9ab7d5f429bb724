#!/usr/bin/env python3
"""Compare drel with other bi-level compressors on a folder of PBM pages.

Every compressor runs as a whole process on every page, encode and decode, in alternating
order over several rounds; each round trip is checked (the decoded image, normalised to a raw
PBM, must equal the input). The result is a markdown table: total bytes, bits per pixel,
median encode and decode milliseconds per page, peak resident memory, and each compressor's
time as a multiple of drel's in the same run. The mixing codec (drel -m) gets a row when the
binary has it; a corpus whose file names carry a category before the first "-" (such as the
one scripts/make_corpus.py builds) also gets the bytes per category.

    bench/compare.py [--drel BINARY] [--rounds N] [--per-page] [--write-docs] [CORPUS]

CORPUS defaults to ../shared/corpus beside the project, the drel binary to build/release/drel.
With --write-docs the table, the chart (docs/benchmark_chart.png, drawn by gnuplot) and the
versions go into docs/BENCHMARKS.md, keeping every section of it that the script does not write
(the notes, and any other section added by hand). Missing
peers are installed with apt-get when run as root.
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Debian package per command the comparison runs.
PACKAGES = {
    "pbmtojbg": "jbigkit-bin", "jbgtopbm": "jbigkit-bin",
    "pbmtojbg85": "jbigkit-bin", "jbgtopbm85": "jbigkit-bin",
    "tifftopnm": "netpbm", "pnmtotiff": "netpbm", "pamtopnm": "netpbm",
    "pnmenlarge": "netpbm", "pamcut": "netpbm",
    "cjb2": "djvulibre-bin", "ddjvu": "djvulibre-bin",
    "zstd": "zstd", "xz": "xz-utils", "/usr/bin/time": "time", "gnuplot": "gnuplot-nox",
}
VERSIONED = ["jbigkit-bin", "netpbm", "libtiff-tools", "djvulibre-bin", "zstd", "xz-utils",
             "time", "gnuplot-nox", "g++", "cmake"]


BASE = "drel (default codec)"
TEXT = "drel -t (text codec)"
MIX = "drel -m (mixing codec)"
JBIG = "JBIG1 (pbmtojbg / jbgtopbm)"
T85 = "JBIG T.85 (pbmtojbg85 / jbgtopbm85)"


def compressors(drel, mixing):
    """Name, extension, encode and decode argument lists ({i} input, {o} output; a None output
    position means the command writes to standard output). The drel rows come first."""
    mix = [(MIX, "mix.drel", [drel, "e", "{i}", "{o}", "-m"], [drel, "d", "{i}", "{o}"])]
    return [
        (BASE, "default.drel", [drel, "e", "{i}", "{o}"], [drel, "d", "{i}", "{o}"]),
        (TEXT, "text.drel", [drel, "e", "{i}", "{o}", "-t"], [drel, "d", "{i}", "{o}"]),
        *(mix if mixing else []),
        (JBIG, "jbg", ["pbmtojbg", "{i}", "{o}"],
         ["jbgtopbm", "{i}", "{o}"]),
        (T85, "j85", ["pbmtojbg85", "{i}", "{o}"],
         ["jbgtopbm85", "{i}", "{o}"]),
        ("G4 (pnmtotiff -g4 / tifftopnm)", "tif", ["pnmtotiff", "-g4", "{i}", None],
         ["tifftopnm", "{i}", None]),
        ("DjVu JB2 (cjb2 -lossless / ddjvu)", "djvu", ["cjb2", "-lossless", "{i}", "{o}"],
         ["ddjvu", "-format=pbm", "{i}", "{o}"]),
        ("zstd -19", "zst", ["zstd", "-19", "-q", "-f", "{i}", "-o", "{o}"],
         ["zstd", "-d", "-q", "-f", "{i}", "-o", "{o}"]),
        ("xz -9", "xz", ["xz", "-9", "-c", "{i}", None], ["xz", "-d", "-c", "{i}", None]),
        ("cat (process start and file I/O only)", "cat", ["cat", "{i}", None],
         ["cat", "{i}", None]),
    ]


def ensure_tools():
    missing = sorted({PACKAGES[c] for c in PACKAGES if not shutil.which(c)})
    if not missing:
        return
    if os.geteuid() == 0 and shutil.which("apt-get"):
        print("installing:", " ".join(missing), file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-q", *missing], check=True, env=env,
                       stdout=subprocess.DEVNULL)
    still = sorted({PACKAGES[c] for c in PACKAGES if not shutil.which(c)})
    if still:
        sys.exit("missing packages (install them first): " + " ".join(still))


def has_mixing_codec(drel, work):
    """Whether this binary has the mixing codec: a small page encoded with -m must come back
    and differ from its encodings by the other two codecs (decoding takes no switch, so a file
    of another codec says so in its bytes; a binary that ignores -m writes the default's)."""
    page = work / "probe.pbm"
    rows = [bytes((0xF0 if (y // 4) % 2 else 0x0F,)) * 4 for y in range(32)]
    page.write_bytes(b"P4\n32 32\n" + b"".join(rows))
    packed = {}
    for switch in ("", "-t", "-m"):
        packed[switch] = work / f"probe{switch}.drel"
        argv = [drel, "e", str(page), str(packed[switch]), *([switch] if switch else [])]
        back = work / "probe.back.pbm"
        try:
            for run_argv in (argv, [drel, "d", str(packed[switch]), str(back)]):
                if subprocess.run(run_argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=60).returncode != 0:
                    return False
        except subprocess.TimeoutExpired:
            return False
        if normalised(back) != normalised(page):
            return False
    mixed = packed["-m"].read_bytes()
    return all(mixed != packed[s].read_bytes() for s in ("", "-t"))


def command(args, src, dst):
    """The argument list with the names filled in, and the file standard output goes to."""
    out = [a.format(i=src, o=dst) for a in args if a is not None]
    return out, (dst if None in args else None)


def run(args, src, dst):
    """Runs one process and returns its wall time in seconds."""
    argv, stdout_path = command(args, src, dst)
    with open(stdout_path, "wb") if stdout_path else open(os.devnull, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {' '.join(argv)}")
    return elapsed


def peak_rss_kib(args, src, dst):
    """Peak resident set of one run, from /usr/bin/time."""
    argv, stdout_path = command(args, src, dst)
    with open(stdout_path, "wb") if stdout_path else open(os.devnull, "wb") as out:
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=out,
                              stderr=subprocess.PIPE, text=True, check=True)
    return int(proc.stderr.strip().splitlines()[-1])


def normalised(path):
    """The image as a raw PBM with the canonical header, whatever header the tool wrote."""
    return subprocess.run(["pamtopnm"], stdin=open(path, "rb"), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True).stdout


def pbm_size(path):
    with open(path, "rb") as f:
        head = f.read(64)
    fields = re.match(rb"P4\s+(?:#.*\n\s*)*(\d+)\s+(?:#.*\n\s*)*(\d+)", head)
    if not fields:
        sys.exit(f"{path}: not a P4 PBM")
    return int(fields.group(1)), int(fields.group(2))


def measure(pages, drel, mixing, rounds, work):
    tools = compressors(drel, mixing)
    enc = {name: [] for name, *_ in tools}  # per round: mean seconds per page
    dec = {name: [] for name, *_ in tools}
    sizes = {}
    page_sizes = {name: {} for name, *_ in tools}  # bytes per page name
    for r in range(rounds):
        # Rotate the order each round, so no tool always runs right after the same one.
        order = tools[r % len(tools):] + tools[:r % len(tools)]
        enc_sum = dict.fromkeys(enc, 0.0)
        dec_sum = dict.fromkeys(dec, 0.0)
        for page in pages:
            reference = normalised(page)
            for name, ext, e, d in order:
                packed = work / f"{page.stem}.{ext}"
                enc_sum[name] += run(e, page, packed)
            for name, ext, e, d in order:
                packed = work / f"{page.stem}.{ext}"
                back = work / f"{page.stem}.{ext}.pbm"
                dec_sum[name] += run(d, packed, back)
                if normalised(back) != reference:
                    sys.exit(f"{name}: {page.name} does not come back")
                if r == 0:
                    sizes[name] = sizes.get(name, 0) + packed.stat().st_size
                    page_sizes[name][page.name] = packed.stat().st_size
        for name in enc:
            enc[name].append(enc_sum[name] / len(pages))
            dec[name].append(dec_sum[name] / len(pages))
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)

    # Peak memory on the largest page, one run each way.
    big = max(pages, key=lambda p: p.stat().st_size)
    rss = {}
    for name, ext, e, d in tools:
        packed = work / f"rss.{ext}"
        rss[name] = (peak_rss_kib(e, big, packed),
                     peak_rss_kib(d, packed, work / f"rss.{ext}.pbm"))
    return tools, enc, dec, sizes, page_sizes, rss


def category(page):
    return page.name.split("-", 1)[0] if "-" in page.name else "(none)"


def category_table(pages, tools, page_sizes):
    """Bytes and bits per pixel per category of page, or None when all pages share one."""
    groups = {}
    for page in pages:
        groups.setdefault(category(page), []).append(page)
    if len(groups) < 2:
        return None
    names = sorted(groups)
    pixels = {c: sum(w * h for w, h in map(pbm_size, groups[c])) for c in names}
    head = " | ".join(f"{c} ({len(groups[c])}, {pixels[c] / 1e6:.1f} Mpx)" for c in names)
    lines = [f"| compressor | {head} |", "|---|" + "---:|" * len(names)]
    for name, *_ in tools:
        cells = []
        for c in names:
            total = sum(page_sizes[name][p.name] for p in groups[c])
            cells.append(f"{total} ({8 * total / pixels[c]:.4f})")
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    return ("Bytes per category (bits per pixel), pages and megapixels in the heading:\n\n" +
            "\n".join(lines))


def page_table(pages, tools, page_sizes):
    """Bytes per page, one column per compressor but cat."""
    names = [name for name, *_ in tools if not name.startswith("cat")]
    short = [name.split(" (")[0] for name in names]
    lines = ["| page | size | " + " | ".join(short) + " |", "|---|---|" + "---:|" * len(names)]
    for page in pages:
        width, height = pbm_size(page)
        cells = [str(page_sizes[name][page.name]) for name in names]
        lines.append(f"| {page.name} | {width}x{height} | " + " | ".join(cells) + " |")
    return "Bytes per page:\n\n" + "\n".join(lines)


def a4_600dpi(pages, drel, mixing, work):
    """drel on a 600-dpi A4 page (the first page enlarged three times and cut to 4960 x 7016):
    median milliseconds and peak memory per codec. None when the first page, enlarged, does
    not cover A4 at 600 dpi (a corpus of other sizes)."""
    width, height = pbm_size(pages[0])
    if 3 * width < 4960 or 3 * height < 7016:
        return None
    page = work / "a4600dpi.pbm"
    with open(page, "wb") as out:
        enlarged = subprocess.run(["pnmenlarge", "3", str(pages[0])], stdout=subprocess.PIPE,
                                  check=True).stdout
        subprocess.run(["pamcut", "-width", "4960", "-height", "7016"], input=enlarged,
                       stdout=out, check=True)
    rows = []
    for name, ext, e, d in compressors(drel, mixing):
        if not name.startswith("drel"):
            continue
        packed = work / "a4600dpi.drel"
        back = work / "a4600dpi.back.pbm"
        times_e, times_d = [], []
        for _ in range(3):
            times_e.append(run(e, page, packed))
            times_d.append(run(d, packed, back))
        if normalised(back) != normalised(page):
            sys.exit(f"{name}: the 600-dpi page does not come back")
        rows.append((name, packed.stat().st_size, statistics.median(times_e) * 1e3,
                     statistics.median(times_d) * 1e3, peak_rss_kib(e, page, packed),
                     peak_rss_kib(d, packed, back)))
    return rows


def table(pages, tools, enc, dec, sizes, rss):
    pixels = sum(w * h for w, h in map(pbm_size, pages))
    med_e = {n: statistics.median(v) * 1e3 for n, v in enc.items()}
    med_d = {n: statistics.median(v) * 1e3 for n, v in dec.items()}
    base, text = BASE, TEXT
    lines = [
        "| compressor | bytes | bits/pixel | encode ms/page | decode ms/page "
        "| peak RSS enc / dec (MiB) | encode time ÷ drel, drel -t "
        "| decode time ÷ drel, drel -t |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for name, *_ in tools:
        lines.append(
            f"| {name} | {sizes[name]} | {8 * sizes[name] / pixels:.4f} | {med_e[name]:.1f} "
            f"| {med_d[name]:.1f} | {rss[name][0] / 1024:.1f} / {rss[name][1] / 1024:.1f} "
            f"| {med_e[name] / med_e[base]:.2f}, {med_e[name] / med_e[text]:.2f} "
            f"| {med_d[name] / med_d[base]:.2f}, {med_d[name] / med_d[text]:.2f} |")
    return "\n".join(lines), med_e, med_d, pixels


def chart(path, tools, med_e, sizes, pixels, pages):
    """Bits per pixel against encode speed, one labelled point per compressor."""
    per_page = pixels / len(pages)
    points = []
    for name, *_ in tools:
        if name.startswith("cat"):
            continue
        speed = per_page / (med_e[name] / 1e3) / 1e6  # megapixels per second
        points.append((8 * sizes[name] / pixels, speed, name.split(" (")[0]))
    # Labels alternate right and left of their points, in order of bits per pixel, so that
    # close points keep readable labels.
    labels = []
    for k, (bpp, speed, label) in enumerate(sorted(points)):
        side = "left offset char 1,0.3" if k % 2 == 0 else "right offset char -1,0.3"
        labels.append(f'set label {k + 1} "{label}" at {speed:.3f},{bpp:.5f} {side}')
    data = "\n".join(f"{speed:.3f} {bpp:.5f}" for bpp, speed, _ in points)
    script = f"""
set terminal pngcairo size 900,560 font 'sans,11'
set output '{path}'
set title 'Bits per pixel against encode speed ({len(pages)} pages, whole processes, medians)'
set xlabel 'encode speed (megapixels per second, higher is better)'
set ylabel 'bits per pixel (lower is better)'
set logscale x
set grid
set key off
set offsets graph 0.1, graph 0.1, graph 0.1, graph 0.1
{chr(10).join(labels)}
plot '-' using 1:2 with points pointtype 7 pointsize 1.2
{data}
e
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def versions():
    rows = []
    for pkg in VERSIONED:
        proc = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if proc.returncode == 0:
            rows.append(f"| {pkg} | {proc.stdout} |")
    return "| package | version |\n|---|---|\n" + "\n".join(rows)


def cpu():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def goals(med_e, med_d):
    """The speed goals against JBIG1 (multiples of drel's time in the same run) and against the
    T.85 tools (drel faster), one line per drel codec."""
    out = []
    for name, enc_goal, dec_goal in ((BASE, 2.0, 1.6), (TEXT, 2.0, 1.5)):
        e = med_e[JBIG] / med_e[name]
        d = med_d[JBIG] / med_d[name]
        e85 = med_e[T85] / med_e[name]
        d85 = med_d[T85] / med_d[name]
        out.append(f"- {name}: pbmtojbg takes {e:.2f} times its encode time (goal at least "
                   f"{enc_goal}: {'met' if e >= enc_goal else 'not met'}), jbgtopbm {d:.2f} times "
                   f"its decode time (goal at least {dec_goal}: "
                   f"{'met' if d >= dec_goal else 'not met'}); pbmtojbg85 {e85:.2f}, jbgtopbm85 "
                   f"{d85:.2f} times (goal above 1: "
                   f"{'met' if e85 > 1 and d85 > 1 else 'not met'})")
    return "\n".join(out)


# The sections of docs/BENCHMARKS.md that --write-docs writes; every other "## " section of the
# file (the hand-written notes, and whatever else has been added) is kept as it is, in its
# order, after them.
GENERATED_SECTIONS = ("## A 600-dpi page", "## How it was measured")


def kept_sections(old):
    """The "## " sections of the old file that --write-docs does not own, as one string (each
    section with a leading newline, as it stood)."""
    parts = re.split(r"(?m)^(?=## )", old)
    kept = [part for part in parts[1:]
            if not part.startswith(GENERATED_SECTIONS)]
    return "".join("\n" + part.rstrip("\n") + "\n" for part in kept)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", nargs="?", default=str(ROOT.parent / "shared" / "corpus"))
    parser.add_argument("--drel", default=str(ROOT / "build" / "release" / "drel"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--per-page", action="store_true", help="also print bytes per page")
    parser.add_argument("--write-docs", action="store_true",
                        help="write docs/BENCHMARKS.md and docs/benchmark_chart.png")
    args = parser.parse_args()

    drel = str(Path(args.drel).resolve())
    if not os.access(drel, os.X_OK):
        sys.exit(f"{drel}: no drel binary (build it: cmake --preset release && "
                 "cmake --build --preset release)")
    pages = sorted(Path(args.corpus).glob("*.pbm"))
    if not pages:
        sys.exit(f"{args.corpus}: no .pbm pages")
    ensure_tools()

    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        mixing = has_mixing_codec(drel, work)
        if not mixing:
            print(f"note: {drel} has no mixing codec (drel e ... -m fails, does not come back "
                  "or writes what another codec writes); its row is left out", file=sys.stderr)
        tools, enc, dec, sizes, page_sizes, rss = measure(pages, drel, mixing, args.rounds, work)
        big = a4_600dpi(pages, drel, mixing, work)
    text, med_e, med_d, pixels = table(pages, tools, enc, dec, sizes, rss)
    if big is None:
        big_table = "(left out: the first page, enlarged three times, does not cover it)"
    else:
        big_rows = "\n".join(
            f"| {name} | {size} | {e:.0f} | {d:.0f} | {re_ / 1024:.1f} / {rd / 1024:.1f} |"
            for name, size, e, d, re_, rd in big)
        big_table = ("| codec | bytes | encode ms | decode ms | peak RSS enc / dec (MiB) |\n"
                     "|---|---:|---:|---:|---:|\n" + big_rows)
    summary = goals(med_e, med_d)
    by_category = category_table(pages, tools, page_sizes)
    print(text + "\n\n" + (by_category + "\n\n" if by_category else "") + summary +
          "\n\n600-dpi A4 page (4960 x 7016):\n\n" + big_table)
    if args.per_page:
        print("\n" + page_table(pages, tools, page_sizes))

    if not args.write_docs:
        return
    docs = ROOT / "docs"
    docs.mkdir(exist_ok=True)
    chart(docs / "benchmark_chart.png", tools, med_e, sizes, pixels, pages)
    try:
        shown_corpus = os.path.relpath(args.corpus, ROOT)
    except ValueError:
        shown_corpus = args.corpus
    # Sections this script does not write (the notes, and any other) survive regeneration.
    target = docs / "BENCHMARKS.md"
    notes = kept_sections(target.read_text()) if target.exists() else ""
    target.write_text(f"""# Benchmarks

drel against the usual bi-level compressors on the {len(pages)} CCITT fax pages (1728 x 2376
pixels each), every tool run as a whole process per page, so process start and file I/O count
for all alike (the `cat` row shows what they cost alone). Times are medians over
{args.rounds} rounds of alternating runs, in milliseconds per page; peak RSS is from
`/usr/bin/time` on the largest page; the ratio columns give each tool's time as a multiple of
drel's, default codec and text codec, measured in the same run (above 1: drel is faster).
Every round trip is checked: the decoded image equals the input pixel for pixel.

Generated by `bench/compare.py --write-docs` ({time.strftime('%Y-%m-%d')}); on another
machine or corpus run `bench/compare.py [--drel BINARY] [--rounds N] [CORPUS]`.

{text}

{summary}

![bits per pixel against encode speed](benchmark_chart.png)

## A 600-dpi page

The first page enlarged three times and cut to A4 at 600 dpi (4960 x 7016 pixels,
`pnmenlarge 3 | pamcut -width 4960 -height 7016`), medians of three runs:

{big_table}

The time per pixel of the codecs alone, 200 against 600 dpi, is reported by the benchmark
(`build/release/bench/drel_bench`, counter `per_pixel`, on its generated fax-like page at both
resolutions).

## How it was measured

- Machine: {cpu()}, {os.cpu_count()} logical CPUs, Linux {platform.release()}; the machine was
  shared with other work, which the alternating rounds and medians are meant to absorb.
- drel: `cmake --preset release && cmake --build --preset release` (gcc, -O3), binary
  `build/release/drel`.
- Corpus: `{shown_corpus}` ({', '.join(p.name for p in pages)}).
- Commands per page, `in.pbm` to `out` and back:
  - drel: `drel e in.pbm out.drel` (`-t` for the text codec, `-m` for the mixing codec),
    `drel d out.drel back.pbm`
  - JBIG1: `pbmtojbg in.pbm out.jbg`, `jbgtopbm out.jbg back.pbm`
  - JBIG T.85: `pbmtojbg85 in.pbm out.j85`, `jbgtopbm85 out.j85 back.pbm`
  - G4: `pnmtotiff -g4 in.pbm > out.tif`, `tifftopnm out.tif > back.pbm`
  - DjVu JB2: `cjb2 -lossless in.pbm out.djvu`, `ddjvu -format=pbm out.djvu back.pbm`
  - zstd: `zstd -19 in.pbm -o out.zst`, `zstd -d out.zst -o back.pbm`
  - xz: `xz -9 -c in.pbm > out.xz`, `xz -d -c out.xz > back.pbm`
- Round trip: `pamtopnm` normalises both images (some tools write other PBM headers), then
  the bytes are compared.
- Versions (dpkg):

{versions()}
""" + notes)
    print(f"wrote {target} and {docs / 'benchmark_chart.png'}")


if __name__ == "__main__":
    main()
