#!/usr/bin/env python3
"""Clean rendered text: drel -m against DjVu's JB2 coder, page by page.

    bench/against_jb2.py [--drel BINARY] [--jobs N] [--write-docs] [CORPUS]

Every page of the born-digital documents in CORPUS (as scripts/make_documents.py builds them,
default build/documents: PDF manuals, manual and info pages at 200, 300 and 600 dpi; the fax
document and the large one are left out) is coded alone with `drel e page.pbm page.drel -m`
and with `cjb2 -lossless page.pbm page.djvu` (Debian package djvulibre-bin). The drel figure
is the payload (the size field of the file's header: the coded bytes, without the 32-byte
header and the checksum trailer), the JB2 figure the whole .djvu file. Both are decoded again
(`drel d`, `ddjvu -format=pbm`) and the raster compared byte for byte with the page's. With
--write-docs the report replaces the "## Clean rendered text against JB2" section of
docs/BENCHMARKS.md, or is appended as that section.
"""

import argparse
import concurrent.futures
import os
import platform
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from documents import HEADER, split_pages, write_docs  # noqa: E402  shared with documents.py

ROOT = Path(__file__).resolve().parent.parent
SECTION = "## Clean rendered text against JB2"
LEFT_OUT = ("fax-", "large-")  # not born-digital, or only there for the memory goal

def raster(image):
    head = HEADER.match(image)
    if not head:
        return None
    return (int(head.group(1)), int(head.group(2)), image[head.end():])


def run(argv):
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(map(str, argv))}: exit {proc.returncode}: "
                 f"{proc.stderr.decode(errors='replace').strip()}")


def measure(drel, work, tag, image):
    """(-m payload bytes, cjb2 -lossless file bytes) of one page; both must come back."""
    src = work / f"{tag}.pbm"
    packed, djvu = work / f"{tag}.drel", work / f"{tag}.djvu"
    back, back_jb2 = work / f"{tag}.back.pbm", work / f"{tag}.jb2.pbm"
    src.write_bytes(image)
    run([drel, "e", str(src), str(packed), "-m"])
    run([drel, "d", str(packed), str(back)])
    if back.read_bytes() != image:
        sys.exit(f"{tag}: the page does not come back from drel")
    payload = struct.unpack_from("<I", packed.read_bytes(), 4)[0]
    run(["cjb2", "-lossless", str(src), str(djvu)])
    run(["ddjvu", "-format=pbm", str(djvu), str(back_jb2)])
    if raster(back_jb2.read_bytes()) != raster(image):
        sys.exit(f"{tag}: the page does not come back from cjb2 -lossless")
    jb2 = djvu.stat().st_size
    for f in (src, packed, djvu, back, back_jb2):
        f.unlink()
    return payload, jb2


def version(package):
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                          text=True)
    return proc.stdout.strip() if proc.returncode == 0 else "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", nargs="?", default=str(ROOT / "build" / "documents"))
    parser.add_argument("--drel", default=str(ROOT / "build" / "release" / "drel"))
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--write-docs", action="store_true")
    args = parser.parse_args()

    drel = str(Path(args.drel).resolve())
    if not os.access(drel, os.X_OK):
        sys.exit(f"{drel}: no drel binary")
    for tool in ("cjb2", "ddjvu"):
        if not shutil.which(tool):
            sys.exit(f"no {tool}: install the Debian package djvulibre-bin")
    documents = sorted(p for p in Path(args.corpus).glob("*.pbm")
                       if not p.stem.startswith(LEFT_OUT))
    if not documents:
        sys.exit(f"{args.corpus}: no documents (make them: scripts/make_documents.py)")

    rows, per_document = [], []
    total_m = total_jb2 = smaller = 0
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for path in documents:
            pages = split_pages(path.read_bytes())
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                sizes = list(pool.map(
                    lambda k: measure(drel, work, f"{path.stem}-{k + 1:03d}", pages[k][2]),
                    range(len(pages))))
            doc_m = sum(m for m, _ in sizes)
            doc_jb2 = sum(j for _, j in sizes)
            for k, (m, j) in enumerate(sizes):
                rows.append(f"| {path.stem} | {k + 1} | {m} | {j} | {m / j:.3f} |")
                smaller += m < j
            per_document.append(f"| {path.stem} | {len(pages)} | {pages[0][0]}x{pages[0][1]} "
                                f"| {doc_m} | {doc_jb2} | {doc_m / doc_jb2:.3f} |")
            total_m += doc_m
            total_jb2 += doc_jb2
            print(f"jb2: {path.stem} done", file=sys.stderr)

    count = len(rows)
    verdict = (f"-m {100 * (1 - total_m / total_jb2):.1f} % smaller" if total_m < total_jb2
               else f"JB2 {100 * (1 - total_jb2 / total_m):.1f} % smaller")
    section = f"""{SECTION}

Every page of the born-digital documents of `scripts/make_documents.py` (PDF manuals, manual
and info pages at 200, 300 and 600 dpi; not the fax document) coded alone: the -m payload
(header and checksum trailer left out) against the whole file of `cjb2 -lossless` (DjVu JB2,
djvulibre-bin {version('djvulibre-bin')}); both decoded again and compared byte for byte
with the page. Measured by `bench/against_jb2.py` ({time.strftime('%Y-%m-%d %H:%M')} UTC,
Linux {platform.release()}).

| document | pages | page size | -m payload | cjb2 -lossless | ratio |
|---|---:|---|---:|---:|---:|
{chr(10).join(per_document)}
| all | {count} | | {total_m} | {total_jb2} | {total_m / total_jb2:.3f} |

In all the -m payloads are {total_m / total_jb2:.3f} times the JB2 files ({verdict}); -m
is the smaller on {smaller} of {count} pages. Per page:

| document | page | -m payload | cjb2 -lossless | ratio |
|---|---:|---:|---:|---:|
{chr(10).join(rows)}
"""
    print(section)
    if args.write_docs:
        write_docs(section, SECTION)


if __name__ == "__main__":
    main()
