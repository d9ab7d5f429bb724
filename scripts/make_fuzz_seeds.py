#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target (files named seed_*) into fuzz/corpus/<target>/.

The seeds are small valid images (1-bit BMP and P4 PBM, narrow, odd and byte-wide widths, padded
rows, a top-down BMP, comments in a PBM header and the other header forms netpbm reads), images
that compression refuses because they would not come back (two PBM images of odd width in one
file, bytes after a BMP), the .drel files the drel binary makes of the others with each switch
set (with their checksum trailer; -m files carry the mixing codec's format 0x101 or 0x102), the
same files without the trailer as drel 1.0 wrote them,
and the same material in the layouts the codec-level targets read.
Fuzzing grows the corpus from these; re-running the script rewrites the same seeds.

Usage: scripts/make_fuzz_seeds.py [drel binary, default build/release/drel] [corpus folder]
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DREL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "drel")
CORPUS = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "fuzz", "corpus")


def picture(width, height, kind, seed):
    """Rows of file bits: blank, full, checkerboard, noise or text-like runs."""
    rng = random.Random(seed)
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            if kind == "blank":
                v = 0
            elif kind == "full":
                v = 1
            elif kind == "checker":
                v = (x + y) & 1
            elif kind == "noise":
                v = rng.getrandbits(1)
            else:  # text
                v = 1 if (y % 6 < 4 and (x // 3 + y // 6) % 4 == 0) else 0
            row.append(v)
        rows.append(row)
    return rows


def pack_row(row, width, fill):
    out = bytearray()
    for start in range(0, (width + 7) // 8 * 8, 8):
        v = 0
        for x in range(start, start + 8):
            v = v << 1 | (row[x] if x < width else fill)
        out.append(v)
    return out


def pbm(rows, width, header=None):
    head = header if header is not None else b"P4\n%d %d\n" % (width, len(rows))
    return head + b"".join(pack_row(r, width, 0) for r in rows)


def bmp(rows, width, top_down=False, trailing=b""):
    stride = (width + 31) // 32 * 4
    data = b"".join(pack_row(r, width, 0).ljust(stride, b"\0") for r in rows)
    height = len(rows)
    stored = (1 << 32) - height if top_down and height else height
    info = struct.pack("<IiIHHIIiiII", 40, width, 0, 1, 1, 0, len(data), 2835, 2835, 2, 0)
    info = info[:8] + struct.pack("<I", stored) + info[12:]
    palette = b"\0\0\0\0\xff\xff\xff\0"
    size = 14 + len(info) + len(palette) + len(data) + len(trailing)
    head = b"BM" + struct.pack("<IHHI", size, 0, 0, 14 + len(info) + len(palette))
    return head + info + palette + data + trailing


def images():
    """(name, file bytes, width) of every seed image."""
    out = []
    for w, h, kind in [(1, 9, "noise"), (3, 5, "checker"), (8, 4, "full"), (10, 3, "noise"),
                       (13, 6, "text"), (32, 4, "blank"), (40, 8, "text")]:
        out.append(("bmp_w%d_h%d_%s" % (w, h, kind), bmp(picture(w, h, kind, w * h), w), w))
    out.append(("bmp_w13_topdown", bmp(picture(13, 4, "noise", 5), 13, top_down=True), 13))
    out.append(("bmp_w10_trailing", bmp(picture(10, 3, "text", 6), 10, trailing=b"\x5a" * 7), 10))
    out.append(("bmp_w16_h0", bmp([], 16), 16))
    # Width 0: every data byte gives 8 pixels.
    out.append(("pbm_w0", b"P4\n0 3\n" + bytes(range(0xF0, 0x100)), 0))
    for w, h, kind in [(4, 12, "checker"), (13, 5, "noise"), (16, 8, "text"),
                       (64, 16, "text"), (70, 3, "noise")]:
        out.append(("pbm_w%d_h%d_%s" % (w, h, kind), pbm(picture(w, h, kind, w + h), w), w))
    rows = picture(12, 4, "noise", 9)
    out.append(("pbm_comment", pbm(rows, 12, b"P4\n# made by hand\n12 4\n"), 12))
    out.append(("pbm_spaces", pbm(rows, 12, b"P4\n  012\t 4\r"), 12))
    out.append(("pbm_space_after_magic", pbm(rows, 12, b"P4 12 4 "), 12))
    out.append(("pbm_comment_after_height", pbm(rows, 12, b"P4#a\n12 4#b\n"), 12))
    out.append(("pbm_tiny", pbm(picture(3, 2, "full", 1), 3), 3))
    # Refused: the second image and the appended bytes would not come back.
    odd = picture(13, 3, "noise", 4)
    out.append(("pbm_two_images_w13", pbm(odd, 13) + pbm(odd, 13), 13))
    out.append(("pbm_two_images_w16", pbm(picture(16, 3, "noise", 4), 16) * 2, 16))
    out.append(("bmp_w13_appended", bmp(odd, 13, trailing=b"junk!" * 3), 13))
    return out


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed_" + name), "wb") as f:
        f.write(data)


def compress(work, name, data, switches):
    src = os.path.join(work, name + (".bmp" if data[:2] == b"BM" else ".pbm"))
    dst = os.path.join(work, name + ".drel")
    with open(src, "wb") as f:
        f.write(data)
    done = subprocess.run([DREL, "e", src, dst] + switches, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        return None  # refused: the image would not come back
    with open(dst, "rb") as f:
        return f.read()


def without_trailer(drel):
    """The same file as drel 1.0 wrote it: no checksum flag, no trailer."""
    return drel[:28] + bytes([drel[28] & ~4]) + drel[29:-8]


def document_seeds(work):
    """Documents both ways: byte 0 bit 0 clear, a document after its 32-byte header (byte 1 the
    codec, bit 2 -i); set, the page shapes and rasters that the target makes a stream of."""
    pages = [pbm(picture(w, h, kind, seed), w) for w, h, kind, seed in
             [(24, 6, "text", 1), (13, 5, "noise", 2), (40, 8, "text", 3), (7, 3, "checker", 4)]]
    for choice, switches in [(0, []), (1, ["-t"]), (2, ["-m"]), (4, ["-i"])]:
        drel = compress(work, "document_%d" % choice, b"".join(pages), switches)
        if drel is not None:
            write("document", "decode_%d" % choice, bytes([0, choice]) + drel[32:])
    rng = random.Random(2027)
    for choice in (0, 1, 2, 4, 10):
        data = bytes(rng.getrandbits(8) for _ in range(160))
        write("document", "round_trip_%d" % choice, bytes([1, choice]) + data)


def main():
    if not os.access(DREL, os.X_OK):
        sys.exit("no drel binary at %s (build it first, or name it)" % DREL)
    with tempfile.TemporaryDirectory() as work:
        document_seeds(work)
        for name, data, width in images():
            write("image", name, data)
            # Raw file (build 0), text codec and -i chosen by the low bits, bit 4 the mixing codec.
            for selector in (0, 1, 2, 3, 16, 18):
                write("image_round_trip", "%s_%d" % (name, selector), bytes([selector]) + data)
            for tag, switches in [("", []), ("i", ["-i"]), ("t", ["-t"]), ("it", ["-i", "-t"]),
                                  ("m", ["-m"]), ("im", ["-i", "-m"])]:
                drel = compress(work, name, data, switches)
                if drel is None:
                    continue
                write("container", name + ("_" + tag if tag else ""), drel)
                write("container", name + "_unchecked" + ("_" + tag if tag else ""),
                      without_trailer(drel))
                plane_size, header_size, w = struct.unpack("<III", drel[8:20])
                if "m" not in tag and plane_size < 20000 and w < 80 and header_size < 256:
                    text = 1 if "t" in tag else 0
                    prefix = bytes([text, w]) + struct.pack("<H", plane_size) + bytes([header_size])
                    write("codec_decode", name + "_" + (tag or "d"), prefix + drel[32:])
            if width < 80 and drel is not None:
                header_size = struct.unpack("<I", drel[12:16])[0]
                if header_size < 32:
                    for text in (0, 1):
                        write("codec_round_trip", "%s_%d" % (name, text),
                              bytes([text, width, header_size]) + data)
        # Headers the image round-trip target builds itself (builds 1 and 2): width, then data.
        rng = random.Random(2026)
        for width in (1, 3, 8, 10, 13, 31, 64):
            data = bytes(rng.getrandbits(8) & rng.getrandbits(8) for _ in range(48))
            for build in (1, 2):
                for low in (0, 1):
                    selector = build << 2 | low
                    write("image_round_trip", "built%d_w%d_%d" % (build, width, low),
                          bytes([selector, width]) + data)


if __name__ == "__main__":
    main()
