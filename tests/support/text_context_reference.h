// A plain, per-pixel statement of the text codec's pixel context for tests: the neighbour list
// as data, read position by position. The codec's cursors and zone split must agree with it.
#pragma once

#include <array>
#include <cstdint>

#include "common/plane_neighbour.h"

namespace drel::test {

// Neighbours for width >= 4, where every one lies before the pixel, for formTextContext:
// cursors at i, i - w, i - 2w and i - 3w that advance together by one per pixel.
struct TextRowCursors {
  const uint8_t* row[4];

  uint32_t operator()(uint32_t r, int32_t c) const { return row[r][c]; }
  void advance() {
    for (const uint8_t*& p : row) ++p;
  }
};

// Neighbour r rows up and c columns right lands in context bit `bit`; two neighbours sharing a
// bit are ORed, and (1, -3) appears twice.
struct ContextNeighbour {
  uint32_t rowsUp;
  int32_t columns;
  uint32_t bit;
};

inline constexpr std::array<ContextNeighbour, 18> TextContextNeighbours = {{
    {0, -1, 0},
    {1, 0, 1},
    {1, -1, 2},
    {1, 1, 3},
    {0, -2, 4},
    {2, 0, 5},
    {0, -3, 6},
    {1, -3, 7},
    {3, 0, 8},
    {0, -5, 8},
    {1, 2, 9},
    {2, 2, 10},
    {1, 3, 11},
    {2, -2, 12},
    {3, 1, 13},
    {3, -1, 14},
    {2, -4, 15},
    {1, -3, 15},
}};

// Plane position of neighbour n of the pixel at i, or -1 when it is at or after i.
inline int64_t neighbourPosition(uint64_t i, uint32_t width, const ContextNeighbour& n) {
  const int64_t at = static_cast<int64_t>(i) - int64_t{n.rowsUp} * width + n.columns;
  return at < static_cast<int64_t>(i) ? at : -1;
}

// The context of the pixel at i in a plane whose first `headerSize` bytes are header bytes:
// the previous pixel in the start-up zone (0 for the first pixel), else the neighbour bits,
// with positions at or after i read as 0.
inline uint32_t referenceContext(const uint8_t* x, uint64_t i, uint32_t headerSize,
                                 uint32_t width) {
  if (i < fullContextStart(headerSize, width)) return i == headerSize ? 0 : x[i - 1];
  uint32_t c = 0;
  for (const ContextNeighbour& n : TextContextNeighbours) {
    const int64_t at = neighbourPosition(i, width, n);
    if (at >= 0) c |= uint32_t{x[at]} << n.bit;
  }
  return c;
}

}  // namespace drel::test
