// Row windows in motion: where a plane's rows lie, and how the windows are loaded at a pixel and
// slid from one pixel to the next.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec_mixing/pixel_templates.h"
#include "common/packed_plane.h"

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
};

// Sets every window for the pixel at `column` from the plane: each row's pixels inside the row
// (and, in the current row, before the pixel) eight at a time where it can.
inline void loadWindows(RowWindows& w, const RowGeometry& g, uint64_t column) {
  const auto first = static_cast<int64_t>(column) + WindowReach;  // at the window's bit 63
  for (uint32_t k = 0; k <= WindowRows; ++k) {
    uint64_t bits = 0;
    if (k <= g.row) {
      const int64_t end = k == 0 ? static_cast<int64_t>(column)
                                 : std::min(first + 64, static_cast<int64_t>(g.width));
      const uint8_t* data = g.rowData(k);
      int64_t c = std::max<int64_t>(first, 0);
      for (; c + 8 <= end; c += 8) bits |= uint64_t{packByte(data + c)} << (56 - (c - first));
      for (; c < end; ++c) bits |= uint64_t{data[c]} << (63 - (c - first));
    }
    w.bits[k] = bits;
  }
}

// The windows of the pixel after the one at `column`, whose value was `pixel`, from that pixel's
// windows `from` (`to` may be `from`).
template <bool AllRowsAbove>
[[gnu::always_inline]] inline void advanceWindows(const RowWindows& from, RowWindows& to,
                                                  const RowGeometry& g, uint64_t column,
                                                  uint32_t pixel) {
  to.bits[0] = from.bits[0] << 1 | uint64_t{pixel} << windowBit(-1);
  const uint64_t entering = column + 1 + WindowLookahead;
  const uint32_t rows = AllRowsAbove ? WindowRows : g.rowsAbove;
  if (entering < g.width && rows != 0) {
    const uint8_t* above = g.rowData(1) + entering;  // the row above, then k - 1 rows further up
    for (uint32_t k = 1; k <= rows; ++k) {
      to.bits[k] = from.bits[k] << 1 | above[-static_cast<int64_t>((k - 1) * g.width)];
    }
  } else {
    for (uint32_t k = 1; k <= rows; ++k) to.bits[k] = from.bits[k] << 1;
  }
  for (uint32_t k = rows + 1; k <= WindowRows; ++k) to.bits[k] = 0;
}

template <bool AllRowsAbove>
[[gnu::always_inline]] inline void advanceWindows(RowWindows& w, const RowGeometry& g,
                                                  uint64_t column, uint32_t pixel) {
  advanceWindows<AllRowsAbove>(w, w, g, column, pixel);
}

}  // namespace drel
