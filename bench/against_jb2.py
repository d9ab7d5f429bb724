#!/usr/bin/env python3
"""Clean rendered text: drel -m against DjVu's JB2 coder page by page, its speed against
JBIG1, and what a build of -m costs on other pages against another build.

    bench/against_jb2.py [--drel BINARY] [--baseline BINARY] [--label NAME]
                         [--baseline-label NAME] [--only PARTS] [--jobs N] [--rounds N]
                         [--ccitt DIR] [--own DIR] [--write-docs] [CORPUS ...]

The CORPUS folders hold born-digital documents, each a stream of raw P4 pages: by default
build/documents (scripts/make_documents.py: PDF manuals, groff manual and info pages at 200,
300 and 600 dpi) and build/rendered (scripts/make_rendered.py: PostScript manuals at 200, 300
and 600 dpi and pic line art), those of the two that exist. A document's name starts with its
kind and dpi (doc200-, man600-, lineart300-, ...); the fax document and the large one are left
out (not born-digital, or only there for the memory goal). A folder's MANIFEST.tsv, when it
has one, gives the source page of every page. PARTS is a comma-separated subset of size,
speed, elsewhere (default all three; elsewhere only runs with --baseline).

- size: every page coded alone with `drel e page.pbm page.drel -m` and with `cjb2 -lossless`
  (djvulibre-bin). The drel figure is the payload (the size field of the file's header: the
  coded bytes without the 32-byte header and the checksum trailer), the JB2 figure the whole
  .djvu file. Both are decoded again (`drel d`, `ddjvu -format=pbm`) and compared with the
  page byte for byte. Per page, per document, per kind and per dpi, with the worst page (the
  largest -m/JB2 ratio) named and the pages where -m is smaller counted; with --baseline the
  baseline's -m payloads stand beside them. The goals: -m no larger than JB2 on any page, and
  at least 10 % smaller in all.
- speed: whole-process times of `drel e page.pbm out.drel -m` and `drel d out.drel back.pbm`
  against jbigkit's `pbmtojbg` and `jbgtopbm` (jbigkit-bin) on the CCITT fax pages (--ccitt,
  default shared/corpus beside the project or beside its folder) and on every 600-dpi page of
  the corpus. Each round codes every page with every coder (the baseline too, when given) one
  after the other, the order of the coders turned by one from page to page and from round to
  round; each figure is the mean over the pages of each page's median over the rounds, and
  every page restored is checked. Peak RSS comes
  from `/usr/bin/time` (Debian package time), one more run each way on the set's largest
  page. The goals: -m at most 4.0 times jbigkit's time, both ways, on both sets; with
  --baseline, peak RSS no more than the baseline's (within 1 %).
- elsewhere: the -m payloads of the two builds on the CCITT pages and on the 32 images of
  scripts/make_corpus.py (--own, default build/corpus-own), every one restored and checked;
  which images grew. The goals: CCITT at most 156,954 bytes in all, and no image larger than
  with the baseline.

The machine may be shared: each part records the load average before and after it. With
--write-docs each part replaces its own section of docs/BENCHMARKS.md ("## Clean rendered
text against JB2", "## Speed of -m against JBIG1", "## -m elsewhere, two builds"), or is
appended as that section; each section names the builds it measured. Python standard
library only.
"""

import argparse
import concurrent.futures
import datetime
import hashlib
import os
import platform
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from documents import HEADER, Load, split_pages, write_docs  # noqa: E402  shared

ROOT = Path(__file__).resolve().parent.parent
SIZE_SECTION = "## Clean rendered text against JB2"
SPEED_SECTION = "## Speed of -m against JBIG1"
ELSEWHERE_SECTION = "## -m elsewhere, two builds"
LEFT_OUT = ("fax-", "large-")
NAME = re.compile(r"([a-z]+)(\d+)-")  # kind and dpi at the start of a document's name
KINDS = {"doc": "PDF manual", "man": "groff manual page", "info": "groff info manual",
         "ps": "PostScript manual", "lineart": "line art"}
CCITT_PAGES = 8
CCITT_M_TODAY = 156954  # -m payload bytes of the eight CCITT pages before shapes by reference
SPEED_GOAL = 4.0  # most multiple of jbigkit's whole-process time, both ways
TOTAL_GOAL = 0.90  # most -m/JB2 ratio in all
SPEED_DPI = 600
RSS_SLACK = 1.01  # peak RSS of one binary varies by a few hundred KiB from run to run


def raster(image):
    """(width, height, pixel bytes) of a raw PBM, or None for anything else."""
    head = HEADER.match(image)
    if not head:
        return None
    return (int(head.group(1)), int(head.group(2)), image[head.end():])


def run(argv):
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(map(str, argv))}: exit {proc.returncode}: "
                 f"{proc.stderr.decode(errors='replace').strip()}")


def unlink(*paths):
    for path in paths:
        path.unlink(missing_ok=True)


def m_payload(drel, work, tag, src, image):
    """-m payload bytes of the page in src (whose bytes are image); it must come back."""
    packed, back = work / f"{tag}.drel", work / f"{tag}.back.pbm"
    run([drel, "e", str(src), str(packed), "-m"])
    run([drel, "d", str(packed), str(back)])
    if raster(back.read_bytes()) != raster(image):
        sys.exit(f"{tag}: the page does not come back from {drel} -m")
    payload = struct.unpack_from("<I", packed.read_bytes(), 4)[0]
    unlink(packed, back)
    return payload


def jb2_bytes(work, tag, src, image):
    """Bytes of the page's `cjb2 -lossless` file; it must come back."""
    djvu, back = work / f"{tag}.djvu", work / f"{tag}.jb2.pbm"
    run(["cjb2", "-lossless", str(src), str(djvu)])
    run(["ddjvu", "-format=pbm", str(djvu), str(back)])
    if raster(back.read_bytes()) != raster(image):
        sys.exit(f"{tag}: the page does not come back from cjb2 -lossless")
    size = djvu.stat().st_size
    unlink(djvu, back)
    return size


def version(package):
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                          text=True)
    return proc.stdout.strip() if proc.returncode == 0 else "unknown"


def build_line(label, binary):
    """Which build a binary is: path, digest and time written; and, for a binary that a work
    tree's build folder holds (build/PRESET/...), the commit that tree stands at (the
    binary may be older than that commit: the times say so)."""
    path = Path(binary)
    digest = hashlib.sha256(path.read_bytes()).hexdigest()[:12]
    written = datetime.datetime.fromtimestamp(path.stat().st_mtime, datetime.timezone.utc)
    tree = ""
    top = subprocess.run(["git", "-C", str(path.parent), "rev-parse", "--show-toplevel"],
                         capture_output=True, text=True)
    if top.returncode == 0:
        inside = path.relative_to(Path(top.stdout.strip()).resolve()).parts
        if len(inside) >= 3 and inside[0] == "build":
            proc = subprocess.run(["git", "-C", top.stdout.strip(), "log", "-1",
                                   "--format=%h%n%cd%n%s", "--date=format-local:%Y-%m-%d %H:%M"],
                                  capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
            if proc.returncode == 0:
                commit, when, subject = proc.stdout.strip().split("\n", 2)
                tree = f"; built in a tree now at commit {commit} of {when} UTC, \"{subject}\""
    return (f"- {label}: `{path}` (sha256 {digest}…, written {written:%Y-%m-%d %H:%M} UTC"
            f"{tree})")


def source_pages(folder):
    """{document name: [source page of each page]} from a folder's MANIFEST.tsv."""
    manifest = folder / "MANIFEST.tsv"
    if not manifest.exists():
        return {}
    lines = manifest.read_text().splitlines()
    columns = lines[0].split("\t")
    found = {}
    for line in lines[1:]:
        row = dict(zip(columns, line.split("\t")))
        if row.get("page list"):
            found[row["name"]] = [int(p) for p in row["page list"].split(",")]
            continue
        span = re.search(r"\bpages (\d+)-(\d+)\b", row.get("source", ""))
        if span:
            found[row["name"]] = list(range(int(span.group(1)), int(span.group(2)) + 1))
    return found


class Document:
    def __init__(self, path, origin):
        self.name = path.stem
        self.path = path
        head = NAME.match(self.name)
        self.kind = head.group(1) if head else "other"
        self.dpi = int(head.group(2)) if head else 0
        self.pages = split_pages(path.read_bytes())
        numbers = origin.get(self.name, [])
        self.numbers = numbers if len(numbers) == len(self.pages) else \
            list(range(1, len(self.pages) + 1))

    def size(self):
        return f"{self.pages[0][0]}x{self.pages[0][1]}"


def load_documents(folders):
    documents = []
    for folder in folders:
        origin = source_pages(folder)
        for path in sorted(folder.glob("*.pbm")):
            if not path.stem.startswith(LEFT_OUT):
                documents.append(Document(path, origin))
    return documents


def ratio(a, b):
    return f"{a / b:.3f}" if b else "-"


# ---------------------------------------------------------------------------------- size


def size_part(builds, documents, folders, work, jobs):
    """Per page: {label: -m payload} and the JB2 bytes. Returns the section's text and
    whether the goals hold for the first build."""
    tasks = [(d, k) for d in documents for k in range(len(d.pages))]

    def one(task):
        d, k = task
        tag = f"{d.name}-{k + 1:03d}"
        image = d.pages[k][2]
        src = work / f"{tag}.pbm"
        src.write_bytes(image)
        sizes = {label: m_payload(binary, work, f"{tag}-{i}", src, image)
                 for i, (label, binary) in enumerate(builds)}
        jb2 = jb2_bytes(work, tag, src, image)
        src.unlink()
        return sizes, jb2

    with Load() as held:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            results = []
            for n, result in enumerate(pool.map(one, tasks), 1):
                results.append(result)
                if n % 20 == 0 or n == len(tasks):
                    print(f"size: {n} of {len(tasks)} pages", file=sys.stderr)
    labels = [label for label, _ in builds]
    main = labels[0]
    rows = [(d, k, sizes, jb2) for (d, k), (sizes, jb2) in zip(tasks, results)]

    def summary(group_rows):
        m = {label: sum(s[label] for _, _, s, _ in group_rows) for label in labels}
        jb2 = sum(j for *_, j in group_rows)
        smaller = {label: sum(s[label] < j for _, _, s, j in group_rows) for label in labels}
        return m, jb2, smaller

    m_heads = " | ".join(f"-m {label}" for label in labels)
    ratio_heads = " | ".join(f"ratio {label}" for label in labels)
    smaller_heads = " | ".join(f"-m smaller ({label})" for label in labels)
    numeric = "---:|" * len(labels)

    def group_table(title, key, shown):
        groups = {}
        for row in rows:
            groups.setdefault(key(row[0]), []).append(row)
        lines = [f"| {title} | pages | {m_heads} | cjb2 -lossless | {ratio_heads} "
                 f"| {smaller_heads} |",
                 f"|---|---:|{numeric}---:|{numeric}{numeric}"]
        for name in sorted(groups):
            m, jb2, smaller = summary(groups[name])
            lines.append(f"| {shown(name)} | {len(groups[name])} | "
                         + " | ".join(str(m[lb]) for lb in labels) + f" | {jb2} | "
                         + " | ".join(ratio(m[lb], jb2) for lb in labels) + " | "
                         + " | ".join(str(smaller[lb]) for lb in labels) + " |")
        m, jb2, smaller = summary(rows)
        lines.append(f"| all | {len(rows)} | " + " | ".join(str(m[lb]) for lb in labels)
                     + f" | {jb2} | " + " | ".join(ratio(m[lb], jb2) for lb in labels)
                     + " | " + " | ".join(str(smaller[lb]) for lb in labels) + " |")
        return "\n".join(lines)

    by_kind = group_table("kind", lambda d: d.kind, lambda k: f"{k} ({KINDS.get(k, k)})")
    by_dpi = group_table("dpi", lambda d: d.dpi, str)

    doc_lines = [f"| document | pages | page size | {m_heads} | cjb2 -lossless | "
                 f"{ratio_heads} |", f"|---|---:|---|{numeric}---:|{numeric}"]
    for d in documents:
        m, jb2, _ = summary([r for r in rows if r[0] is d])
        doc_lines.append(f"| {d.name} | {len(d.pages)} | {d.size()} | "
                         + " | ".join(str(m[lb]) for lb in labels) + f" | {jb2} | "
                         + " | ".join(ratio(m[lb], jb2) for lb in labels) + " |")

    def named(row, label):
        d, k, s, j = row
        return (f"{d.name} page {k + 1} (source page {d.numbers[k]}): {s[label]} against "
                f"{j}, ratio {s[label] / j:.3f}")

    def worst(label):
        return named(max(rows, key=lambda r: r[2][label] / r[3]), label)

    page_lines = [f"| document | page | source page | {m_heads} | cjb2 -lossless | "
                  f"{ratio_heads} |", f"|---|---:|---:|{numeric}---:|{numeric}"]
    worst_row = max(rows, key=lambda r: r[2][main] / r[3])
    for row in rows:
        d, k, s, j = row
        mark = " **worst**" if row is worst_row else ""
        page_lines.append(f"| {d.name}{mark} | {k + 1} | {d.numbers[k]} | "
                          + " | ".join(str(s[lb]) for lb in labels) + f" | {j} | "
                          + " | ".join(ratio(s[lb], j) for lb in labels) + " |")

    m, jb2, smaller = summary(rows)
    larger = sum(s[main] > j for _, _, s, j in rows)
    every_page = larger == 0
    in_all = m[main] <= TOTAL_GOAL * jb2
    verdicts = []
    for label in labels:
        side = (f"-m {100 * (1 - m[label] / jb2):.1f} % smaller" if m[label] < jb2
                else f"JB2 {100 * (1 - jb2 / m[label]):.1f} % smaller")
        verdicts.append(f"- {label}: -m is {ratio(m[label], jb2)} times JB2 in all ({side}), "
                        f"smaller on {smaller[label]} of {len(rows)} pages; worst page "
                        f"{worst(label)}.")
    by_ratio = sorted(rows, key=lambda r: r[2][main] / r[3], reverse=True)
    verdicts.append(f"- The {min(5, len(rows))} largest ratios of {main}: "
                    + "; ".join(named(r, main) for r in by_ratio[:5]) + ".")
    wins = [r for r in rows if r[2][main] < r[3]]
    if 0 < len(wins) <= 10:
        verdicts.append(f"- Pages where -m {main} is the smaller: "
                        + "; ".join(named(r, main) for r in wins) + ".")
    goals = (f"Goals for {main}: -m no larger than JB2 on every page: "
             f"{'met' if every_page else f'not met ({larger} pages larger)'}; at least "
             f"{100 * (1 - TOTAL_GOAL):.0f} % smaller in all (ratio at most {TOTAL_GOAL:.2f}): "
             f"{'met' if in_all else 'not met'} ({ratio(m[main], jb2)}).")
    section = f"""{SIZE_SECTION}

Every page of the born-digital documents (scripts/make_documents.py: PDF manuals, groff
manual and info pages; scripts/make_rendered.py: PostScript manuals rendered by ghostscript,
and pic line art; 200, 300 and 600 dpi; not the fax document) coded alone: the -m payload
(header and checksum trailer left out) against the whole file of `cjb2 -lossless` (DjVu JB2,
djvulibre-bin {version('djvulibre-bin')}); both decoded again and compared byte for byte with
the page. Measured by `bench/against_jb2.py --only size`
({time.strftime('%Y-%m-%d %H:%M', time.gmtime())} UTC, Linux {platform.release()}, {held}).
Documents from {', '.join(f'`{f}`' for f in folders)} (the MANIFEST.tsv in each lists the
pages taken from every source). Builds:

{chr(10).join(build_line(label, binary) for label, binary in builds)}

{chr(10).join(verdicts)}

{goals}

By kind of document:

{by_kind}

By resolution:

{by_dpi}

By document:

{chr(10).join(doc_lines)}

Per page (page: within the document; source page: in the manual it was rendered from):

{chr(10).join(page_lines)}
"""
    return section, every_page and in_all


# --------------------------------------------------------------------------------- speed


def timed(argv):
    """Wall seconds of one whole process; a failure ends the benchmark."""
    start = time.perf_counter()
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{' '.join(map(str, argv))}: exit {proc.returncode}")
    return seconds


def peak_rss_kib(argv):
    """Peak resident set of one run, from /usr/bin/time (a process started from here would
    count this script's own pages as its own until it replaces itself)."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(map(str, argv))}: exit {proc.returncode}")
    return int(proc.stderr.strip().splitlines()[-1])


JBIG = "jbigkit"


def coders(builds):
    """(label, extension, encode argv, decode argv) with {i} and {o} for the files."""
    out = [(f"-m {label}", f"m{i}.drel", [binary, "e", "{i}", "{o}", "-m"],
            [binary, "d", "{i}", "{o}"]) for i, (label, binary) in enumerate(builds)]
    out.append((JBIG, "jbg", ["pbmtojbg", "{i}", "{o}"], ["jbgtopbm", "{i}", "{o}"]))
    return out


def fill(argv, src, dst):
    return [a.format(i=src, o=dst) for a in argv]


def time_set(name, pages, builds, rounds, work):
    """Ms per page (the mean over the pages of each page's median over the rounds) and peak
    RSS per coder and direction on one set of pages:
    {label: (encode ms, decode ms, encode KiB, decode KiB)}."""
    tools = coders(builds)
    files = []
    for k, image in enumerate(pages):
        src = work / f"speed-{k:03d}.pbm"
        src.write_bytes(image)
        files.append((src, raster(image)))
    enc = {t[0]: [[] for _ in files] for t in tools}  # seconds per page, one a round
    dec = {t[0]: [[] for _ in files] for t in tools}
    for r in range(rounds):
        for k, (src, want) in enumerate(files):
            # The order turns with the round and the page, so that every coder takes every
            # place in it about as often, whatever the number of rounds.
            turn = (r + k) % len(tools)
            order = tools[turn:] + tools[:turn]
            for label, ext, e, _ in order:
                packed = src.with_suffix(f".{ext}")
                unlink(packed)
                enc[label][k].append(timed(fill(e, src, packed)))
            for label, ext, _, d in order:
                packed = src.with_suffix(f".{ext}")
                back = src.with_suffix(f".{ext}.pbm")
                unlink(back)
                dec[label][k].append(timed(fill(d, packed, back)))
                if raster(back.read_bytes()) != want:
                    sys.exit(f"{label}: {name} page {src.name} does not come back")
        print(f"speed: {name}, round {r + 1} of {rounds}", file=sys.stderr)
    # Peak memory on the largest page, one more run each way, after the timed rounds.
    rss = {}
    big = max(files, key=lambda f: len(f[1][2]))[0]
    for label, ext, e, d in tools:
        packed, back = big.with_suffix(f".{ext}"), big.with_suffix(f".{ext}.pbm")
        unlink(packed, back)
        rss[label] = (peak_rss_kib(fill(e, big, packed)), peak_rss_kib(fill(d, packed, back)))
    for src, _ in files:
        for f in work.glob(f"{src.stem}.*"):
            f.unlink()

    def per_page(runs):
        return statistics.mean(statistics.median(page) for page in runs) * 1e3

    return {label: (per_page(enc[label]), per_page(dec[label]), rss[label][0], rss[label][1])
            for label in enc}


def speed_part(builds, ccitt, documents, rounds, work):
    sets = []
    if ccitt:
        sets.append((f"CCITT ({len(ccitt)} fax pages, 1728 x 2376)",
                     [p.read_bytes() for p in ccitt]))
    high = [(d, k) for d in documents if d.dpi == SPEED_DPI for k in range(len(d.pages))]
    if high:
        names = ", ".join(sorted({d.name for d, _ in high}))
        plural = "s" if len(high) != 1 else ""
        sets.append((f"{SPEED_DPI} dpi ({len(high)} page{plural} of {names})",
                     [d.pages[k][2] for d, k in high]))
    if not sets:
        return None, False
    tables, verdicts, met = [], [], True
    main = f"-m {builds[0][0]}"
    with Load() as held:
        for name, pages in sets:
            figures = time_set(name, pages, builds, rounds, work)
            je, jd = figures[JBIG][:2]
            lines = ["| coder | encode ms/page | decode ms/page | encode ÷ pbmtojbg "
                     "| decode ÷ jbgtopbm | peak RSS enc / dec (MiB) |",
                     "|---|---:|---:|---:|---:|---:|"]
            for label, (e, d, re_, rd) in figures.items():
                lines.append(f"| {label} | {e:.1f} | {d:.1f} | {e / je:.2f} | {d / jd:.2f} "
                             f"| {re_ / 1024:.1f} / {rd / 1024:.1f} |")
            tables.append(f"{name}:\n\n" + "\n".join(lines))
            e, d = figures[main][0] / je, figures[main][1] / jd
            ok = e <= SPEED_GOAL and d <= SPEED_GOAL
            met &= ok
            verdicts.append(f"- {name}: {main} takes {e:.2f} times pbmtojbg's time to encode "
                            f"and {d:.2f} times jbgtopbm's to decode: "
                            f"{'met' if ok else 'not met'}.")
            if len(builds) > 1:
                base = f"-m {builds[1][0]}"
                now, then = figures[main][2:4], figures[base][2:4]
                same = all(a <= b * RSS_SLACK for a, b in zip(now, then))
                met &= same
                verdicts.append(f"  Peak RSS {now[0] / 1024:.1f} / {now[1] / 1024:.1f} MiB "
                                f"against {base}'s {then[0] / 1024:.1f} / "
                                f"{then[1] / 1024:.1f}: "
                                f"{'as then or less' if same else 'more'} (within 1 %).")
    section = f"""{SPEED_SECTION}

Whole-process times, `drel e page.pbm out.drel -m` and `drel d out.drel back.pbm` against
jbigkit's `pbmtojbg page.pbm out.jbg` and `jbgtopbm out.jbg back.pbm` (jbigkit-bin
{version('jbigkit-bin')}), every page restored and checked. {rounds} rounds; each round codes
every page with every coder in turn, the coders' order turned by one from page to page and
from round to round; each figure is the mean over the pages of each page's median over the
rounds. Peak RSS is that of one more run each way on the set's largest page, from
`/usr/bin/time`. The machine was shared with other work
({held}), which the alternation and medians are meant to absorb. Measured by
`bench/against_jb2.py --only speed` ({time.strftime('%Y-%m-%d %H:%M', time.gmtime())} UTC,
{os.cpu_count()} logical CPUs, Linux {platform.release()}). Builds:

{chr(10).join(build_line(label, binary) for label, binary in builds)}

The goals, -m at most {SPEED_GOAL:.1f} times jbigkit's time both ways and, against a second
build, no more memory (peak RSS, encode / decode):

{chr(10).join(verdicts)}

{(chr(10) + chr(10)).join(tables)}
"""
    return section, met


# ----------------------------------------------------------------------------- elsewhere


def group_of(name):
    """ccitt, doc, halftone, lineart: the first part of an image's name without its dpi."""
    return re.sub(r"\d+$", "", name.split("-", 1)[0])


def elsewhere_part(builds, images, work, jobs):
    (new_label, new), (old_label, old) = builds[0], builds[1]

    def one(path):
        image = path.read_bytes()
        return (m_payload(old, work, f"{path.stem}-old", path, image),
                m_payload(new, work, f"{path.stem}-new", path, image))

    with Load() as held:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            sizes = list(pool.map(one, images))
    print(f"elsewhere: {len(images)} images", file=sys.stderr)
    rows = list(zip(images, sizes))
    lines = [f"| image | -m {old_label} | -m {new_label} | change | change % |",
             "|---|---:|---:|---:|---:|"]
    for path, (a, b) in rows:
        lines.append(f"| {path.stem} | {a} | {b} | {b - a:+d} | {100 * (b - a) / a:+.2f} |")
    groups = {}
    for path, ab in rows:
        groups.setdefault(group_of(path.stem), []).append(ab)
    group_lines = [f"| group | images | -m {old_label} | -m {new_label} | change % "
                   "| grew |", "|---|---:|---:|---:|---:|---:|"]
    for name in sorted(groups):
        a = sum(x for x, _ in groups[name])
        b = sum(y for _, y in groups[name])
        grew = sum(y > x for x, y in groups[name])
        group_lines.append(f"| {name} | {len(groups[name])} | {a} | {b} "
                           f"| {100 * (b - a) / a:+.2f} | {grew} |")
    grown = [f"{p.stem} ({a} to {b}, {100 * (b - a) / a:+.2f} %)" for p, (a, b) in rows
             if b > a]
    ccitt = groups.get("ccitt")
    ccitt_new = sum(y for _, y in ccitt) if ccitt else None
    judged = ccitt is not None and len(ccitt) == CCITT_PAGES
    ccitt_ok = not judged or ccitt_new <= CCITT_M_TODAY
    verdict = [f"- Grew under {new_label}: " + ("none." if not grown else
                                                "; ".join(grown) + ".")]
    if ccitt:
        goal = (f"goal at most {CCITT_M_TODAY}: {'met' if ccitt_ok else 'not met'}" if judged
                else f"not the {CCITT_PAGES} pages of the goal")
        verdict.append(f"- CCITT in all: {ccitt_new} bytes under {new_label} ({goal}).")
    section = f"""{ELSEWHERE_SECTION}

The -m payloads of two builds on the CCITT fax pages and on the images of
scripts/make_corpus.py (PDF and PostScript pages with plots and fills, halftones, line art),
every image coded alone and restored and checked with both. Measured by
`bench/against_jb2.py --only elsewhere` ({time.strftime('%Y-%m-%d %H:%M', time.gmtime())}
UTC, {held}). Builds:

{build_line(new_label, new)}
{build_line(old_label, old)}

{chr(10).join(verdict)}

{chr(10).join(group_lines)}

{chr(10).join(lines)}
"""
    return section, not grown and ccitt_ok


# ---------------------------------------------------------------------------------- main


def beside(relative):
    """A folder beside the project or beside the folder it stands in."""
    for base in (ROOT.parent, ROOT.parent.parent):
        if (base / relative).exists():
            return base / relative
    return ROOT.parent / relative


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", nargs="*",
                        help="folders of documents (default build/documents, build/rendered)")
    parser.add_argument("--drel", default=str(ROOT / "build" / "release" / "drel"))
    parser.add_argument("--baseline", help="a second drel binary, shown beside the first")
    parser.add_argument("--label", default="new", help="the first build's name in the tables")
    parser.add_argument("--baseline-label", default="baseline")
    parser.add_argument("--only", default="size,speed,elsewhere")
    parser.add_argument("--jobs", type=int, default=4,
                        help="processes at once for the sizes (times are taken one at a time)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--ccitt", default=str(beside(Path("shared") / "corpus")))
    parser.add_argument("--own", default=str(ROOT / "build" / "corpus-own"))
    parser.add_argument("--write-docs", action="store_true")
    args = parser.parse_args()

    parts = set(args.only.split(","))
    unknown = parts - {"size", "speed", "elsewhere"}
    if unknown:
        sys.exit(f"unknown parts: {', '.join(sorted(unknown))}")
    builds = [(args.label, args.drel)]
    if args.baseline:
        builds.append((args.baseline_label, args.baseline))
    builds = [(label, str(Path(binary).resolve())) for label, binary in builds]
    for _, binary in builds:
        if not os.access(binary, os.X_OK):
            sys.exit(f"{binary}: no drel binary")
    if len({label for label, _ in builds}) != len(builds):
        sys.exit("the two builds need different labels")
    need = {"size": {"cjb2": "djvulibre-bin", "ddjvu": "djvulibre-bin"},
            "speed": {"pbmtojbg": "jbigkit-bin", "jbgtopbm": "jbigkit-bin",
                      "/usr/bin/time": "time"}}
    for part, tools in need.items():
        for tool, package in tools.items() if part in parts else ():
            if not shutil.which(tool):
                sys.exit(f"no {tool}: install the Debian package {package}")

    folders = [Path(c) for c in args.corpus] or [
        p for p in (ROOT / "build" / "documents", ROOT / "build" / "rendered") if p.is_dir()]
    documents = load_documents(folders) if parts & {"size", "speed"} else []
    if parts & {"size", "speed"} and not documents:
        sys.exit("no documents (make them: scripts/make_documents.py, "
                 "scripts/make_rendered.py)")
    ccitt = sorted(Path(args.ccitt).glob("*.pbm"))
    if parts & {"speed", "elsewhere"} and not ccitt:
        print(f"note: no CCITT pages in {args.ccitt}; they are left out", file=sys.stderr)

    sections, failed = [], []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        if "size" in parts:
            text, ok = size_part(builds, documents, folders, work, args.jobs)
            sections.append((SIZE_SECTION, text))
            failed += [] if ok else ["size"]
        if "speed" in parts:
            text, ok = speed_part(builds, ccitt, documents, args.rounds, work)
            if text:
                sections.append((SPEED_SECTION, text))
                failed += [] if ok else ["speed"]
        if "elsewhere" in parts:
            own = sorted(Path(args.own).glob("*.pbm"))
            if len(builds) < 2:
                print("note: elsewhere compares two builds: give --baseline", file=sys.stderr)
            elif not own:
                sys.exit(f"{args.own}: no images (make them: scripts/make_corpus.py)")
            else:
                text, ok = elsewhere_part(builds, ccitt + own, work, args.jobs)
                sections.append((ELSEWHERE_SECTION, text))
                failed += [] if ok else ["elsewhere"]
    for heading, text in sections:
        print(text)
        if args.write_docs:
            write_docs(text, heading)
    print("goals " + (f"not met in: {', '.join(failed)}" if failed else "met in every part run"),
          file=sys.stderr)


if __name__ == "__main__":
    main()
