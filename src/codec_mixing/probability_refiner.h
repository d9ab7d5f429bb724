// The mixing codec's adaptive probability map: a prediction refined by what followed similar
// predictions in the same context. Integer arithmetic, as everything that decides a probability.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec_mixing/logistic.h"
#include "common/plane_memory.h"

namespace drel {

// Per context (below `Contexts`), 33 probabilities at the logits -2048, -1920, ..., 2048,
// interpolated at the input's logit. Entries are 16-bit probabilities; only the entry nearer the
// input learns.
template <uint32_t Contexts>
class ProbabilityRefiner {
 public:
  static constexpr uint32_t Points = 33;
  static constexpr uint32_t Rate = 7;
  static constexpr size_t Size = size_t{Contexts} * Points;
  static constexpr uint32_t CopiedContexts = Contexts < 64 ? Contexts : 64;
  static_assert(Contexts % CopiedContexts == 0);

  // Every context starts as squash itself: the first CopiedContexts contexts are written entry
  // by entry, and copied as one block over the rest. The table (4 MiB for 65536 contexts) is a
  // PlaneMemory for its large pages: filled in 4 KiB pages, it took a thousand page faults.
  ProbabilityRefiner()
      : memory_(Size * sizeof(uint16_t)), table_(reinterpret_cast<uint16_t*>(memory_.data())) {
    for (uint32_t j = 0; j < Points; ++j) {
      table_[j] = static_cast<uint16_t>(squash((static_cast<int32_t>(j) - 16) * 128) * 16);
    }
    constexpr size_t Block = size_t{CopiedContexts} * Points;
    for (size_t k = Points; k < Block; ++k) table_[k] = table_[k - Points];
    for (size_t k = Block; k < Size; k += Block) {
      std::memcpy(table_ + k, table_, Block * sizeof(uint16_t));
    }
  }

  // Probability (4096ths) for `logit` (within +-2047) in `context`.
  [[gnu::always_inline]] uint32_t refine(int32_t logit, uint32_t context) {
    assert(context < Contexts);
    const auto s = static_cast<uint32_t>(logit + 2048);  // 1..4095
    const uint32_t w = s & 127;
    const size_t base = size_t{context} * Points + (s >> 7);
    index_ = base + (w >> 6);
    return (table_[base] * (128 - w) + table_[base + 1] * w) >> 11;
  }

  // Starts fetching the entries of both contexts that differ from `context` in bit 0 only.
  [[gnu::always_inline]] void prefetch(uint32_t context) const {
    const uint16_t* first = &table_[size_t{context & ~1u} * Points];
    __builtin_prefetch(first);
    __builtin_prefetch(first + 32);
    __builtin_prefetch(first + 64);
  }

  [[gnu::always_inline]] void update(uint32_t bit) {
    const int32_t t = table_[index_];
    const int32_t target = bit != 0 ? 0xFFFF : 0;
    table_[index_] = static_cast<uint16_t>(t + ((target - t) >> Rate));
  }

 private:
  PlaneMemory memory_;
  uint16_t* table_;
  size_t index_ = 0;
};

}  // namespace drel
