// Glyph model of the mixing codec (model 12): a match's offset carried down its column, so that
// the rows below a repeated glyph's first matched row follow the same copy.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec_mixing/context_slot.h"
#include "codec_mixing/match_model.h"
#include "common/plane_memory.h"

namespace drel {

class GlyphModel {
 public:
  // Per column (modulo Columns): the plane offset that predicted the pixel above, and how many
  // times in a row it has predicted right (counted to 255, classed up to HitLimit).
  static constexpr uint64_t Columns = uint64_t{1} << 16;
  static constexpr uint32_t HitLimit = 31;
  static constexpr uint32_t ConfidenceSlots = 2 * (HitLimit + 2);

  GlyphModel()
      : memory_(Columns * (sizeof(uint32_t) + sizeof(uint8_t))),
        offsets_(reinterpret_cast<uint32_t*>(memory_.data())),
        hits_(memory_.data() + Columns * sizeof(uint32_t)) {}
  GlyphModel(const GlyphModel& other)
      : confidence_(other.confidence_),
        memory_(other.memory_),
        offsets_(reinterpret_cast<uint32_t*>(memory_.data())),
        hits_(memory_.data() + Columns * sizeof(uint32_t)),
        column_(other.column_),
        offset_(other.offset_),
        expected_(other.expected_) {}
  GlyphModel& operator=(const GlyphModel&) = delete;

  // Forgets every column's offset, for a plane that cannot look back into the one before.
  void startPlane() { std::fill_n(memory_.data(), memory_.size(), uint8_t{0}); }

  // Starts fetching the plane byte the column's offset points at for the pixel at position i,
  // column `column`.
  [[gnu::always_inline]] void prefetchSource(const uint8_t* plane, uint64_t i,
                                             uint64_t column) const {
    const uint32_t o = offsets_[column & (Columns - 1)];
    if (o != 0 && o <= i) __builtin_prefetch(plane + (i - o));
  }

  // The confidence slot for the pixel at position i, column `column`, of a plane whose pixels
  // start at `pixelStart`: the pixel the column's offset points at, if it lies in the plane.
  [[gnu::always_inline]] SlotRef predict(const uint8_t* plane, uint64_t i, uint64_t column,
                                         uint64_t pixelStart) {
    column_ = column & (Columns - 1);
    offset_ = offsets_[column_];
    uint32_t slot = 0;
    if (offset_ != 0 && offset_ <= i - pixelStart) {
      expected_ = plane[i - offset_];
      slot = (std::min<uint32_t>(hits_[column_], HitLimit) + 1) << 1 | expected_;
    } else {
      offset_ = 0;
    }
    static_assert(((HitLimit + 1) << 1 | 1) < ConfidenceSlots);
    return confidence_.at(slot);
  }

  // Learns the pixel at position i, which was `bit`, after the match model learnt it. The column
  // keeps an offset that went on predicting right, else takes the match's when that one did.
  [[gnu::always_inline]] void update(uint32_t bit, uint64_t i, const MatchModel& match) {
    if (offset_ != 0 && expected_ == bit) {
      hits_[column_] = static_cast<uint8_t>(std::min<uint32_t>(hits_[column_] + 1, 255));
    } else if (match.predictedRight()) {
      offsets_[column_] = match.offset(i);
      hits_[column_] = 0;
    } else {
      hits_[column_] = static_cast<uint8_t>(hits_[column_] / 4);
    }
  }

 private:
  DirectSlotTable<ConfidenceSlots> confidence_;
  PlaneMemory memory_;  // zero-filled: the offsets, then the hits
  uint32_t* offsets_;   // 0: none
  uint8_t* hits_;
  uint64_t column_ = 0;
  uint32_t offset_ = 0;
  uint32_t expected_ = 0;
};

}  // namespace drel
