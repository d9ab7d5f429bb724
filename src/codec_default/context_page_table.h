// Context page table of the default codec: the state bytes of all pixel contexts, made as the
// contexts first occur.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec_default/context_layout.h"

namespace drel {

// The state bytes of all pixel contexts. The context space is 65536 pages of 256 rows of 16
// state bytes (byte 15 of a row unused), but a fax sheet uses some ten thousand rows of it,
// scattered over thousands of pages: storing whole 4 KiB pages would touch megabytes of fresh
// memory, and a memory fault costs more than coding a hundred pixels. So a row of 16 state bytes is
// created, all zero, when a context first needs it, in the slot of an open-addressing hash
// table on page << 8 | row, beside its tag: rows move when the table grows.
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
  // The address stays valid until a row is created (the table may grow and move every row), and
  // as long as the table once it keeps whole pages.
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
  using Page = std::array<uint8_t, PageSize>;

  static constexpr uint32_t MinSlotCount = 1u << 12;

  // A slot is 20 bytes: the tag in its first word, the row right after it. Both lie on one
  // cache line or two neighbouring ones, at addresses known from the slot alone, so the tag and
  // the state byte are read at once and the state byte's load waits for no other load.
  static constexpr size_t SlotSize = 20;
  static uint32_t tagOf(const uint8_t* slots, size_t s) {
    uint32_t tag;
    std::memcpy(&tag, slots + s * SlotSize, sizeof tag);
    return tag;
  }
  static void setTag(uint8_t* slots, size_t s, uint32_t tag) {
    std::memcpy(slots + s * SlotSize, &tag, sizeof tag);
  }
  static uint8_t* rowOf(uint8_t* slots, size_t s) { return slots + s * SlotSize + 4; }

  uint8_t* findRow(uint32_t rowKey) {
    uint8_t* slots = slots_.get();
    for (uint32_t s = slotOf(rowKey);; s = (s + 1) & slotMask_) {
      const uint32_t tag = tagOf(slots, s);
      if (tag == rowKey + 1) return rowOf(slots, s);
      if (tag == 0) [[unlikely]]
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
    if (2 * (size_t{rowCount_} + 1) > slotCount()) resizeSlots(2 * slotCount());
    ++rowCount_;
    return rowOf(slots_.get(), insert(slots_.get(), rowKey));  // a fresh row is all zero
  }

  size_t slotCount() const { return slotMask_ + size_t{1}; }

  // Takes an empty slot for rowKey and returns it.
  uint32_t insert(uint8_t* slots, uint32_t rowKey) const {
    uint32_t s = slotOf(rowKey);
    while (tagOf(slots, s) != 0) s = (s + 1) & slotMask_;
    setTag(slots, s, rowKey + 1);
    return s;
  }

  void resizeSlots(size_t count) {
    assert(count >= MinSlotCount && (count & (count - 1)) == 0 && count <= (size_t{1} << 31));
    auto slots = std::make_unique<uint8_t[]>(count * SlotSize);  // zero; may throw: unchanged
    const size_t oldCount = slots_ ? slotCount() : 0;
    slotMask_ = static_cast<uint32_t>(count - 1);
    slotShift_ = 32 - static_cast<uint32_t>(std::countr_zero(count));
    for (size_t s = 0; s < oldCount; ++s) {
      const uint32_t tag = tagOf(slots_.get(), s);
      if (tag == 0) continue;
      const uint32_t to = insert(slots.get(), tag - 1);
      std::memcpy(rowOf(slots.get(), to), rowOf(slots_.get(), s), RowSize);
    }
    slots_ = std::move(slots);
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
    for (size_t s = 0; s < slotCount(); ++s) {
      const uint32_t tag = tagOf(slots_.get(), s);
      if (tag == 0) continue;
      const uint32_t rowKey = tag - 1;
      std::memcpy(wholePage(rowKey >> 8) + (rowKey & 0xFF) * RowSize, rowOf(slots_.get(), s),
                  RowSize);
    }
    slots_.reset();
    inWholePages_ = true;
  }

  std::unique_ptr<uint8_t[]> slots_;  // SlotSize bytes per slot
  uint32_t slotMask_ = 0;
  uint32_t slotShift_ = 32;
  uint32_t pageSlotCount_;
  bool inWholePages_ = false;
  std::vector<uint8_t*> pageSlots_;  // empty until the move to whole pages
  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<uint64_t> seenPages_;  // one bit per page index
  uint32_t pageCount_ = 0;
  uint32_t rowCount_ = 0;
};

}  // namespace drel
