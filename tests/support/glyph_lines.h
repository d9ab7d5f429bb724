// Pages of set type: a small font of connected glyphs, words of them in lines, every copy of a
// glyph the same pixels (a few copies with one pixel changed), white between the glyphs. Bitmaps
// of file bits, 1 black. What a
// coder of shapes by reference finds and places: repeated shapes, shapes that follow each other
// the same way, lines, glyphs at the page's edges and cut by its end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/image_builder.h"

namespace drel::test {

struct FontGlyph {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Glyphs 3 to 9 pixels wide and 4 to 11 high, each drawn by a walk from pixel to neighbouring
// pixel, so each is one 8-connected shape.
inline std::vector<FontGlyph> glyphFont(uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<FontGlyph> font;
  for (uint32_t k = 0; k < count; ++k) {
    FontGlyph g;
    g.width = 3 + static_cast<uint32_t>(rng() % 7);
    g.height = 4 + static_cast<uint32_t>(rng() % 8);
    g.pixels.assign(size_t{g.width} * g.height, 0);
    int x = static_cast<int>(rng() % g.width);
    int y = static_cast<int>(rng() % g.height);
    for (uint32_t step = 0; step < 2 * (g.width + g.height); ++step) {
      g.pixels[static_cast<size_t>(y) * g.width + static_cast<size_t>(x)] = 1;
      x = std::clamp(x + static_cast<int>(rng() % 3) - 1, 0, static_cast<int>(g.width) - 1);
      y = std::clamp(y + static_cast<int>(rng() % 3) - 1, 0, static_cast<int>(g.height) - 1);
    }
    font.push_back(g);
  }
  return font;
}

// Where a copy of a glyph went: its left column and bottom row; `exact` when it is the glyph's
// pixels unchanged and wholly on the page.
struct GlyphPlacement {
  uint32_t glyph = 0;
  uint32_t left = 0;
  uint32_t bottom = 0;
  bool exact = false;
};

struct GlyphPage {
  Bitmap bitmap;
  std::vector<FontGlyph> font;
  std::vector<GlyphPlacement> placements;  // in the order the page was set, line by line
};

// A page of `width` by `height` in lines 14 rows apart, words of 1 to 5 glyphs of the font from a
// vocabulary of 8 words, glyphs 2 columns apart, words 4 to 7, glyphs on a baseline with some a row
// or two lower. The first line starts at the page's top left corner; the last lines are cut by
// the page's end. About one copy in `changeOneIn` has one pixel changed (0: none).
// Pages of the same `fontSeed` share their font.
inline GlyphPage glyphPage(uint32_t width, uint32_t height, uint32_t seed, uint32_t changeOneIn = 0,
                           uint32_t fontSeed = 0) {
  std::mt19937 rng(seed);
  GlyphPage page;
  page.font = glyphFont(10, fontSeed == 0 ? seed + 1 : fontSeed);
  const std::vector<FontGlyph>& font = page.font;
  std::vector<std::vector<uint32_t>> words(8);
  for (auto& word : words) {
    word.resize(1 + rng() % 5);
    for (auto& letter : word) letter = static_cast<uint32_t>(rng() % font.size());
  }
  uint32_t tallest = 0;
  for (const FontGlyph& g : font) tallest = std::max(tallest, g.height);
  Bitmap& b = page.bitmap;
  b = Bitmap{width, height, std::vector<uint8_t>(size_t{width} * height)};
  for (uint32_t baseline = tallest - 1; baseline < height + 8; baseline += 14) {
    uint32_t x = baseline == tallest - 1 ? 0 : static_cast<uint32_t>(rng() % 4);
    for (;;) {
      const auto& word = words[rng() % words.size()];
      for (const uint32_t letter : word) {
        const FontGlyph& g = font[letter];
        if (x + g.width > width) break;
        const uint32_t bottom =
            baseline + static_cast<uint32_t>(rng() % 6 == 0 ? 1 + rng() % 2 : 0);
        const bool changed = changeOneIn != 0 && rng() % changeOneIn == 0;
        const size_t changedPixel = rng() % g.pixels.size();
        page.placements.push_back({letter, x, bottom, !changed && bottom < height});
        for (uint32_t gy = 0; gy < g.height; ++gy) {
          const int64_t y = int64_t{bottom} - g.height + 1 + gy;
          if (y < 0 || y >= height) continue;
          for (uint32_t gx = 0; gx < g.width; ++gx) {
            const size_t at = size_t{gy} * g.width + gx;
            const uint8_t v = g.pixels[at] ^ static_cast<uint8_t>(changed && at == changedPixel);
            b.pixels[static_cast<size_t>(y) * width + x + gx] = v;
          }
        }
        x += g.width + 2;
      }
      x += 2 + static_cast<uint32_t>(rng() % 4);
      if (x + 9 > width) break;
    }
  }
  return page;
}

inline Bitmap glyphLines(uint32_t width, uint32_t height, uint32_t seed, uint32_t changeOneIn = 0) {
  return glyphPage(width, height, seed, changeOneIn).bitmap;
}

// The plane that holds a page: `header` bytes, then its pixels as the container holds an image's,
// each the file's bit inverted: the glyphs' ink 0 on paper 1.
inline std::vector<uint8_t> inkPlane(const std::vector<uint8_t>& header, const Bitmap& b) {
  std::vector<uint8_t> plane(header);
  plane.reserve(header.size() + b.pixels.size());
  for (const uint8_t v : b.pixels) plane.push_back(static_cast<uint8_t>(1 - v));
  return plane;
}

}  // namespace drel::test
