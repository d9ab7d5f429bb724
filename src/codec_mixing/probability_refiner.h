// The mixing codec's adaptive probability map: a prediction refined by what followed similar
// predictions in the same context. Integer arithmetic, as everything that decides a probability.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec_mixing/logistic.h"

namespace drel {

// Per context (below `Contexts`), 33 probabilities at the logits -2048, -1920, ..., 2048,
// interpolated at the input's logit. Entries are 16-bit probabilities; only the entry nearer the
// input learns.
template <uint32_t Contexts>
class ProbabilityRefiner {
 public:
  static constexpr uint32_t Points = 33;
  static constexpr uint32_t Rate = 7;

  // Every context starts as squash itself, which the first row holds; the rest are copies of it.
  ProbabilityRefiner() : table_(size_t{Contexts} * Points) {
    std::array<uint16_t, Points> start{};
    for (uint32_t j = 0; j < Points; ++j) {
      start[j] = static_cast<uint16_t>(squash((static_cast<int32_t>(j) - 16) * 128) * 16);
    }
    for (size_t c = 0; c < Contexts; ++c) {
      std::copy(start.begin(), start.end(), table_.begin() + static_cast<ptrdiff_t>(c * Points));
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
  std::vector<uint16_t> table_;
  size_t index_ = 0;
};

}  // namespace drel
