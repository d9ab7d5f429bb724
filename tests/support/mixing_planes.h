// Planes that the mixing codec's tests share: pages of text-like glyph rows and halftones, as
// the codec's pinned payloads and the plain decoder's checks both need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "support/image_builder.h"

namespace drel::test {

// A plane: `header` bytes, then the bitmap's pixels row by row.
inline std::vector<uint8_t> makePlane(const std::vector<uint8_t>& header, const Bitmap& b) {
  std::vector<uint8_t> plane(header);
  plane.insert(plane.end(), b.pixels.begin(), b.pixels.end());
  return plane;
}

// Text-like rows (strokes and gaps) as a mixing codec sees them on a page: long white runs,
// glyph rows repeated with small changes.
inline Bitmap textPage(uint32_t width, uint32_t height, uint32_t seed) {
  Bitmap b{width, height, std::vector<uint8_t>(size_t{width} * height)};
  std::mt19937 rng(seed);
  std::vector<uint8_t> glyph(64);
  for (auto& g : glyph) g = static_cast<uint8_t>(rng() % 5 == 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t line = y % 24;
    if (line >= 16) continue;
    for (uint32_t x = 8; x + 8 < width; ++x) {
      const uint32_t cell = x % 12;
      if (cell >= 8 || (x / 12 + y / 24) % 7 == 3) continue;
      b.pixels[size_t{y} * width + x] = glyph[(line / 2) * 8 + cell];
    }
  }
  return b;
}

// An ordered-dither halftone of a diagonal gradient.
inline Bitmap halftone(uint32_t width, uint32_t height) {
  static constexpr uint8_t Bayer[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Bitmap b{width, height, std::vector<uint8_t>(size_t{width} * height)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t level = (x + y) * 16 / (width + height);
      b.pixels[size_t{y} * width + x] = static_cast<uint8_t>(Bayer[y % 4][x % 4] < level);
    }
  }
  return b;
}

}  // namespace drel::test
