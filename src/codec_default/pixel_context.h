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
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The key of four windows (bits above each window's width ignored), column capped at 14: a
// column of 15 is the only one with all four low bits set, and loses one.
inline ContextKey keyOfWindows(uint32_t left, uint32_t up1, uint32_t up2, uint32_t up3,
                               ContextKey keyMask) {
  const uint32_t sum =
      LeftTable[left & 0xF] + Up1Table[up1 & 0xFF] + Up2Table[up2 & 0xFF] + Up3Table[up3 & 0x3F];
  return (sum - (((sum & ContextColumnMask) + 1) >> 4)) & keyMask;
}

}  // namespace context_detail

// Key bits in use for a plane of `planeSize` bytes: the page index bits of pageIndexMask.
inline constexpr ContextKey contextKeyMask(uint32_t planeSize) {
  return pageIndexMask(planeSize) << ContextPageShift | ContextOffsetMask;
}

struct PixelContext {
  uint32_t page;    // page index, 0..65535
  uint32_t row;     // row of the page, 0..255
  uint32_t column;  // state byte within the row and probability map row, 0..14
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

// The contexts of consecutive pixels for widths of 4 or more, where every neighbour lies before
// the current pixel: each window shifts by one per pixel and takes in one new plane byte per row
// above and the previous pixel, so a pixel costs four reads and four table look-ups instead of
// 26 reads. Gives the same keys as contextOf(gatherNeighbourhood(...)).
class SlidingContext {
 public:
  // Starts at the pixel at i >= fullContextStart(H, width) of the plane x; `keyMask` is
  // contextKeyMask(N). Reads nothing at or after i, now or later.
  SlidingContext(const uint8_t* x, uint64_t i, uint32_t width, ContextKey keyMask)
      : above1_(x + (i - width + 3)),
        toAbove2_(-static_cast<ptrdiff_t>(width)),
        toAbove3_(-2 * static_cast<ptrdiff_t>(width) - 1),
        keyMask_(keyMask) {
    assert(width >= 4 && i >= 3 * uint64_t{width} + 5);
    // Each window lacks its newest neighbour until next() brings it in. From width 4 on every
    // neighbour lies before i, so the bytes are read directly (a restart after every uniform
    // stretch comes here).
    left_ = packBits(x + (i - 4), 3);
    up1_ = packBits(x + (i - width - 4), 7);
    up2_ = packBits(x + (i - 2 * uint64_t{width} - 4), 7);
    up3_ = packBits(x + (i - 3 * uint64_t{width} - 3), 5);
  }

  // The key of the current pixel, whose predecessor is `prev` (0 or 1); then moves on by one.
  ContextKey next(uint32_t prev) {
    left_ = left_ << 1 | prev;
    up1_ = up1_ << 1 | above1_[0];
    up2_ = up2_ << 1 | above1_[toAbove2_];
    up3_ = up3_ << 1 | above1_[toAbove3_];
    ++above1_;
    return context_detail::keyOfWindows(left_, up1_, up2_, up3_, keyMask_);
  }

 private:
  // `count` plane bytes (0 or 1) as bits, the first one highest.
  static uint32_t packBits(const uint8_t* p, uint32_t count) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < count; ++k) bits = bits << 1 | p[k];
    return bits;
  }

  const uint8_t* above1_;  // (1, +3) of the current pixel
  ptrdiff_t toAbove2_;     // from there to (2, +3)
  ptrdiff_t toAbove3_;     // and to (3, +2)
  ContextKey keyMask_;
  uint32_t left_ = 0;
  uint32_t up1_ = 0;
  uint32_t up2_ = 0;
  uint32_t up3_ = 0;
};

// Uniform stretches: where all 26 neighbours hold the same value the key is the same at every
// pixel, and on a fax page most pixels lie in such stretches (white paper, which is 1 in a plane
// from a PBM file, and solid black). The driver codes them without moving the windows, after
// measuring how far the three rows above keep that value.
//
// Columns are counted as positions p of the current row: position p stands for the plane bytes
// p - width, p - 2 * width and p - 3 * width above it. Of the positions from `from` on, how many
// in a row hold `value` (0 or 1) in all three rows, counting at most `limit`.
inline uint32_t uniformColumnsAbove(const uint8_t* x, uint64_t from, uint32_t width, uint64_t limit,
                                    uint32_t value) {
  assert(width >= 4 && from >= 3 * uint64_t{width} && limit <= width + 3 && value <= 1);
  const uint8_t* row1 = x + (from - width);
  const uint8_t* row2 = row1 - width;
  const uint8_t* row3 = row2 - width;
  const uint64_t pattern = value * 0x0101010101010101u;
  uint32_t k = 0;
  for (; k + 8 <= limit; k += 8) {
    uint64_t a, b, c;
    std::memcpy(&a, row1 + k, 8);
    std::memcpy(&b, row2 + k, 8);
    std::memcpy(&c, row3 + k, 8);
    if (((a ^ pattern) | (b ^ pattern) | (c ^ pattern)) != 0) break;
  }
  while (k < limit && ((row1[k] ^ value) | (row2[k] ^ value) | (row3[k] ^ value)) == 0) ++k;
  return k;
}

// How far the rows above keep one value, remembered from one stretch to the next: a stretch that
// a differing pixel of the current row ends early leaves the rows above it measured, so that no
// position is examined twice and a dotted row costs no more than a blank one.
class UniformRowsAbove {
 public:
  // The end of the positions [i - 4, end) that hold `value` in the three rows above, at most
  // `limit`; `limit` <= i + width - 1, so that only bytes before the pixel at i are read. Calls
  // come with growing i. Pixel j sees a uniform neighbourhood above when j + 4 <= end.
  uint64_t extent(const uint8_t* x, uint64_t i, uint32_t width, uint64_t limit, uint32_t value) {
    assert(limit <= i + width - 1);
    if (value != value_ || end_ <= i - 4) {
      value_ = value;
      end_ = i - 4;
      complete_ = false;
    }
    if (!complete_ && end_ < limit) {
      const uint64_t count = uniformColumnsAbove(x, end_, width, limit - end_, value);
      complete_ = end_ + count < limit;  // stopped at a differing byte
      end_ += count;
    }
    return end_;
  }

 private:
  uint32_t value_ = 2;  // none yet
  uint64_t end_ = 0;
  bool complete_ = false;  // end_ is a differing position, not just where measuring stopped
};

// The key of a pixel whose 26 neighbours all hold `value`.
inline ContextKey uniformKey(uint32_t value, ContextKey keyMask) {
  const uint32_t all = 0u - value;
  return context_detail::keyOfWindows(all, all, all, all, keyMask);
}

// The state bytes of all pixel contexts. The context space is 65536 pages of 256 rows of 16
// state bytes (byte 15 of a row unused), but a fax page uses some ten thousand rows of it,
// scattered over thousands of pages: storing whole 4 KiB pages would touch megabytes of fresh
// memory, and a page fault costs more than coding a hundred pixels. So a row of 16 state bytes is
// created, all zero, when a context first needs it; rows lie densely in creation order in
// chunks, and an open-addressing hash table on page << 8 | row finds them.
//
// A plane whose contexts fill pages densely (noise, halftones) would make the rows and their
// hash slots cost more than whole pages. Once the rows average DenseRowsPerPage per page in use,
// the table moves them, once and for all, into whole pages found through a slot per page index,
// and goes on with whole pages.
//
// Page 0's row 0 exists from the start: its bytes 0-14 are also the header model's nodes.
// Owns its rows and pages; a failed allocation throws std::bad_alloc and releases everything
// made so far.
class ContextPageTable {
 public:
  static constexpr uint32_t RowSize = 16;
  static constexpr uint32_t PageSize = 4096;
  static constexpr uint32_t DenseRowsPerPage = 16;

  explicit ContextPageTable(uint32_t planeSize)
      : pageSlotCount_(pageIndexMask(planeSize) + 1), seenPages_(pageSlotCount_ / 64 + 1, 0) {
    resizeSlots(MinSlotCount);
    row(0, 0);
  }

  // The 16 state bytes of row `rowIndex` (0..255) of page `page` (masked with pageIndexMask).
  // The address stays valid until a row is created, and as long as the table unless the table
  // moves to whole pages then.
  uint8_t* row(uint32_t page, uint32_t rowIndex) {
    assert(page < pageSlotCount_ && rowIndex < 256);
    return &stateByte(page << ContextPageShift | rowIndex << ContextRowShift);
  }

  // The state byte of a context; `key` must be masked with contextKeyMask of this plane. Valid
  // like row().
  uint8_t& stateByte(ContextKey key) {
    if (inWholePages_) [[unlikely]]
      return wholePage(key >> ContextPageShift)[key & ContextOffsetMask];
    return findRow(key >> ContextRowShift)[key & ContextColumnMask];
  }

  // Pages with at least one state byte in use so far, page 0 included.
  uint32_t pageCount() const { return pageCount_; }

  // Rows created so far (before a move to whole pages).
  uint32_t rowCount() const { return rowCount_; }

  // Whether the state bytes are kept in whole pages.
  bool inWholePages() const { return inWholePages_; }

 private:
  struct Slot {
    uint32_t tag = 0;  // page << 8 | row, plus 1; 0 while the slot is empty
    uint8_t* row = nullptr;
  };
  using Page = std::array<uint8_t, PageSize>;

  static constexpr uint32_t MinSlotCount = 1u << 12;
  static constexpr uint32_t RowsPerChunk = 1024;

  uint8_t* findRow(uint32_t rowKey) {
    for (uint32_t s = slotOf(rowKey);; s = (s + 1) & slotMask_) {
      const Slot& slot = slots_[s];
      if (slot.tag == rowKey + 1) return slot.row;
      if (slot.tag == 0) [[unlikely]]
        return createRow(rowKey);
    }
  }

  // Fibonacci hashing: the top bits of the product mix every bit of the key.
  uint32_t slotOf(uint32_t rowKey) const { return (rowKey * 0x9E3779B1u) >> slotShift_; }

  void notePage(uint32_t page) {
    uint64_t& seen = seenPages_[page >> 6];
    const uint64_t bit = uint64_t{1} << (page & 63);
    if ((seen & bit) == 0) {
      seen |= bit;
      ++pageCount_;
    }
  }

  [[gnu::noinline]] uint8_t* createRow(uint32_t rowKey) {
    notePage(rowKey >> 8);
    if (rowCount_ + 1 >= size_t{DenseRowsPerPage} * pageCount_ && rowCount_ >= MinSlotCount) {
      moveToWholePages();
      return wholePage(rowKey >> 8) + (rowKey & 0xFF) * RowSize;
    }
    // At most half the slots in use, so that a search ends after a few slots.
    if (2 * (size_t{rowCount_} + 1) > slots_.size()) resizeSlots(2 * slots_.size());
    if (chunks_.empty() || rowsInLastChunk_ == RowsPerChunk) {
      chunks_.push_back(std::make_unique<uint8_t[]>(size_t{RowsPerChunk} * RowSize));  // zero
      rowsInLastChunk_ = 0;
    }
    uint8_t* created = chunks_.back().get() + size_t{rowsInLastChunk_} * RowSize;
    ++rowsInLastChunk_;
    insert(slots_, rowKey, created);
    ++rowCount_;
    return created;
  }

  void insert(std::vector<Slot>& slots, uint32_t rowKey, uint8_t* created) const {
    uint32_t s = slotOf(rowKey);
    while (slots[s].tag != 0) s = (s + 1) & slotMask_;
    slots[s] = {rowKey + 1, created};
  }

  void resizeSlots(size_t count) {
    assert(count >= MinSlotCount && (count & (count - 1)) == 0 && count <= (size_t{1} << 31));
    std::vector<Slot> resized(count);  // may throw: the table is unchanged then
    slotMask_ = static_cast<uint32_t>(count - 1);
    slotShift_ = 32 - static_cast<uint32_t>(std::countr_zero(count));
    for (const Slot& slot : slots_) {
      if (slot.tag != 0) insert(resized, slot.tag - 1, slot.row);
    }
    slots_.swap(resized);
  }

  uint8_t* wholePage(uint32_t index) {
    assert(index < pageSlots_.size());
    uint8_t* found = pageSlots_[index];
    if (found == nullptr) [[unlikely]]
      found = createPage(index);
    return found;
  }

  [[gnu::noinline]] uint8_t* createPage(uint32_t index) {
    notePage(index);
    pages_.push_back(std::make_unique<Page>());  // value-initialised: all zero
    pageSlots_[index] = pages_.back()->data();
    return pageSlots_[index];
  }

  void moveToWholePages() {
    pageSlots_.assign(pageSlotCount_, nullptr);
    for (const Slot& slot : slots_) {
      if (slot.tag == 0) continue;
      const uint32_t rowKey = slot.tag - 1;
      std::memcpy(wholePage(rowKey >> 8) + (rowKey & 0xFF) * RowSize, slot.row, RowSize);
    }
    std::vector<Slot>().swap(slots_);
    std::vector<std::unique_ptr<uint8_t[]>>().swap(chunks_);
    inWholePages_ = true;
  }

  std::vector<Slot> slots_;
  uint32_t slotMask_ = 0;
  uint32_t slotShift_ = 32;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  uint32_t rowsInLastChunk_ = 0;
  uint32_t pageSlotCount_;
  bool inWholePages_ = false;
  std::vector<uint8_t*> pageSlots_;  // empty until the move to whole pages
  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<uint64_t> seenPages_;  // one bit per page index
  uint32_t pageCount_ = 0;
  uint32_t rowCount_ = 0;
};

}  // namespace drel
