// Pixel context model of the default codec: which coded neighbours choose the state byte of a
// pixel, and the lazily filled page table that holds the state bytes.
//
// A context is a page index (8 to 16 bits, more for larger planes), a row index (8 bits) and a
// column 0..14 (a weighted count of set neighbours, capped). The column also picks the
// probability map row. Neighbour (r, c) is the pixel r rows up and c columns right of the current
// one: plane byte i - r * W + c, with no row edges.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

namespace context_detail {

// A window value's contribution to the context, packed: page bits 0-15, row bits 16-23, and the
// summed column weight from bit 24. Page and row bits of different windows never overlap, so the
// four contributions of a pixel simply add up.
inline constexpr uint32_t RowShift = 16;
inline constexpr uint32_t ColumnShift = 24;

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
    uint32_t bits = 0;
    uint32_t weight = 0;
    for (uint32_t k = 0; k < Size; ++k) {
      if (((v >> k) & 1) == 0) continue;
      const NeighbourRole role = roleOf(shape.rowsUp, shape.newestColumn - static_cast<int32_t>(k));
      bits |= role.pageBits | role.rowBits << RowShift;
      weight += role.weight;
    }
    table[v] = bits | weight << ColumnShift;
  }
  return table;
}

inline constexpr auto LeftTable = buildWindowTable<LeftWindow.size>(LeftWindow);
inline constexpr auto Up1Table = buildWindowTable<Up1Window.size>(Up1Window);
inline constexpr auto Up2Table = buildWindowTable<Up2Window.size>(Up2Window);
inline constexpr auto Up3Table = buildWindowTable<Up3Window.size>(Up3Window);

inline constexpr uint32_t BitsMask = (1u << ColumnShift) - 1;
static_assert((LeftTable.back() & Up1Table.back() & BitsMask) == 0 &&
              ((LeftTable.back() | Up1Table.back()) & Up2Table.back() & BitsMask) == 0 &&
              ((LeftTable.back() | Up1Table.back() | Up2Table.back()) & Up3Table.back() &
               BitsMask) == 0);
// Every page and row bit comes from some neighbour.
static_assert(((LeftTable.back() | Up1Table.back() | Up2Table.back() | Up3Table.back()) &
               BitsMask) == (0xFFFFu | 0xFFu << RowShift));
// All weights together reach 15, one above the cap.
static_assert((LeftTable.back() >> ColumnShift) + (Up1Table.back() >> ColumnShift) +
                  (Up2Table.back() >> ColumnShift) + (Up3Table.back() >> ColumnShift) ==
              15);

}  // namespace context_detail

struct PixelContext {
  uint32_t page;    // page index, 0..65535
  uint32_t row;     // row of the page, 0..255
  uint32_t column;  // state byte within the row and probability map row, 0..14
};

// The context of a pixel from its neighbourhood; `pageMask` is pageIndexMask(N). The one
// definition of the context, for both directions and every width.
inline PixelContext contextOf(const Neighbourhood& n, uint32_t pageMask) {
  using namespace context_detail;
  const uint32_t packed = LeftTable[n.left & 0xF] + Up1Table[n.up1 & 0xFF] +
                          Up2Table[n.up2 & 0xFF] + Up3Table[n.up3 & 0x3F];
  return {packed & pageMask, (packed >> RowShift) & 0xFF,
          std::min(packed >> ColumnShift, MaxColumn)};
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

// The state bytes of all pixel contexts: a slot per page index, a page of 256 rows of 16 state
// bytes (byte 15 of a row unused) created all zero when a context first needs it. Page 0 exists
// from the start: its bytes 0-14 are also the header model's nodes. Only the slots the plane's
// page index can reach are made (256 for small planes, up to 65536). Owns its pages; a failed
// allocation throws std::bad_alloc and releases everything made so far.
class ContextPageTable {
 public:
  static constexpr uint32_t PageSize = 4096;
  using Page = std::array<uint8_t, PageSize>;

  explicit ContextPageTable(uint32_t planeSize) : slots_(size_t{pageIndexMask(planeSize)} + 1) {
    page(0);
  }

  // `index` must be a page index of this plane (masked with pageIndexMask).
  uint8_t* page(uint32_t index) {
    assert(index < slots_.size());
    std::unique_ptr<Page>& slot = slots_[index];
    if (!slot) [[unlikely]]
      createPage(slot);
    return slot->data();
  }

  // Pages created so far, page 0 included.
  uint32_t pageCount() const { return pageCount_; }

 private:
  void createPage(std::unique_ptr<Page>& slot) {
    slot = std::make_unique<Page>();  // value-initialised: all zero
    ++pageCount_;
  }

  std::vector<std::unique_ptr<Page>> slots_;
  uint32_t pageCount_ = 0;
};

// Offset of a context's state byte within its page.
inline constexpr uint32_t stateOffset(uint32_t row, uint32_t column) { return row << 4 | column; }

}  // namespace drel
