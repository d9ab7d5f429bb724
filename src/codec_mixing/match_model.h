// Match model of the mixing codec (model 11): the pixel that followed the same large
// neighbourhood last time, followed on to the right while it keeps predicting right, as a
// repeated glyph repeats.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec_mixing/context_slot.h"
#include "codec_mixing/pixel_templates.h"
#include "common/plane_memory.h"

namespace drel {

class MatchModel {
 public:
  // The table (2^tableBits entries): per neighbourhood hash, in pairs told apart by the west
  // pixel, 1 + the position of the pixel that last followed it (0: none).
  // Confidence slots: per length class (0..LengthLimit, plus "no match") and expected pixel.
  static constexpr uint32_t LengthLimit = 31;
  static constexpr uint32_t ConfidenceSlots = 2 * (LengthLimit + 2);

  explicit MatchModel(uint32_t tableBits)
      : tableSize_(size_t{1} << tableBits),
        pairShift_(64 - (tableBits - 1)),
        memory_(sizeof(uint32_t) * tableSize_, tableBits >= 20),
        table_(reinterpret_cast<uint32_t*>(memory_.data())) {}
  // A copy between planes (the pointers into the table are set again before they are used).
  MatchModel(const MatchModel& other)
      : confidence_(other.confidence_),
        tableSize_(other.tableSize_),
        pairShift_(other.pairShift_),
        memory_(other.memory_),
        table_(reinterpret_cast<uint32_t*>(memory_.data())),
        source_(other.source_),
        length_(other.length_),
        expected_(other.expected_) {}
  MatchModel& operator=(const MatchModel&) = delete;

  // Forgets every position, for a plane that cannot look back into the one before.
  void startPlane() {
    std::fill_n(table_, tableSize_, 0u);
    source_ = 0;
    length_ = 0;
  }
  // Gives up the current match: the pixel just before was not coded by the pixel model.
  [[gnu::always_inline]] void restart() { length_ = 0; }

  // Finds the table pair of the next pixel's neighbourhood, given the hashes of the templates
  // that make it up.
  [[gnu::always_inline]] void prepare(uint64_t hNested36, uint64_t hWide, uint64_t hTall) {
    const uint64_t h =
        (hNested36 ^ std::rotl(hWide, 21) ^ std::rotl(hTall, 42)) * TemplateHashMultiplier;
    pending_ = &table_[(h >> pairShift_) << 1];
  }
  // Starts fetching the pair prepare() found.
  [[gnu::always_inline]] void prefetchPending() const { __builtin_prefetch(pending_); }
  // Moves on to the pixel prepare() was given.
  [[gnu::always_inline]] void next() { pair_ = pending_; }
  // The current pixel's table pair, where prepare() was not given it a pixel ahead.
  [[gnu::always_inline]] void locateNow(uint64_t hNested36, uint64_t hWide, uint64_t hTall) {
    const uint64_t h =
        (hNested36 ^ std::rotl(hWide, 21) ^ std::rotl(hTall, 42)) * TemplateHashMultiplier;
    pair_ = &table_[(h >> pairShift_) << 1];
  }

  // Starts fetching the plane byte the current match will likely predict the next pixel from.
  [[gnu::always_inline]] void prefetchSource(const uint8_t* plane) const {
    if (length_ != 0) __builtin_prefetch(plane + source_);
  }

  // The confidence slot for the pixel whose west neighbour is `west`: the next pixel of the
  // match while it lasts, else the pixel that followed this neighbourhood last time.
  [[gnu::always_inline]] SlotRef predict(const uint8_t* plane, uint32_t west) {
    entry_ = pair_ + west;
    if (length_ == 0) {
      source_ = *entry_;
    } else {
      ++source_;
    }
    uint32_t slot = 0;
    if (source_ != 0) {
      expected_ = plane[source_ - 1];
      slot = (std::min(length_, LengthLimit) + 1) << 1 | expected_;
    }
    static_assert(((LengthLimit + 1) << 1 | 1) < ConfidenceSlots);
    return confidence_.at(slot);
  }

  // Learns the pixel just predicted, which was `bit`.
  [[gnu::always_inline]] void update(uint32_t bit) {
    if (source_ != 0) length_ = bit == expected_ ? std::min(length_ + 1, 65535u) : 0;
  }
  // Records the pixel at position i as the one that followed its neighbourhood (after the
  // models that ask about the match have learnt the pixel).
  [[gnu::always_inline]] void remember(uint64_t i) { *entry_ = static_cast<uint32_t>(i + 1); }

  // Whether the match predicted the pixel just learnt right, and the distance back to its
  // source then.
  bool predictedRight() const { return source_ != 0 && length_ != 0; }
  uint32_t offset(uint64_t i) const { return static_cast<uint32_t>(i + 1 - source_); }

 private:
  DirectSlotTable<ConfidenceSlots> confidence_;
  size_t tableSize_;
  uint32_t pairShift_;  // the pair is the hash's top tableBits - 1 bits
  PlaneMemory memory_;  // zero-filled: no positions
  uint32_t* table_;
  uint32_t* pair_ = nullptr;
  uint32_t* pending_ = nullptr;
  uint32_t* entry_ = nullptr;
  uint32_t source_ = 0;  // 1 + the position predicting this pixel; 0: none
  uint32_t length_ = 0;  // pixels predicted right in a row by the current match
  uint32_t expected_ = 0;
};

}  // namespace drel
