// The mixing codec's adaptive probability map: a prediction refined by what followed similar
// predictions in the same context. Integer arithmetic, as everything that decides a probability.
#pragma once

#include <algorithm>
#include <array>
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
// Every context starts as squash itself. The table holds each entry's difference from that start
// (modulo 2^16, so that every entry comes back exactly): a table of zeros is the start, so the
// table (4 MiB for 65536 contexts) is zero-filled PlaneMemory, and a small plane that meets few
// contexts touches few of its pages.
constexpr std::array<uint16_t, 33> makeRefinerStart() {
  std::array<uint16_t, 33> start{};
  for (uint32_t j = 0; j < 33; ++j) {
    start[j] = static_cast<uint16_t>(squash((static_cast<int32_t>(j) - 16) * 128) * 16);
  }
  return start;
}
inline constexpr std::array<uint16_t, 33> RefinerStart = makeRefinerStart();

// Per context (below `Contexts`), 33 probabilities at the logits -2048, -1920, ..., 2048,
// interpolated at the input's logit. Entries are 16-bit probabilities; only the entry nearer the
// input learns.
template <uint32_t Contexts>
class ProbabilityRefiner {
 public:
  static constexpr uint32_t Points = 33;
  static constexpr uint32_t Rate = 7;
  static constexpr size_t Size = size_t{Contexts} * Points;
  static_assert(Points == RefinerStart.size());

  // `largePages`: for a plane that will meet most contexts (see PlaneMemory).
  explicit ProbabilityRefiner(bool largePages)
      : memory_(Size * sizeof(uint16_t), largePages),
        table_(reinterpret_cast<uint16_t*>(memory_.data())) {}
  ProbabilityRefiner(const ProbabilityRefiner& other)
      : memory_(other.memory_),
        table_(reinterpret_cast<uint16_t*>(memory_.data())),
        index_(other.index_),
        point_(other.point_) {}
  ProbabilityRefiner& operator=(const ProbabilityRefiner&) = delete;

  // Probability (4096ths) for `logit` (within +-2047) in `context`.
  [[gnu::always_inline]] uint32_t refine(int32_t logit, uint32_t context) {
    assert(context < Contexts);
    const auto s = static_cast<uint32_t>(logit + 2048);  // 1..4095
    const uint32_t w = s & 127;
    const uint32_t lo = s >> 7;
    const size_t base = size_t{context} * Points + lo;
    point_ = lo + (w >> 6);
    index_ = base + (w >> 6);
    return (entry(base, lo) * (128 - w) + entry(base + 1, lo + 1) * w) >> 11;
  }

  // Starts fetching the entries of both contexts that differ from `context` in bit 0 only.
  [[gnu::always_inline]] void prefetch(uint32_t context) const {
    const uint16_t* first = &table_[size_t{context & ~1u} * Points];
    __builtin_prefetch(first);
    __builtin_prefetch(first + 32);
    __builtin_prefetch(first + 64);
  }

  [[gnu::always_inline]] void update(uint32_t bit) {
    const auto t = static_cast<int32_t>(entry(index_, point_));
    const int32_t target = bit != 0 ? 0xFFFF : 0;
    table_[index_] = static_cast<uint16_t>(static_cast<uint32_t>(t + ((target - t) >> Rate)) -
                                           RefinerStart[point_]);
  }

 private:
  // The entry at table index k, the point j of its context.
  [[gnu::always_inline]] uint32_t entry(size_t k, uint32_t j) const {
    return (uint32_t{table_[k]} + RefinerStart[j]) & 0xFFFF;
  }

  PlaneMemory memory_;
  uint16_t* table_;
  size_t index_ = 0;
  uint32_t point_ = 0;
};

}  // namespace drel
