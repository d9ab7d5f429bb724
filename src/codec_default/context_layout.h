// Context layout of the default codec: which coded neighbours choose the state byte of a pixel,
// and how they make one number, the context key.
//
// A context is a page index (8 to 16 bits, more for larger planes), a row index (8 bits) and a
// column 0..14 (a weighted count of set neighbours, capped). The column also picks the
// probability map row. Neighbour (r, c) is the pixel r rows up and c columns right of the current
// one: plane byte i - r * W + c, with no row edges.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/plane_neighbour.h"

namespace drel {

// The 26 neighbours of a pixel as four windows, newest (rightmost) neighbour in bit 0:
//   left: (0, -1) .. (0, -4) in bits 0-3
//   up1:  (1, +3) .. (1, -4) in bits 0-7
//   up2:  (2, +3) .. (2, -4) in bits 0-7
//   up3:  (3, +2) .. (3, -3) in bits 0-5
// Moving to the next pixel shifts each window left by one and brings in one new pixel per row,
// so the hot loop reads four plane bytes per pixel. Bits above a window's width are ignored.
struct Neighbourhood {
  uint32_t left = 0;
  uint32_t up1 = 0;
  uint32_t up2 = 0;
  uint32_t up3 = 0;
};

struct WindowShape {
  uint32_t rowsUp;
  int32_t newestColumn;  // column offset of bit 0
  uint32_t size;         // neighbours in the window
};

inline constexpr WindowShape LeftWindow = {0, -1, 4};
inline constexpr WindowShape Up1Window = {1, 3, 8};
inline constexpr WindowShape Up2Window = {2, 3, 8};
inline constexpr WindowShape Up3Window = {3, 2, 6};

// What one neighbour contributes: page index bits, row index bits, and its weight in the column.
// The bits of two neighbours that share a page bit are ORed.
struct NeighbourRole {
  uint32_t rowsUp;
  int32_t column;
  uint32_t pageBits;
  uint32_t rowBits;
  uint32_t weight;
};

// The layout of the context, part of the format: changing any entry changes payloads.
// clang-format off
inline constexpr std::array<NeighbourRole, 26> NeighbourRoles = {{
  // Three rows up: page bits 13-15, each the OR of two pixels.
  {3, -3, 1u << 14, 0, 0}, {3, -2, 1u << 14, 0, 0},
  {3, -1, 1u << 13, 0, 0}, {3,  0, 1u << 13, 0, 0},
  {3,  1, 1u << 15, 0, 0}, {3,  2, 1u << 15, 0, 0},
  // Two rows up.
  {2, -4, 1u << 12, 0, 0}, {2, -3, 1u << 9, 0, 0}, {2, -2, 1u << 2, 0, 0},
  {2, -1, 1u << 0, 0, 1},  {2,  0, 0, 1u << 6, 1},  {2,  1, 1u << 4, 0, 0},
  {2,  2, 1u << 5, 0, 0},  {2,  3, 1u << 11, 0, 0},
  // One row up: everything from three left to three right counts in the column.
  {1, -4, 1u << 10, 0, 0}, {1, -3, 1u << 1, 0, 1}, {1, -2, 0, 1u << 5, 1},
  {1, -1, 0, 1u << 2, 1},  {1,  0, 0, 1u << 1, 1}, {1,  1, 0, 1u << 7, 1},
  {1,  2, 1u << 3, 0, 1},  {1,  3, 1u << 6, 0, 1},
  // Same row. (0, -4) is both page bit 7 and page bit 8.
  {0, -4, 1u << 7 | 1u << 8, 0, 0}, {0, -3, 0, 1u << 4, 1}, {0, -2, 0, 1u << 3, 1},
  {0, -1, 0, 1u << 0, 4},
}};
// clang-format on

inline constexpr uint32_t MaxColumn = 14;

// Page index bits in use for a plane of `planeSize` bytes (header included, strict bounds):
// wider indexes for larger planes, where more distinct contexts pay off.
inline constexpr uint32_t pageIndexMask(uint32_t planeSize) {
  if (planeSize > (1u << 23)) return 0xFFFF;
  if (planeSize > (1u << 21)) return 0x3FFF;
  if (planeSize > (1u << 19)) return 0x07FF;
  return 0x00FF;
}

// A context as one number, the place of its state byte in the page table:
//   page index << 12 | row index << 4 | column.
// The low 12 bits are the offset within the page; the column is also the probability map row.
using ContextKey = uint32_t;
inline constexpr uint32_t ContextPageShift = 12;
inline constexpr uint32_t ContextRowShift = 4;
inline constexpr ContextKey ContextOffsetMask = 0xFFF;
inline constexpr ContextKey ContextColumnMask = 0xF;

namespace context_detail {

// A window value's contribution to the context key: its page bits and row bits in place, and the
// summed weight of its set neighbours in the column bits. Page and row bits of different
// windows never overlap and all weights together stay below 16, so the four contributions of a
// pixel simply add up; only the cap of the column remains.
constexpr NeighbourRole roleOf(uint32_t rowsUp, int32_t column) {
  for (const NeighbourRole& role : NeighbourRoles) {
    if (role.rowsUp == rowsUp && role.column == column) return role;
  }
  return {rowsUp, column, 0, 0, 0};
}

template <uint32_t Size>
constexpr std::array<uint32_t, size_t{1} << Size> buildWindowTable(WindowShape shape) {
  std::array<uint32_t, size_t{1} << Size> table{};
  for (uint32_t v = 0; v < table.size(); ++v) {
    uint32_t pageBits = 0;
    uint32_t rowBits = 0;
    uint32_t weight = 0;
    for (uint32_t k = 0; k < Size; ++k) {
      if (((v >> k) & 1) == 0) continue;
      const NeighbourRole role = roleOf(shape.rowsUp, shape.newestColumn - static_cast<int32_t>(k));
      pageBits |= role.pageBits;
      rowBits |= role.rowBits;
      weight += role.weight;
    }
    table[v] = pageBits << ContextPageShift | rowBits << ContextRowShift | weight;
  }
  return table;
}

// The four tables side by side in one object: the hot loop reaches them all from one address.
struct WindowTables {
  std::array<uint32_t, 16> left;
  std::array<uint32_t, 256> up1;
  std::array<uint32_t, 256> up2;
  std::array<uint32_t, 64> up3;
};
inline constexpr WindowTables Tables = {
    buildWindowTable<LeftWindow.size>(LeftWindow), buildWindowTable<Up1Window.size>(Up1Window),
    buildWindowTable<Up2Window.size>(Up2Window), buildWindowTable<Up3Window.size>(Up3Window)};
inline constexpr const auto& LeftTable = Tables.left;
inline constexpr const auto& Up1Table = Tables.up1;
inline constexpr const auto& Up2Table = Tables.up2;
inline constexpr const auto& Up3Table = Tables.up3;

inline constexpr uint32_t BitsMask = ~ContextColumnMask;
static_assert((LeftTable.back() & Up1Table.back() & BitsMask) == 0 &&
              ((LeftTable.back() | Up1Table.back()) & Up2Table.back() & BitsMask) == 0 &&
              ((LeftTable.back() | Up1Table.back() | Up2Table.back()) & Up3Table.back() &
               BitsMask) == 0);
// Every page and row bit comes from some neighbour.
static_assert(((LeftTable.back() | Up1Table.back() | Up2Table.back() | Up3Table.back()) &
               BitsMask) == (0xFFFFu << ContextPageShift | 0xFFu << ContextRowShift));
// All weights together reach 15, one above the cap, and still fit the column bits.
static_assert((LeftTable.back() & ContextColumnMask) + (Up1Table.back() & ContextColumnMask) +
                  (Up2Table.back() & ContextColumnMask) + (Up3Table.back() & ContextColumnMask) ==
              15);
static_assert(MaxColumn + 1 == ContextColumnMask);

// The key of four windows (bits above each window's width ignored) before the cap of the
// column: a column of 15 stands for 14. The page and the row are already the key's, and the
// probability map reads row 15 as row 14, so the hot loop codes with it as it is.
inline ContextKey uncappedKeyOfWindows(uint32_t left, uint32_t up1, uint32_t up2, uint32_t up3,
                                       ContextKey keyMask) {
  return (LeftTable[left & 0xF] + Up1Table[up1 & 0xFF] + Up2Table[up2 & 0xFF] +
          Up3Table[up3 & 0x3F]) &
         keyMask;
}

// The column capped at 14: a column of 15 is the only one with all four low bits set, and
// loses one.
inline constexpr ContextKey capColumn(ContextKey key) {
  return key - (((key & ContextColumnMask) + 1) >> 4);
}

inline ContextKey keyOfWindows(uint32_t left, uint32_t up1, uint32_t up2, uint32_t up3,
                               ContextKey keyMask) {
  return capColumn(uncappedKeyOfWindows(left, up1, up2, up3, keyMask));
}

}  // namespace context_detail

// Key bits in use for a plane of `planeSize` bytes: the page index bits of pageIndexMask.
inline constexpr ContextKey contextKeyMask(uint32_t planeSize) {
  return pageIndexMask(planeSize) << ContextPageShift | ContextOffsetMask;
}

struct PixelContext {
  uint32_t page;    // page index, 0..65535
  uint32_t row;     // row of the page, 0..255
  uint32_t column;  // 0..14: which of the row's state bytes, and the probability map's row
};

inline constexpr ContextKey contextKeyOf(PixelContext c) {
  return c.page << ContextPageShift | c.row << ContextRowShift | c.column;
}

inline constexpr PixelContext splitContextKey(ContextKey key) {
  return {key >> ContextPageShift, (key >> ContextRowShift) & 0xFF, key & ContextColumnMask};
}

// The context of a pixel from its neighbourhood; `pageMask` is pageIndexMask(N). The one
// definition of the context, for both directions and every width.
inline PixelContext contextOf(const Neighbourhood& n, uint32_t pageMask) {
  return splitContextKey(context_detail::keyOfWindows(
      n.left, n.up1, n.up2, n.up3, pageMask << ContextPageShift | ContextOffsetMask));
}

namespace context_detail {

inline uint32_t gatherWindow(const uint8_t* x, uint64_t i, uint32_t width, WindowShape shape) {
  uint32_t window = 0;
  for (uint32_t k = shape.size; k-- > 0;) {
    const int32_t column = shape.newestColumn - static_cast<int32_t>(k);
    window = window << 1 | neighbourOrZero(x, i, width, shape.rowsUp, column);
  }
  return window;
}

}  // namespace context_detail

// The neighbourhood of the pixel at i >= fullContextStart(H, width), read from the plane bytes
// before i. A neighbour at or after i (only for width < 4) reads as 0, as the decoder has not
// written it yet; nothing past i - 1 is read.
inline Neighbourhood gatherNeighbourhood(const uint8_t* x, uint64_t i, uint32_t width) {
  using context_detail::gatherWindow;
  return {gatherWindow(x, i, width, LeftWindow), gatherWindow(x, i, width, Up1Window),
          gatherWindow(x, i, width, Up2Window), gatherWindow(x, i, width, Up3Window)};
}

// The columns the neighbourhood reaches in the rows above the pixel: from four left, (1, -4)
// and (2, -4), to three right, (1, +3) and (2, +3).
inline constexpr uint32_t ReachLeftAbove = Up1Window.size - 1 - Up1Window.newestColumn;
inline constexpr uint32_t ReachRightAbove = Up1Window.newestColumn;
static_assert(ReachLeftAbove == 4 && ReachRightAbove == 3 && Up2Window.newestColumn == 3 &&
              Up3Window.newestColumn < 3);

// The key of a pixel whose 26 neighbours all hold `value`, before the cap of the column, as
// SlidingContext gives it.
inline ContextKey uncappedUniformKey(uint32_t value, ContextKey keyMask) {
  const uint32_t all = 0u - value;
  return context_detail::uncappedKeyOfWindows(all, all, all, all, keyMask);
}

}  // namespace drel
