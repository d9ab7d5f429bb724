// Context page table of the default codec: the state bytes of all pixel contexts, made as the
// contexts first occur.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "codec_default/context_layout.h"
#include "common/plane_memory.h"

namespace drel {

namespace context_detail {

// Whether every neighbour with a weight also sets a page or row bit that no other neighbour
// sets: then the page and the row fix every weighted neighbour, and with them the column.
constexpr bool columnFollowsPageAndRow() {
  for (const NeighbourRole& role : NeighbourRoles) {
    if (role.weight == 0) continue;
    const uint32_t bits = role.pageBits << 8 | role.rowBits;
    uint32_t shared = 0;
    for (const NeighbourRole& other : NeighbourRoles) {
      if (&other != &role) shared |= other.pageBits << 8 | other.rowBits;
    }
    if ((bits & ~shared) == 0) return false;
  }
  return true;
}

}  // namespace context_detail

// A pixel context's row key, page << 8 | row: the column follows from it, so a row of the
// context space holds one pixel context, and the table keeps one state byte per row.
static_assert(context_detail::columnFollowsPageAndRow());
using RowKey = uint32_t;

// The start-up zone's context of a predecessor 1 (page 0, row 1, column 0) is no pixel
// context: row 1's pixel context has column 4 (the left neighbour's weight).
inline constexpr ContextKey StartupOneKey = 1u << ContextRowShift;

// The state bytes of all pixel contexts. The context space is up to 65536 pages of 256 rows,
// each row one state byte (see RowKey); a fax sheet uses some ten thousand rows of it, scattered
// over thousands of pages.
//
// A plane of up to 2^23 bytes (a fax sheet, a 200-dpi A4 page) has at most FlatPageLimit pages,
// 4 MiB of state bytes: they are one flat array indexed by the row key, allocated once, up front,
// from zero pages that the kernel maps in 2 MiB blocks (two memory faults for a fax sheet, where
// 4 KiB pages took thousands at about 2.8 us each). A look-up is then one load, with no hash
// and no state to create: the pixel loop takes the array through flatStates().
//
// A larger plane's context space is 16 MiB, of which a sheet uses a few hundred KiB. There a
// row's state byte is created, zero, when its context first occurs, in the slot of an
// open-addressing hash table on its row key, beside its tag: 8 bytes a slot, so that the table
// stays within the fast caches; its slots come as zero pages too (calloc), and it grows by
// doubling. A plane whose contexts fill pages densely (noise, halftones) would make the hash
// slots cost more than whole pages: once the rows average DenseRowsPerPage per page in use, the
// table moves them, once and for all, into a flat array over the whole context space, taken
// as zero pages in 4 KiB pages that the kernel maps as they are first written, and goes on
// flat.
//
// The header model's 15 nodes are bytes of their own, coded before any pixel; node 0 shares
// its state with page 0's row 0 (column 0), which starts with what the header left there.
// Owns its array and slots; a failed allocation throws std::bad_alloc and releases everything
// made so far.
class ContextPageTable {
 public:
  static constexpr uint32_t PageSize = 256;
  static constexpr uint32_t FlatPageLimit = 1u << 14;
  static constexpr uint32_t DenseRowsPerPage = 16;
  static constexpr uint32_t HeaderNodeBytes = 15;

  // Whether a plane of `planeSize` bytes keeps its state bytes in one flat array.
  static constexpr bool flatFor(uint32_t planeSize) {
    return pageIndexMask(planeSize) < FlatPageLimit;
  }

  explicit ContextPageTable(uint32_t planeSize)
      : pageSlotCount_(pageIndexMask(planeSize) + 1), seenPages_(pageSlotCount_ / 64 + 1, 0) {
    if (flatFor(planeSize)) {
      allocateFlat(FlatMemory::MappedWhenLarge);
      return;
    }
    resizeSlots(MinSlotCount);
    notePage(0);
  }

  // The flat array of state bytes, indexed by row key; null while the table hashes its rows.
  // Valid as long as the table, and only after beginPixels().
  uint8_t* flatStates() { return flatStates_; }

  // The state byte of the pixel context in row `rowKey` (a context key >> ContextRowShift,
  // masked with contextKeyMask of this plane). The address stays valid as long as the table
  // once it is flat; while it hashes, until a row is created (the hash table may grow and move
  // every row, or go flat).
  [[gnu::always_inline]] uint8_t& rowState(RowKey rowKey) {
    if (flatStates_ != nullptr) return flatStates_[rowKey];
    return findRow(rowKey);
  }

  // The state byte of a pixel context or of the start-up zone's StartupOneKey; `key` must be
  // masked with contextKeyMask of this plane. Valid like rowState().
  uint8_t& stateByte(ContextKey key) {
    if (key == StartupOneKey) [[unlikely]]
      return startupOne_;
    return rowState(key >> ContextRowShift);
  }

  // The header model's nodes, node 0 first. Only before beginPixels().
  uint8_t* headerNodes() {
    assert(!pixelsBegun_);
    return headerNodes_.data();
  }

  // Ends the header: page 0's row 0 starts with what the header left in node 0. Call once,
  // after the header bytes and before the first pixel.
  void beginPixels() {
    assert(!pixelsBegun_);
    pixelsBegun_ = true;
    if (flatStates_ != nullptr) flatStates_[0] = headerNodes_[0];
  }

  // Pages with at least one state byte in use so far, page 0 included (counted while the table
  // hashes).
  uint32_t pageCount() const { return pageCount_; }

  // Rows created so far (while the table hashes).
  uint32_t rowCount() const { return rowCount_; }

  // Whether the state bytes are kept in whole pages: the flat array, from the start or since
  // the move.
  bool inWholePages() const { return flatStates_ != nullptr; }

 private:
  struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
  };

  // The tag (row key + 1, 0 for an empty slot) and the state byte apart, so that storing the
  // state never holds up the next look-up's tag load.
  struct Slot {
    uint32_t tag;
    uint8_t state;
  };
  static_assert(sizeof(Slot) == 8);

  static constexpr uint32_t MinSlotCount = 1u << 12;
  static constexpr size_t MappedFlatBytes = size_t{1} << 21;

  [[gnu::always_inline]] uint8_t& findRow(RowKey rowKey) {
    Slot* slots = slots_.get();
    for (uint32_t s = slotOf(rowKey);; s = (s + 1) & slotMask_) {
      const uint32_t tag = slots[s].tag;
      if (tag == rowKey + 1) return slots[s].state;
      if (tag == 0) [[unlikely]]
        return createRow(rowKey);
    }
  }

  // Fibonacci hashing: the top bits of the product mix every bit of the key.
  uint32_t slotOf(RowKey rowKey) const { return (rowKey * 0x9E3779B1u) >> slotShift_; }

  void notePage(uint32_t page) {
    uint64_t& seen = seenPages_[page >> 6];
    const uint64_t bit = uint64_t{1} << (page & 63);
    if ((seen & bit) == 0) {
      seen |= bit;
      ++pageCount_;
    }
  }

  // A row's first state: 0, but node 0's for page 0's row 0.
  uint8_t initialState(RowKey rowKey) const { return rowKey == 0 ? headerNodes_[0] : 0; }

  [[gnu::noinline]] uint8_t& createRow(RowKey rowKey) {
    notePage(rowKey >> 8);
    if (rowCount_ + 1 >= size_t{DenseRowsPerPage} * pageCount_ && rowCount_ >= MinSlotCount) {
      moveToWholePages();
      return flatStates_[rowKey];
    }
    // At most half the slots in use, so that a search ends after a few slots.
    if (2 * (size_t{rowCount_} + 1) > slotCount()) resizeSlots(2 * slotCount());
    ++rowCount_;
    Slot& slot = slots_[insert(slots_.get(), rowKey)];
    slot.state = initialState(rowKey);
    return slot.state;
  }

  size_t slotCount() const { return slotMask_ + size_t{1}; }

  // Takes an empty slot for rowKey and returns it.
  uint32_t insert(Slot* slots, RowKey rowKey) const {
    uint32_t s = slotOf(rowKey);
    while (slots[s].tag != 0) s = (s + 1) & slotMask_;
    slots[s].tag = rowKey + 1;
    return s;
  }

  void resizeSlots(size_t count) {
    assert(count >= MinSlotCount && (count & (count - 1)) == 0 && count <= (size_t{1} << 31));
    // Zero; may throw: unchanged.
    std::unique_ptr<Slot[], FreeMemory> slots(static_cast<Slot*>(std::calloc(count, sizeof(Slot))));
    if (slots == nullptr) throw std::bad_alloc();
    const size_t oldCount = slots_ ? slotCount() : 0;
    slotMask_ = static_cast<uint32_t>(count - 1);
    slotShift_ = 32 - static_cast<uint32_t>(std::countr_zero(count));
    for (size_t s = 0; s < oldCount; ++s) {
      const uint32_t tag = slots_[s].tag;
      if (tag != 0) slots[insert(slots.get(), tag - 1)].state = slots_[s].state;
    }
    slots_ = std::move(slots);
  }

  // The flat array, zero. Mapped in 2 MiB blocks (MappedFlatBytes, where a fax sheet's
  // thousands of scattered pages would otherwise cost a memory fault each) or from calloc, whose
  // large blocks the kernel maps 4 KiB at a time as they are first written (a smaller plane's
  // array, and the whole context space after a move, of which only the pages in use count).
  enum class FlatMemory { MappedWhenLarge, Allocated };
  uint8_t* allocateFlat(FlatMemory memory) {
    const size_t bytes = size_t{pageSlotCount_} * PageSize;
    if (memory == FlatMemory::MappedWhenLarge && bytes >= MappedFlatBytes) {
      mapped_.emplace(bytes);
      flatStates_ = mapped_->data();
    } else {
      allocated_.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
      if (allocated_ == nullptr) throw std::bad_alloc();
      flatStates_ = allocated_.get();
    }
    return flatStates_;
  }

  void moveToWholePages() {
    uint8_t* flat = allocateFlat(FlatMemory::Allocated);
    flat[0] = initialState(0);  // until row 0 turns up among the slots
    for (size_t s = 0; s < slotCount(); ++s) {
      const uint32_t tag = slots_[s].tag;
      if (tag != 0) flat[tag - 1] = slots_[s].state;
    }
    slots_.reset();
  }

  std::optional<PlaneMemory> mapped_;  // the flat array, one of these two
  std::unique_ptr<uint8_t[], FreeMemory> allocated_;
  uint8_t* flatStates_ = nullptr;
  bool pixelsBegun_ = false;
  std::unique_ptr<Slot[], FreeMemory> slots_;
  uint32_t slotMask_ = 0;
  uint32_t slotShift_ = 32;
  uint32_t pageSlotCount_;
  std::vector<uint64_t> seenPages_;  // one bit per page index
  uint32_t pageCount_ = 0;
  uint32_t rowCount_ = 0;
  std::array<uint8_t, HeaderNodeBytes> headerNodes_{};
  uint8_t startupOne_ = 0;
};

}  // namespace drel
