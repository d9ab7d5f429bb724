#!/usr/bin/env python3
"""Measure drel on multi-page documents: sizes against the pages coded alone, thread
speed-ups, one page against a reference build, and peak memory of a long document in a pipe.

    bench/documents.py [--drel BINARY] [--ref BINARY] [--rounds N] [--only PARTS]
                       [--write-docs] [CORPUS]

CORPUS is a folder of P4 streams as scripts/make_documents.py builds them (default
build/documents); the drel binary defaults to build/release/drel, the reference to
ref/drel-fe76793 beside the project or beside its folder. PARTS is a comma-separated subset
of size, chains, lengths, speed, single, memory (default all).

- size: every document coded as one file (`drel e - doc.drel < stream`) with the default, -t
  and -m codecs, against the sum of its pages coded one by one. The goals: -m documents at
  least 18 % smaller than their pages alone with -m; default and -t documents cost their pages
  alone plus a few bytes per page (read here as at most 32 bytes per page);
- chains: each document's pages stacked into tall images of 2, 4, 8 and 16 pages and of all
  of them, coded with -m: what the model going on over so many pages can save, to weigh the
  encoder's split into chains against the threads it leaves;
- lengths: each document coded with -m in chains of 2, 4, 8 (drel's choice) and 16 pages and
  in one chain of all its pages, by bench/chain_bench.cpp (drel_chain_bench beside the drel
  binary, or in its bench/ folder), which sets the library's pages per chain and checks that
  every document comes back; a chain is the most work one thread can take. On the 26-page
  document the same lengths are also timed on every CPU and on one thread: the bytes each
  length costs against the speed-up it leaves;
- speed: the 26-page 200-dpi document, the default thread count against -j1, encode and
  decode, per codec (goals on 8 CPUs or more: at least 4x for the default and -t codecs, 3x
  for -m); the same document's bytes must not depend on the thread count;
- single: the document's first page as one image, against the reference build (the goal: no
  slower; the files must be the same bytes);
- memory: the 260-page document through a pipe with -j4, both ways, peak RSS by
  /usr/bin/time (goals: under 100 MiB for the default codec; for -m under 4 x (its tables and
  one page's plane) + 32 MiB, the tables being MIXING_TABLE_MIB below and the plane a page's
  pixels packed eight to a byte, as the codec holds it, or one byte per pixel, as the header's
  plane size counts it: both bounds are given; the peak RSS of -m on one page alone is shown
  beside them).

A build that refuses a multi-page stream, or keeps its later pages as bytes after the first
image, has no documents: then size gives the pages alone and, as an estimate of what -m
chains can save, the pages stacked into one tall image coded with -m; speed gives the pages
coded by separate processes, one at a time against as many at once as there are CPUs; memory
is left out. Every restored stream or page is compared byte for byte with its input. Times
are medians of alternated runs; each figure carries the load average before and after it,
as the machine may be shared. With --write-docs the report replaces the "## Documents"
section of docs/BENCHMARKS.md, or is appended as that section; the rest of the file is kept.
"""

import argparse
import concurrent.futures
import hashlib
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SPEED_DOCUMENT = "man200-bash"
LARGE_DOCUMENT = "large-info200-coreutils"
CODECS = [("default", []), ("-t", ["-t"]), ("-m", ["-m"])]
RECORD_BYTES = 32  # most bytes per page that a document may add to its pages alone
# The mixing codec's tables, allocated once per chain being coded: eight hashed context tables
# of 2^20 four-byte slots (32 MiB), the match table of 2^20 positions (4 MiB), the probability
# refiner of 2^16 x 33 two-byte entries (4.1 MiB), and under 1 MiB of small tables, mixer
# weights and glyph columns: 40.8 MiB; and, since the third generation, the model of new shapes'
# pixels: three slot tables of 2^16, 2^18 and 2^16 four-byte slots (1.5 MiB), its mixers' weights
# and its map (0.13 MiB). 42.4 MiB in all.
MIXING_TABLE_MIB = 42.4
REF = Path("ref") / "drel-fe76793"  # beside the project, or beside the folder of work trees

HEADER = re.compile(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(?:#[^\n]*\n\s*)*(\d+)\s")


def split_pages(stream):
    """[(width, height, bytes of the image)] of a stream of raw PBM images."""
    pages, at = [], 0
    while at < len(stream):
        head = HEADER.match(stream, at)
        if not head:
            sys.exit(f"not a raw PBM at offset {at}")
        width, height = int(head.group(1)), int(head.group(2))
        end = head.end() + (width + 7) // 8 * height
        if end > len(stream):
            sys.exit(f"raw PBM cut short at offset {at}")
        pages.append((width, height, stream[at:end]))
        at = end
    return pages


def raster(image):
    return image[HEADER.match(image).end():]


def load():
    return os.getloadavg()[0]


class Load:
    """The 1-minute load average before and after a measurement."""

    def __enter__(self):
        self.before = load()
        return self

    def __exit__(self, *exc):
        self.after = load()

    def __str__(self):
        return f"load {self.before:.1f}-{self.after:.1f}"


def drel_run(argv, stdin=None, capture=False):
    """Runs drel with input bytes on standard input (or none); returns standard output when
    captured. A failure ends the benchmark."""
    proc = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE if capture else
                          subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(map(str, argv))}: exit {proc.returncode}: "
                 f"{proc.stderr.decode(errors='replace').strip()}")
    return proc.stdout


def timed(argv, stdin_path=None, cpu=False):
    """Seconds of one run, standard input from a file, standard output discarded: wall
    time, or (wall, user + system) with cpu."""
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as src:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=src, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(map(str, argv))}: exit {os.waitstatus_to_exitcode(status)}")
    return (seconds, usage.ru_utime + usage.ru_stime) if cpu else seconds


def has_documents(drel, work):
    """Whether drel codes a multi-page stream as a document: its report line must name two
    pages for a stream of two, and the stream must come back byte for byte (a build without
    documents refuses the stream or keeps the second page as bytes after the first image)."""
    page = b"P4\n1001 1000\n" + bytes(126 * 1000)
    stream = page + page
    out = work / "probe.drel"
    proc = subprocess.run([drel, "e", "-", str(out)], input=stream, capture_output=True)
    if proc.returncode != 0 or not re.search(rb"\b2 pages\b", proc.stdout + proc.stderr):
        return False
    back = subprocess.run([drel, "d", str(out), "-"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    return back.returncode == 0 and back.stdout == stream


def code_pages(drel, codec, pages, work, tag, jobs):
    """Codes every page alone and back; returns the bytes of each page's file."""
    def one(k):
        src = work / f"{tag}-{k:03d}.pbm"
        packed = work / f"{tag}-{k:03d}.drel"
        src.write_bytes(pages[k][2])
        drel_run([drel, "e", str(src), str(packed), *codec])
        if drel_run([drel, "d", str(packed), "-"], capture=True) != pages[k][2]:
            sys.exit(f"{tag}: page {k + 1} does not come back")
        size = packed.stat().st_size
        src.unlink()
        packed.unlink()
        return size

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, range(len(pages))))


def code_document(drel, codec, stream, work, tag):
    """Bytes of the stream coded as one document; the document must come back."""
    packed = work / f"{tag}.drel"
    drel_run([drel, "e", "-", str(packed), *codec], stdin=stream)
    if drel_run([drel, "d", str(packed), "-"], capture=True) != stream:
        sys.exit(f"{tag}: the document does not come back")
    size = packed.stat().st_size
    packed.unlink()
    return size


def code_stacked(drel, pages, work, tag):
    """Bytes of the pages stacked into one tall image coded with -m, or None when the pages
    differ in width."""
    widths = {w for w, _, _ in pages}
    if len(widths) != 1:
        return None
    height = sum(h for _, h, _ in pages)
    image = f"P4\n{widths.pop()} {height}\n".encode() + b"".join(raster(p) for *_, p in pages)
    src, packed = work / f"{tag}-stacked.pbm", work / f"{tag}-stacked.drel"
    src.write_bytes(image)
    drel_run([drel, "e", str(src), str(packed), "-m"])
    if drel_run([drel, "d", str(packed), "-"], capture=True) != image:
        sys.exit(f"{tag}: the stacked pages do not come back")
    size = packed.stat().st_size
    src.unlink()
    packed.unlink()
    return size


def percent_smaller(part, whole):
    return 100.0 * (1 - part / whole)


def sizes(drel, documents, docs, work, jobs, alone_m):
    """The size table; fills alone_m with each document's pages coded alone with -m."""
    lines = []
    if docs:
        lines += ["| document | pages | page size | -m pages alone | -m document | -m saving "
                  "| default alone | default document | bytes/page | -t alone | -t document "
                  "| bytes/page |",
                  "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    else:
        lines += ["| document | pages | page size | -m pages alone | -m pages stacked "
                  "| stacked saving | default alone | -t alone |",
                  "|---|---:|---|---:|---:|---:|---:|---:|"]
    totals = {"pages": 0}
    documents_m = []  # (-m document, -m pages alone)
    with Load() as held:
        for path in documents:
            stream = path.read_bytes()
            pages = split_pages(stream)
            name = path.stem
            alone = {c: sum(code_pages(drel, a, pages, work, name, jobs)) for c, a in CODECS}
            alone_m[name] = alone["-m"]
            shape = sorted({f"{w}x{h}" for w, h, _ in pages})
            totals["pages"] += len(pages)
            for c in alone:
                totals[f"alone {c}"] = totals.get(f"alone {c}", 0) + alone[c]
            if docs:
                whole = {c: code_document(drel, a, stream, work, name) for c, a in CODECS}
                for c in whole:
                    totals[f"doc {c}"] = totals.get(f"doc {c}", 0) + whole[c]
                documents_m.append((whole["-m"], alone["-m"]))
                lines.append(
                    f"| {name} | {len(pages)} | {', '.join(shape)} | {alone['-m']} "
                    f"| {whole['-m']} | {percent_smaller(whole['-m'], alone['-m']):.1f} % "
                    f"| {alone['default']} | {whole['default']} "
                    f"| {(whole['default'] - alone['default']) / len(pages):+.1f} "
                    f"| {alone['-t']} | {whole['-t']} "
                    f"| {(whole['-t'] - alone['-t']) / len(pages):+.1f} |")
            else:
                stacked = code_stacked(drel, pages, work, name)
                totals["stacked"] = totals.get("stacked", 0) + (stacked or alone["-m"])
                saving = ("-" if stacked is None else
                          f"{percent_smaller(stacked, alone['-m']):.1f} %")
                lines.append(f"| {name} | {len(pages)} | {', '.join(shape)} | {alone['-m']} "
                             f"| {stacked if stacked is not None else '-'} | {saving} "
                             f"| {alone['default']} | {alone['-t']} |")
            print(f"size: {name} done", file=sys.stderr)
    t = totals
    if docs:
        saving = percent_smaller(t["doc -m"], t["alone -m"])
        each = [percent_smaller(whole, alone) for whole, alone in documents_m]
        per_page = {c: (t[f"doc {c}"] - t[f"alone {c}"]) / t["pages"] for c in ("default", "-t")}
        lines.append(f"| all | {t['pages']} | | {t['alone -m']} | {t['doc -m']} "
                     f"| {saving:.1f} % | {t['alone default']} | {t['doc default']} "
                     f"| {per_page['default']:+.1f} | {t['alone -t']} | {t['doc -t']} "
                     f"| {per_page['-t']:+.1f} |")
        verdict = [
            f"- -m documents {saving:.1f} % smaller than their pages alone with -m, in all (goal "
            f"at least 18 %: {'met' if saving >= 18 else 'not met'}); "
            f"{sum(e >= 18 for e in each)} of {len(each)} documents reach it alone "
            f"({min(each):.1f} to {max(each):.1f} %)",
            *(f"- {c} documents: {per_page[c]:+.1f} bytes per page against the pages alone "
              f"(goal at most {RECORD_BYTES}: "
              f"{'met' if per_page[c] <= RECORD_BYTES else 'not met'})"
              for c in ("default", "-t"))]
    else:
        saving = percent_smaller(t["stacked"], t["alone -m"])
        lines.append(f"| all | {t['pages']} | | {t['alone -m']} | {t['stacked']} "
                     f"| {saving:.1f} % | {t['alone default']} | {t['alone -t']} |")
        verdict = [f"- no documents in this build: the pages stacked as one image with -m are "
                   f"{saving:.1f} % smaller than the pages alone with -m (an estimate of what "
                   "chains save; the goal, at least 18 %, is for documents)"]
    return "\n".join(lines), verdict, held


def chain_lengths(drel, documents, work, jobs, alone_m):
    """What -m saves with the model going on over n pages: each document's pages stacked n at
    a time into tall images, coded with -m, against its pages alone. Stacking also lets the
    look-backs reach into earlier pages, which chains start afresh, so a chain of n pages
    saves a little less than n pages stacked."""
    lengths = (2, 4, 8, 16, 0)
    shown = [f"{n} pages" if n else "whole document" for n in lengths]
    lines = ["| document | pages alone | " + " | ".join(shown) + " |",
             "|---|---:|" + "---:|" * len(lengths)]
    totals = [0] * (len(lengths) + 1)
    with Load() as held:
        for path in documents:
            pages = split_pages(path.read_bytes())
            name = path.stem
            if name not in alone_m:
                alone_m[name] = sum(code_pages(drel, ["-m"], pages, work, name, jobs))

            def stacked(length, pages=pages, name=name):
                n = length or len(pages)
                groups = [pages[k:k + n] for k in range(0, len(pages), n)]
                tag = f"{name}-by{length}"  # distinct per length: they run at once
                parts = [code_stacked(drel, g, work, f"{tag}-{k}") if len(g) > 1
                         else alone_one(drel, g[0], work, f"{tag}-{k}")
                         for k, g in enumerate(groups)]
                return None if None in parts else sum(parts)

            with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                row = list(pool.map(stacked, lengths))
            if None in row:
                continue
            base = alone_m[name]
            totals[0] += base
            for k, size in enumerate(row):
                totals[k + 1] += size
            lines.append(f"| {name} | {base} | " + " | ".join(
                f"{size} ({percent_smaller(size, base):.1f} %)" for size in row) + " |")
            print(f"chains: {name} done", file=sys.stderr)
    lines.append(f"| all | {totals[0]} | " + " | ".join(
        f"{size} ({percent_smaller(size, totals[0]):.1f} %)" for size in totals[1:]) + " |")
    return "\n".join(lines), [], held


def chain_bench_binary(drel):
    here = Path(drel).parent
    for candidate in (here / "drel_chain_bench", here / "bench" / "drel_chain_bench"):
        if os.access(candidate, os.X_OK):
            return str(candidate)
    return None


DREL_CHAIN_PAGES = 4  # drel's own split into chains
CHAIN_LENGTHS = (2, 4, 8, 16, 0)  # pages per chain; 0: the whole document in one chain


def real_chains(bench, documents, work, jobs, alone_m, drel):
    """-m documents in chains of each length against their pages alone; each document also
    gives its number of chains, the threads that can work on it at once."""
    shown = [f"{n} pages" if n else "whole document" for n in CHAIN_LENGTHS]
    lines = ["| document | pages | pages alone | " + " | ".join(shown) + " | chains of "
             + ", ".join(str(n) if n else "all" for n in CHAIN_LENGTHS) + " |",
             "|---|---:|---:|" + "---:|" * (len(CHAIN_LENGTHS) + 1)]
    totals = [0] * (len(CHAIN_LENGTHS) + 1)
    chain_counts = [0] * len(CHAIN_LENGTHS)
    pages_total = 0

    def run(path):
        proc = subprocess.run([bench, str(path), *map(str, CHAIN_LENGTHS)], capture_output=True,
                              text=True)
        if proc.returncode != 0:
            sys.exit(f"{bench} {path}: exit {proc.returncode}: {proc.stderr.strip()}")
        return {int(n): int(size) for n, size, *_ in
                (line.split() for line in proc.stdout.splitlines())}

    with Load() as held:
        # Each run codes with as many threads as there are CPUs: a few documents at once.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = list(pool.map(run, documents))
        for path, got in zip(documents, results):
            name = path.stem
            pages = split_pages(path.read_bytes())
            if name not in alone_m:
                alone_m[name] = sum(code_pages(drel, ["-m"], pages, work, name, jobs))
            base = alone_m[name]
            counts = [-(-len(pages) // (n or len(pages))) for n in CHAIN_LENGTHS]
            pages_total += len(pages)
            totals[0] += base
            for k, n in enumerate(CHAIN_LENGTHS):
                totals[k + 1] += got[n]
                chain_counts[k] += counts[k]
            lines.append(f"| {name} | {len(pages)} | {base} | " + " | ".join(
                f"{got[n]} ({percent_smaller(got[n], base):.1f} %)" for n in CHAIN_LENGTHS)
                + " | " + ", ".join(map(str, counts)) + " |")
            print(f"lengths: {name} done", file=sys.stderr)
    lines.append(f"| all | {pages_total} | {totals[0]} | " + " | ".join(
        f"{size} ({percent_smaller(size, totals[0]):.1f} %)" for size in totals[1:])
        + " | " + ", ".join(map(str, chain_counts)) + " |")
    verdict = [f"- {f'chains of {n} pages' if n else 'one chain per document'}: "
               f"{percent_smaller(totals[k + 1], totals[0]):.1f} % smaller than the pages alone "
               f"in all, {chain_counts[k]} chains over {pages_total} pages"
               for k, n in enumerate(CHAIN_LENGTHS)]
    return "\n".join(lines), verdict, held


def chain_times(bench, path, rounds):
    """Bytes and times of one document by pages per chain: encode and decode seconds on every
    CPU and on one thread (medians of alternated runs of drel_chain_bench)."""
    pages = len(split_pages(path.read_bytes()))

    def once(jobs):
        proc = subprocess.run([bench, str(path), f"-j{jobs}", *map(str, CHAIN_LENGTHS)],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            sys.exit(f"{bench} {path}: exit {proc.returncode}: {proc.stderr.strip()}")
        return {int(n): (int(size), float(enc), float(dec)) for n, size, enc, dec in
                (line.split() for line in proc.stdout.splitlines())}

    every, single = [], []
    with Load() as held:
        for r in range(rounds):
            for jobs in ((0, 1) if r % 2 == 0 else (1, 0)):
                (every if jobs == 0 else single).append(once(jobs))
    lines = ["| pages per chain | chains | bytes | encode -j1 / default (s) | speed-up "
             "| decode -j1 / default (s) | speed-up |", "|---|---:|---:|---:|---:|---:|---:|"]
    for n in CHAIN_LENGTHS:
        size = every[0][n][0]
        e1, d1 = (statistics.median(run[n][k] for run in single) for k in (1, 2))
        en, dn = (statistics.median(run[n][k] for run in every) for k in (1, 2))
        lines.append(f"| {n or 'all'} | {-(-pages // (n or pages))} | {size} "
                     f"| {e1:.2f} / {en:.2f} | {e1 / en:.2f}x | {d1:.2f} / {dn:.2f} "
                     f"| {d1 / dn:.2f}x |")
        print(f"trade-off: chains of {n or 'all'} done", file=sys.stderr)
    return "\n".join(lines), [], held


def alone_one(drel, page, work, tag):
    """Bytes of one page coded alone with -m."""
    src, packed = work / f"{tag}.pbm", work / f"{tag}.drel"
    src.write_bytes(page[2])
    drel_run([drel, "e", str(src), str(packed), "-m"])
    size = packed.stat().st_size
    src.unlink()
    packed.unlink()
    return size


def median_pair(first, second, rounds):
    """Medians of two alternated measurements (callables returning seconds, or tuples of
    seconds, each taken apart)."""
    a, b = [], []
    for r in range(rounds):
        if r % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    if isinstance(a[0], tuple):
        return (tuple(map(statistics.median, zip(*a))),
                tuple(map(statistics.median, zip(*b))))
    return statistics.median(a), statistics.median(b)


def speed(drel, path, docs, work, rounds):
    stream = path.read_bytes()
    pages = split_pages(stream)
    cpus = len(os.sched_getaffinity(0))
    lines, verdict = [], []
    with Load() as held:
        if docs:
            lines += ["| codec | encode -j1 (s) | encode default (s) | speed-up | decode -j1 (s) "
                      "| decode default (s) | speed-up |", "|---|---:|---:|---:|---:|---:|---:|"]
            for name, codec in CODECS:
                packed = work / "speed.drel"
                one = work / "speed-j1.drel"
                drel_run([drel, "e", "-", str(packed), *codec], stdin=stream)
                drel_run([drel, "e", "-", str(one), "-j1", *codec], stdin=stream)
                if packed.read_bytes() != one.read_bytes():
                    sys.exit(f"{name}: -j1 writes other bytes than the default thread count")
                for flags in ([], ["-j1"]):
                    if drel_run([drel, "d", str(packed), "-", *flags], capture=True) != stream:
                        sys.exit(f"{name} {' '.join(flags)}: the document does not come back")
                src = work / "speed.pbm"
                src.write_bytes(stream)
                e1, en = median_pair(
                    lambda: timed([drel, "e", "-", str(one), "-j1", *codec], src),
                    lambda: timed([drel, "e", "-", str(one), *codec], src), rounds)
                d1, dn = median_pair(lambda: timed([drel, "d", str(packed), "-", "-j1"]),
                                     lambda: timed([drel, "d", str(packed), "-"]), rounds)
                lines.append(f"| {name} | {e1:.2f} | {en:.2f} | {e1 / en:.2f}x | {d1:.2f} "
                             f"| {dn:.2f} | {d1 / dn:.2f}x |")
                goal = 3.0 if name == "-m" else 4.0
                met = min(e1 / en, d1 / dn) >= goal
                # One thread codes a whole chain: the longest one bounds the speed-up.
                longest = min(len(pages), DREL_CHAIN_PAGES)
                ceiling = (f"; at most {len(pages) / longest:.2f}x with pages of equal cost, the "
                           f"longest chain being {longest} of {len(pages)} pages"
                           if name == "-m" else "")
                verdict.append(f"- {name}: {e1 / en:.2f}x encode, {d1 / dn:.2f}x decode (goal at "
                               f"least {goal:.0f}x on 8 CPUs or more, here {cpus}: "
                               f"{'met' if met else 'not met'}{ceiling})")
                print(f"speed: {name} done", file=sys.stderr)
        else:
            lines += ["| codec | pages one at a time (s) | pages at once (s) | speed-up |",
                      "|---|---:|---:|---:|"]
            files = []
            for k, (_, _, image) in enumerate(pages):
                files.append(work / f"speed-{k:03d}.pbm")
                files[-1].write_bytes(image)

            def all_pages(codec, jobs):
                def one(f):
                    subprocess.run([drel, "e", str(f), f"{f}.drel", *codec],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   check=True)
                start = time.perf_counter()
                with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                    list(pool.map(one, files))
                return time.perf_counter() - start

            for name, codec in CODECS:
                serial, parallel = median_pair(lambda: all_pages(codec, 1),
                                               lambda: all_pages(codec, cpus), rounds)
                lines.append(f"| {name} | {serial:.2f} | {parallel:.2f} "
                             f"| {serial / parallel:.2f}x |")
            verdict.append(f"- no documents in this build: encode of the {len(pages)} pages as "
                           f"separate processes, {cpus} at once against one at a time (what "
                           "threads could reach on this machine at this load)")
    return "\n".join(lines), verdict, held


def single(drel, ref, path, work, rounds):
    page = split_pages(path.read_bytes())[0][2]
    src = work / "single.pbm"
    src.write_bytes(page)
    lines = ["| codec | encode ms, new / reference | CPU ms | CPU ratio "
             "| decode ms, new / reference | CPU ms | CPU ratio | same bytes |",
             "|---|---:|---:|---:|---:|---:|---:|---|"]
    verdict = []
    with Load() as held:
        for name, codec in CODECS:
            mine, theirs = work / "single-new.drel", work / "single-ref.drel"
            drel_run([drel, "e", str(src), str(mine), *codec])
            drel_run([ref, "e", str(src), str(theirs), *codec])
            same = mine.read_bytes() == theirs.read_bytes()
            # -m writes a newer generation of the mixing codec than the reference build knows:
            # its bytes are other by design, and only the page coming back is asked of it.
            generation = mine.read_bytes()[25]
            newer = not same and generation > 1 and theirs.read_bytes()[25] == 1
            if drel_run([drel, "d", str(mine), "-"], capture=True) != page:
                sys.exit(f"{name}: the single page does not come back")
            en, er = median_pair(
                lambda: timed([drel, "e", str(src), str(mine), *codec], cpu=True),
                lambda: timed([ref, "e", str(src), str(theirs), *codec], cpu=True), rounds)
            dn, dr = median_pair(lambda: timed([drel, "d", str(mine), "-"], cpu=True),
                                 lambda: timed([ref, "d", str(theirs), "-"], cpu=True), rounds)
            theirs.unlink()
            enc, dec = en[1] / er[1], dn[1] / dr[1]
            lines.append(f"| {name} | {en[0] * 1e3:.1f} / {er[0] * 1e3:.1f} "
                         f"| {en[1] * 1e3:.1f} / {er[1] * 1e3:.1f} | {enc:.3f} "
                         f"| {dn[0] * 1e3:.1f} / {dr[0] * 1e3:.1f} "
                         f"| {dn[1] * 1e3:.1f} / {dr[1] * 1e3:.1f} | {dec:.3f} "
                         f"| {'yes' if same else f'generation {generation}' if newer else 'NO'} |")
            # Judged on CPU time, which a loaded machine moves less than wall time; processes
            # of tens of milliseconds still vary by a few percent from run to run, so slower
            # means more than 5 % here.
            met = enc <= 1.05 and dec <= 1.05 and (same or newer)
            kind = "same" if same else f"generation-{generation}" if newer else "OTHER"
            verdict.append(f"- {name}: {enc:.3f} / {dec:.3f} of the reference's CPU time, "
                           f"encode / decode, {kind} bytes (goal no "
                           f"slower, read as within 5 %: {'met' if met else 'not met'})")
    return "\n".join(lines), verdict, held


def peak_rss(argv, source):
    """Peak RSS (KiB) of drel reading `source` through a pipe; returns it with the SHA-256 of
    its standard output."""
    feeder = subprocess.Popen(["cat", str(source)], stdout=subprocess.PIPE)
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", *argv], stdin=feeder.stdout,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    feeder.stdout.close()
    digest = hashlib.sha256()
    data = bytearray()
    while chunk := proc.stdout.read(1 << 20):
        digest.update(chunk)
        data += chunk
    err = proc.stderr.read().decode(errors="replace")
    if proc.wait() != 0 or feeder.wait() != 0:
        sys.exit(f"{' '.join(argv)}: failed: {err.strip()}")
    return int(err.strip().splitlines()[-1]), bytes(data), digest.hexdigest()


def memory(drel, path, work):
    stream = path.read_bytes()
    pages = split_pages(stream)
    want = hashlib.sha256(stream).hexdigest()
    lines = ["| codec | pages | MB in | bytes out | encode peak RSS (MiB) | decode peak RSS (MiB) "
             "| bound (MiB) |", "|---|---:|---:|---:|---:|---:|---:|"]
    verdict = []
    with Load() as held:
        one = work / "memory-page.pbm"
        one.write_bytes(pages[0][2])
        for name, codec in (("default", []), ("-m", ["-m"])):
            enc_kib, packed, _ = peak_rss([drel, "e", "-", "-", "-j4", *codec], path)
            coded = work / "memory.drel"
            coded.write_bytes(packed)
            dec_kib, _, got = peak_rss([drel, "d", "-", "-", "-j4"], coded)
            if got != want:
                sys.exit(f"{name}: the {len(pages)}-page document does not come back")
            peak = max(enc_kib, dec_kib) / 1024
            if name == "-m":
                page_kib, _, _ = peak_rss([drel, "e", "-", "-", "-m"], one)
                width, height = pages[0][0], pages[0][1]
                # A page's plane read two ways: its pixels packed eight to a byte, as the
                # codec holds them, or one byte per pixel, as the header's plane size counts.
                planes = (("packed", (width + 7) // 8 * height / 2**20),
                          ("a byte per pixel", width * height / 2**20))
                bounds = [(what, mib, 4 * (MIXING_TABLE_MIB + mib) + 32) for what, mib in planes]
                shown = "; ".join(f"{bound:.0f} = 4 x ({MIXING_TABLE_MIB:.0f} + {mib:.2f}) + 32 "
                                  f"with the plane {what}" for what, mib, bound in bounds)
                shown += f" (one page alone with -m: peak {page_kib / 1024:.1f})"
                for what, mib, bound in bounds:
                    verdict.append(
                        f"- {name}: {enc_kib / 1024:.1f} / {dec_kib / 1024:.1f} MiB, encode / "
                        f"decode (goal under {bound:.0f} MiB with the plane {what}: "
                        f"{'met' if peak < bound else 'not met'})")
            else:
                bound = 100
                shown = "100"
                verdict.append(f"- {name}: {enc_kib / 1024:.1f} / {dec_kib / 1024:.1f} MiB, "
                               f"encode / decode (goal under {bound:.0f} MiB: "
                               f"{'met' if peak < bound else 'not met'})")
            lines.append(f"| {name} | {len(pages)} | {len(stream) / 1e6:.1f} | {len(packed)} "
                         f"| {enc_kib / 1024:.1f} | {dec_kib / 1024:.1f} | {shown} |")
            print(f"memory: {name} done", file=sys.stderr)
    return "\n".join(lines), verdict, held


def cpu():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def corpus_table(corpus):
    """The documents as the corpus manifest lists them, or "" without a manifest."""
    manifest = corpus / "MANIFEST.tsv"
    if not manifest.exists():
        return ""
    rows = [line.split("\t") for line in manifest.read_text().splitlines()[1:] if line]
    lines = ["| document | pages | page size | MB | source |", "|---|---:|---|---:|---|"]
    lines += [f"| {name} | {pages} | {size} | {int(size_bytes) / 1e6:.1f} | {source} |"
              for name, pages, size, size_bytes, source, _ in rows]
    return "\n".join(lines) + "\n\n"


def write_docs(section, heading="## Documents"):
    """Puts `section` in docs/BENCHMARKS.md in place of the section under `heading`."""
    target = ROOT / "docs" / "BENCHMARKS.md"
    old = target.read_text() if target.exists() else "# Benchmarks\n"
    at = old.find(f"\n{heading}\n")
    if at < 0:
        new = old.rstrip("\n") + "\n\n" + section
    else:
        rest = old.find("\n## ", at + 1)
        new = old[:at + 1] + section + (old[rest:] if rest >= 0 else "")
    target.write_text(new)
    print(f"wrote the {heading.lstrip('# ')} section of {target}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", nargs="?", default=str(ROOT / "build" / "documents"))
    parser.add_argument("--drel", default=str(ROOT / "build" / "release" / "drel"))
    parser.add_argument("--ref", default=next(
        (str(p) for p in (ROOT.parent / REF, ROOT.parent.parent / REF) if p.exists()),
        str(ROOT.parent / REF)))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default="size,chains,lengths,speed,single,memory")
    parser.add_argument("--jobs", type=int, default=6,
                        help="processes at once when coding pages alone for their sizes")
    parser.add_argument("--write-docs", action="store_true")
    args = parser.parse_args()

    drel = str(Path(args.drel).resolve())
    if not os.access(drel, os.X_OK):
        sys.exit(f"{drel}: no drel binary (build it: cmake --preset release && "
                 "cmake --build --preset release)")
    corpus = Path(args.corpus)
    documents = sorted(p for p in corpus.glob("*.pbm") if p.stem != LARGE_DOCUMENT)
    if not documents:
        sys.exit(f"{corpus}: no documents (make them: scripts/make_documents.py)")
    parts = set(args.only.split(","))

    out = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        docs = has_documents(drel, work)
        if not docs:
            print(f"note: {drel} does not code a multi-page stream as a document; measuring "
                  "the pages alone", file=sys.stderr)
        alone_m = {}
        if "size" in parts:
            table, verdict, held = sizes(drel, documents, docs, work, args.jobs, alone_m)
            out.append(("Sizes in bytes; bytes/page is the document's size less its pages "
                        f"coded alone, per page ({held}):", table, verdict))
        if "chains" in parts:
            table, verdict, held = chain_lengths(drel, documents, work, args.jobs, alone_m)
            out.append(("What the model going on from page to page can save: -m on the pages "
                        "stacked into one image n at a time, bytes and saving against the pages "
                        f"alone ({held}):", table, verdict))
        if "lengths" in parts and docs:
            bench = chain_bench_binary(drel)
            if bench is None:
                print("note: no drel_chain_bench beside the drel binary; chain lengths are left "
                      "out", file=sys.stderr)
            else:
                table, verdict, held = real_chains(bench, documents, work, args.jobs, alone_m,
                                                   drel)
                out.append(("-m documents by pages per chain (the library's chain length), "
                            "bytes and saving against the pages alone, and the number of "
                            f"chains of each document ({held}):", table, verdict))
                speed_doc = corpus / f"{SPEED_DOCUMENT}.pbm"
                if speed_doc.exists():
                    table, verdict, held = chain_times(bench, speed_doc, max(5, args.rounds // 2))
                    out.append((f"Size against threads on {SPEED_DOCUMENT}: -m by pages per "
                                "chain, in-process times of the library (drel_chain_bench), "
                                f"medians of {max(5, args.rounds // 2)} alternated runs "
                                f"({held}):", table, verdict))
        if "speed" in parts and (corpus / f"{SPEED_DOCUMENT}.pbm").exists():
            table, verdict, held = speed(drel, corpus / f"{SPEED_DOCUMENT}.pbm", docs, work,
                                         args.rounds)
            out.append((f"Threads on {SPEED_DOCUMENT} (26 pages, 200 dpi A4), medians of "
                        f"{args.rounds} alternated runs ({held}):", table, verdict))
        if "single" in parts and not os.access(args.ref, os.X_OK):
            print(f"note: {args.ref}: no reference build; one page alone is left out",
                  file=sys.stderr)
        elif "single" in parts:
            # Single pages take tens of milliseconds: more rounds for the same confidence.
            rounds = max(15, 6 * args.rounds)
            table, verdict, held = single(drel, args.ref, corpus / f"{SPEED_DOCUMENT}.pbm",
                                          work, rounds)
            out.append((f"One page alone ({SPEED_DOCUMENT}'s first page, 1653 x 2339) against "
                        f"{os.path.basename(args.ref)}, medians of {rounds} alternated runs "
                        f"({held}):", table, verdict))
        if "memory" in parts and (corpus / f"{LARGE_DOCUMENT}.pbm").exists():
            if docs:
                table, verdict, held = memory(drel, corpus / f"{LARGE_DOCUMENT}.pbm", work)
                out.append((f"Peak memory on {LARGE_DOCUMENT} through a pipe with -j4 "
                            f"({held}):", table, verdict))
            else:
                out.append(("Peak memory:", "(left out: no documents in this build)", []))

    cpus = len(os.sched_getaffinity(0))
    body = "\n\n".join(f"{head}\n\n{table}" + ("\n\n" + "\n".join(verdict) if verdict else "")
                       for head, table, verdict in out)
    section = f"""## Documents

Multi-page documents from `scripts/make_documents.py` (build/documents), measured by
`bench/documents.py` ({time.strftime('%Y-%m-%d %H:%M')} UTC) on {cpu()}, {cpus} CPUs,
Linux {platform.release()}; the machine was shared with other work (the load averages are
given with each figure). Every document and page was restored and compared byte for byte
with its input.

{corpus_table(corpus)}{body}
"""
    print(section)
    if args.write_docs:
        write_docs(section)


if __name__ == "__main__":
    main()
