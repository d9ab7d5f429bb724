// Pixel context of the text codec: the 16-bit number formed from seventeen coded neighbours of
// the pixel, once both row cursors and the narrow-width reads agree on what a neighbour is.
#pragma once

#include <cstdint>

#include "common/plane_neighbour.h"

namespace drel {

// The full context of a pixel whose previous pixel is `prev`. `at(r, c)` gives the pixel r rows
// up and c columns right (0 or 1); the plane has no row edges, so a column beyond the row is a
// pixel of the adjacent row. Bits 8 and 15 are each the OR of two pixels, and (1, -3) enters
// twice, alone as bit 7 and in bit 15. Every neighbour and both ORs are part of the format.
template <class Neighbour>
constexpr uint32_t formTextContext(uint32_t prev, const Neighbour& at) {
  return prev                           // (0, -1)
         | at(1, 0) << 1                //
         | at(1, -1) << 2               //
         | at(1, 1) << 3                //
         | at(0, -2) << 4               //
         | at(2, 0) << 5                //
         | at(0, -3) << 6               //
         | at(1, -3) << 7               //
         | (at(3, 0) | at(0, -5)) << 8  //
         | at(1, 2) << 9                //
         | at(2, 2) << 10               //
         | at(1, 3) << 11               //
         | at(2, -2) << 12              //
         | at(3, 1) << 13               //
         | at(3, -1) << 14              //
         | (at(2, -4) | at(1, -3)) << 15;
}

// Neighbours for width >= 4, where every one lies before the pixel: cursors at i, i - w,
// i - 2w and i - 3w that advance together by one per pixel.
struct TextRowCursors {
  const uint8_t* row[4];

  uint32_t operator()(uint32_t r, int32_t c) const { return row[r][c]; }
  void advance() {
    for (const uint8_t*& p : row) ++p;
  }
};

// Neighbours for width < 4: a position at or after the pixel is not coded yet in the decoder,
// so it reads 0 in both directions.
struct TextNarrowNeighbours {
  const uint8_t* plane;
  uint64_t i;
  uint32_t width;

  uint32_t operator()(uint32_t r, int32_t c) const {
    return neighbourOrZero(plane, i, width, r, c);
  }
};

}  // namespace drel
