// Pixel context of the text codec: the 16-bit number formed from seventeen coded neighbours of
// the pixel, formed incrementally for widths of 4 or more and read neighbour by neighbour below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/plane_neighbour.h"
#include "common/uniform_rows.h"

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

// Full contexts for width >= 4, formed incrementally, as formTextContext forms them. Each row
// keeps a window of its recent pixels, all four in one word so that a coding loop keeps them
// in one register:
//   bits 0-3    row 0, columns -2 down to -5 (bit 0 is column -2)
//   bits 4-6    row 3, columns +1 down to -1
//   bits 8-14   row 1, columns +3 down to -3
//   bits 16-22  row 2, columns +2 down to -4
// Row 0 stops two left: the caller adds the previous pixel as bit 0 of the context, so the
// rest of the context is known before the decoder has the previous pixel. One step shifts
// every window by one column. A table per byte of the word gives that byte's context bits; the
// two ORed bits of the context come out of ORing the three.
struct TextContextWindows {
  // Row 1's window holds columns +3 down to -3, so the pixel that enters it at the next step
  // is column +EnteringColumn; it lies before the current pixel for w - EnteringColumn steps.
  static constexpr uint32_t EnteringColumn = 4;
  // What survives a shift: everything but the bit leaving each window and the bit entering it.
  static constexpr uint32_t KeptOnShift = 0x7E7E6E;
  // Every bit of every window.
  static constexpr uint32_t AllWindowBits = 0x7F7F7F;

  using ByteTables = std::array<std::array<uint32_t, 128>, 3>;
  static constexpr ByteTables makeByteTables() {
    ByteTables tables{};
    for (uint32_t v = 0; v < 128; ++v) {
      const auto bit = [v](int32_t k, int32_t span, int32_t shift) -> uint32_t {
        return k >= 0 && k < span ? v >> (k + shift) & 1 : 0;
      };
      const auto byte0 = [&bit](uint32_t rowsUp, int32_t column) -> uint32_t {
        return rowsUp == 0 ? bit(-2 - column, 4, 0) : rowsUp == 3 ? bit(1 - column, 3, 4) : 0;
      };
      const auto byte1 = [&bit](uint32_t rowsUp, int32_t column) -> uint32_t {
        return rowsUp == 1 ? bit(3 - column, 7, 0) : 0;
      };
      const auto byte2 = [&bit](uint32_t rowsUp, int32_t column) -> uint32_t {
        return rowsUp == 2 ? bit(2 - column, 7, 0) : 0;
      };
      tables[0][v] = formTextContext(0, byte0);
      tables[1][v] = formTextContext(0, byte1);
      tables[2][v] = formTextContext(0, byte2);
    }
    return tables;
  }

  uint32_t windows = 0;
  // The pixel that enters row 1 at the next step; row 2's is `step` before it and row 3's
  // 2 * `step` (one row up and one column left each), so one cursor serves all three.
  const uint8_t* next1;
  std::ptrdiff_t step;

  // The windows for the pixel at i of a plane x of width w >= 4, with i at or after the full
  // context's start, so every pixel read lies in [H, i).
  TextContextWindows(const uint8_t* x, uint64_t i, uint32_t w)
      : next1(x + (i - w) + EnteringColumn), step(-static_cast<std::ptrdiff_t>(w) - 1) {
    for (std::ptrdiff_t k = 0; k < 7; ++k) {
      const uint32_t shift = static_cast<uint32_t>(k);
      if (k < 4) windows |= uint32_t{x[i - 2 - shift]} << shift;
      if (k < 3) windows |= uint32_t{next1[2 * step - 1 - k]} << (4 + shift);
      windows |= uint32_t{next1[-1 - k]} << (8 + shift);
      windows |= uint32_t{next1[step - 1 - k]} << (16 + shift);
    }
  }

  // The context without bit 0, the previous pixel.
  uint32_t contextWithoutPrev() const;

  // How many of the next `limit` steps shift pixels of value `colour` into rows 1-3 (a run
  // of windows all `colour` then stays so), counted from the plane. The pixels read lie before
  // the current one when limit <= w - EnteringColumn, so the decoder has them already.
  uint32_t uniformSteps(uint32_t colour, uint32_t limit) const {
    return static_cast<uint32_t>(
        uniformInThreeRows(next1, next1 + step, next1 + 2 * step, limit, colour));
  }
  // Moves on by `steps` steps that leave the windows as they are.
  void skip(uint32_t steps) { next1 += steps; }

  // Moves to the next pixel. `prev` is the previous pixel of the one just coded: it now enters
  // row 0.
  void advance(uint32_t prev) {
    windows = (windows << 1 & KeptOnShift) | prev | uint32_t{next1[2 * step]} << 4 |
              uint32_t{next1[0]} << 8 | uint32_t{next1[step]} << 16;
    ++next1;
  }
};

inline constexpr TextContextWindows::ByteTables TextWindowContextBits =
    TextContextWindows::makeByteTables();

inline uint32_t TextContextWindows::contextWithoutPrev() const {
  const TextContextWindows::ByteTables& t = TextWindowContextBits;
  return t[0][windows & 127] | t[1][windows >> 8 & 127] | t[2][windows >> 16];
}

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
