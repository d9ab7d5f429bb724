// Row windows in motion: where a plane's rows lie, and how the windows are loaded at a pixel and
// slid from one pixel to the next.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "codec_mixing/pixel_templates.h"

namespace drel {

// Where the rows of a plane lie and how the windows read them.
struct RowGeometry {
  const uint8_t* plane;
  uint64_t pixelStart;  // position of row 0, column 0
  uint64_t width;       // pixels per row (all pixels when the plane's width is 0)
  uint64_t row;         // current row
  uint32_t rowsAbove;   // min(row, WindowRows)

  const uint8_t* rowData(uint64_t rowsUp) const {
    return plane + pixelStart + (row - rowsUp) * width;
  }
  // Pixel (row - rowsUp, column), 0 outside the plane's rows and columns.
  uint32_t pixelAt(uint64_t rowsUp, int64_t column) const {
    if (rowsUp > row || column < 0 || static_cast<uint64_t>(column) >= width) return 0;
    return rowData(rowsUp)[column];
  }
};

// Eight pixels from `p` on as 8 bits, the first pixel in the highest bit.
inline uint64_t packEight(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t eight;
    std::memcpy(&eight, p, 8);
    // Pixel j (0 or 1) sits at bit 8j; the product gathers bit 8j into bit 63 - j without
    // carries, since no two of the 64 partial products meet in the top byte.
    return (eight * 0x8040201008040201) >> 56;
  } else {
    uint64_t bits = 0;
    for (int j = 0; j < 8; ++j) bits = bits << 1 | p[j];
    return bits;
  }
}

// `count` (a multiple of 8, at most 64) pixels of row `rowsUp` from `column` on, the first in
// the highest bit; the pixels must lie inside the row.
inline uint64_t packRow(const RowGeometry& g, uint64_t rowsUp, uint64_t column, uint32_t count) {
  const uint8_t* p = g.rowData(rowsUp) + column;
  uint64_t bits = 0;
  for (uint32_t j = 0; j < count; j += 8) bits = bits << 8 | packEight(p + j);
  return bits;
}

// Sets every window for the pixel at `column` from the plane.
inline void loadWindows(RowWindows& w, const RowGeometry& g, uint64_t column) {
  const auto first = static_cast<int64_t>(column) + WindowReach;
  const bool inside = first >= 1 && column + WindowLookahead < g.width;  // rows above
  for (uint32_t k = 0; k <= WindowRows; ++k) {
    if (k > g.row) {
      w.bits[k] = 0;
      continue;
    }
    if (inside) {
      // Row 0: the 48 pixels before the pixel, less the first, which the window has no room for.
      w.bits[k] =
          k == 0 ? (packRow(g, 0, static_cast<uint64_t>(first - 1), 48) & ((uint64_t{1} << 47) - 1))
                       << windowBit(-1)
                 : packRow(g, k, static_cast<uint64_t>(first), 64);
      continue;
    }
    uint64_t bits = 0;
    const int32_t last = k == 0 ? -1 : WindowLookahead;
    for (int32_t d = WindowReach; d <= last; ++d) {
      bits = bits << 1 | g.pixelAt(k, static_cast<int64_t>(column) + d);
    }
    w.bits[k] = k == 0 ? bits << windowBit(-1) : bits;
  }
}

// Moves the windows from the pixel at `column`, whose value was `pixel`, to the next one.
template <bool AllRowsAbove>
[[gnu::always_inline]] inline void advanceWindows(RowWindows& w, const RowGeometry& g,
                                                  uint64_t column, uint32_t pixel) {
  w.bits[0] = w.bits[0] << 1 | uint64_t{pixel} << windowBit(-1);
  const uint64_t entering = column + 1 + WindowLookahead;
  const uint32_t rows = AllRowsAbove ? WindowRows : g.rowsAbove;
  if (entering < g.width && rows != 0) {
    const uint8_t* above = g.rowData(1) + entering;  // the row above, then k - 1 rows further up
    for (uint32_t k = 1; k <= rows; ++k) {
      w.bits[k] = w.bits[k] << 1 | above[-static_cast<int64_t>((k - 1) * g.width)];
    }
  } else {
    for (uint32_t k = 1; k <= rows; ++k) w.bits[k] <<= 1;
  }
}

}  // namespace drel
