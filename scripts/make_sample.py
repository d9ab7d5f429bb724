#!/usr/bin/env python3
"""Writes samples/page.pbm: a fax-like page (1728 x 600, P4) of seeded pseudo-text lines."""
import random
import sys

W, H = 1728, 600
rng = random.Random(20261222)
pix = [[0] * W for _ in range(H)]

# Glyphs: 12 x 16 cells with strokes; words of 2-9 glyphs; lines 28 pixels apart.
glyphs = []
for _ in range(40):
    g = [[0] * 12 for _ in range(16)]
    for _ in range(rng.randint(2, 4)):
        if rng.random() < 0.5:
            x = rng.randint(1, 9)
            for y in range(rng.randint(0, 4), rng.randint(10, 15)):
                g[y][x] = g[y][x + 1] = 1
        else:
            y = rng.randint(1, 13)
            for x in range(rng.randint(0, 3), rng.randint(7, 11)):
                g[y][x] = g[y + 1][x] = 1
    glyphs.append(g)

for top in range(40, H - 40, 28):
    x = 120
    while x < W - 200:
        for _ in range(rng.randint(2, 9)):
            g = rng.choice(glyphs)
            for gy in range(16):
                for gx in range(12):
                    if g[gy][gx]:
                        pix[top + gy][x + gx] = 1
            x += 13
        x += 14
# A frame, like a form's border.
for x in range(60, W - 60):
    pix[20][x] = pix[H - 20][x] = 1
for y in range(20, H - 19):
    pix[y][60] = pix[y][W - 61] = 1

out = bytearray(b"P4\n%d %d\n" % (W, H))
for row in pix:
    for b in range(0, W, 8):
        v = 0
        for k in range(8):
            v = v << 1 | row[b + k]
        out.append(v)
path = sys.argv[1] if len(sys.argv) > 1 else "samples/page.pbm"
with open(path, "wb") as f:
    f.write(out)
