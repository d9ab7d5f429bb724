// Adaptive parts of the mixing codec: context slots and their tables, the logistic mixer, the
// adaptive probability maps and the plain bit models. Integer arithmetic throughout, so that
// every build and CPU makes the same predictions from the same history.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec_mixing/logistic.h"
#include "codec_mixing/table_memory.h"

namespace drel {

// A context slot is 32 bits: the chance of a 1 in 65536ths, less one half (bits 0-15, so that
// a slot of zeros is a fresh one), how often the context was seen (bits 16-23, up to
// SlotCountLimit) and, in hashed tables, a check byte (24-31) that tells the slot's owner apart
// from other contexts hashed to the same place.
inline constexpr uint32_t FreshSlot = 0;  // p = 1/2, never seen, check 0
inline constexpr uint32_t SlotCountLimit = 255;

// A slot seen n times moves its probability by 1 / (n + 1.3) of the way to the decision: the
// average of what it has seen, then (from SlotCountLimit on) a slow moving average.
// SlotRate[n] = 655360 div (10n + 13), the fraction in 65536ths (1.3 measured best: 1.1 and
// 1.5 cost 0.3 % and 0.1 %).
constexpr std::array<uint32_t, 256> makeSlotRates() {
  std::array<uint32_t, 256> rates{};
  for (uint32_t n = 0; n < 256; ++n) rates[n] = 655360 / (10 * n + 13);
  return rates;
}
inline constexpr std::array<uint32_t, 256> SlotRate = makeSlotRates();

constexpr uint32_t slotProbability(uint32_t slot) {  // 4096ths
  return ((slot ^ 0x8000) & 0xFFFF) >> 4;
}
constexpr uint32_t slotCount(uint32_t slot) { return (slot >> 16) & 0xFF; }

constexpr uint32_t updatedSlot(uint32_t slot, uint32_t bit) {
  // Worked on p - 1/2, which is what the low 16 bits hold as a signed number: the same steps as
  // on p, without converting back and forth.
  const int32_t s = static_cast<int16_t>(slot & 0xFFFF);
  const uint32_t n = slotCount(slot);
  const int32_t target = bit != 0 ? 0x7FFF : -0x8000;
  // Stays within [-0x8000, 0x7FFF]: the step is a fraction below 1 of the distance, rounded down.
  const int32_t q = s + static_cast<int32_t>((int64_t{target - s} * SlotRate[n]) >> 16);
  const uint32_t count = n + (n < SlotCountLimit ? 1 : 0);
  return (slot & 0xFF000000) | count << 16 | (static_cast<uint32_t>(q) & 0xFFFF);
}

// A slot as a model sees it: where it lives and what it holds (a fresh value when the slot
// belongs to another context); the update stores the new value back.
struct SlotRef {
  uint32_t* slot;
  uint32_t value;
};

// A pair of neighbouring slots in a hashed table and the check byte of their contexts.
struct SlotPair {
  uint32_t* pair;
  uint32_t check;
};

// 2^bits slots in pairs. A context's west pixel picks the slot within a pair; the pair and the
// check byte come from a hash of the other pixels, which are known one pixel early,
// so that the pair can be fetched from memory while the pixel before is coded. A slot whose
// check byte differs belongs to another context: the new context takes it over, fresh.
class HashedSlotTable {
 public:
  explicit HashedSlotTable(uint32_t bits)
      : memory_(sizeof(uint32_t) << bits),
        slots_(reinterpret_cast<uint32_t*>(memory_.data())),
        shift_(64 - (bits - 1)) {}

  // The pair of the contexts whose pixels other than the west one hash to `h`; starts fetching
  // it.
  [[gnu::always_inline]] SlotPair locate(uint64_t h) {
    uint32_t* pair = &slots_[(h >> shift_) << 1];
    __builtin_prefetch(pair);
    return {pair, static_cast<uint32_t>(h >> (shift_ - 8)) & 0xFF};
  }

 private:
  TableMemory memory_;
  uint32_t* slots_;
  uint32_t shift_;
};

[[gnu::always_inline]] inline SlotRef selectSlot(SlotPair pair, uint32_t west) {
  uint32_t* slot = pair.pair + west;
  const uint32_t value = *slot;
  return {slot, value >> 24 == pair.check ? value : (pair.check << 24 | FreshSlot)};
}

// Logistic mixers: three at once, each the logit of a weighted sum of the same inputs' logits,
// with one weight set per value of its own small context; their logits are averaged. One loop
// serves all three, so that each input is read once. Weights have 16 fractional bits.
template <uint32_t Inputs>
class MixerTriple {
 public:
  // 0.15: with 13 inputs, a start not far from their average (measured: 0.25 costs 0.24 %
  // more, 0.09 0.09 % more).
  static constexpr int32_t InitialWeight = 10000;
  // Learning rate in 1024ths of (error in probability) x (input logit).
  static constexpr int32_t LearningRate = 14;
  static constexpr int32_t SkipBelow = 48;

  MixerTriple(uint32_t setsA, uint32_t setsB, uint32_t setsC)
      : a_(size_t{setsA} * Inputs, InitialWeight),
        b_(size_t{setsB} * Inputs, InitialWeight),
        c_(size_t{setsC} * Inputs, InitialWeight) {}

  // Returns the average of the three mixers' logits for the inputs (each within +-2047), mixer
  // A with weight set `a`, B with `b`, C with `c`. The average rounds towards 0.
  [[gnu::always_inline]] int32_t mix(const int32_t* __restrict inputs, uint32_t a, uint32_t b,
                                     uint32_t c) {
    wa_ = &a_[size_t{a} * Inputs];
    wb_ = &b_[size_t{b} * Inputs];
    wc_ = &c_[size_t{c} * Inputs];
    const int32_t* __restrict wa = wa_;
    const int32_t* __restrict wb = wb_;
    const int32_t* __restrict wc = wc_;
    int64_t sa = 0;
    int64_t sb = 0;
    int64_t sc = 0;
    for (uint32_t k = 0; k < Inputs; ++k) {
      const int64_t x = inputs[k];
      sa += x * wa[k];
      sb += x * wb[k];
      sc += x * wc[k];
    }
    la_ = clampLogit(sa >> 16);
    lb_ = clampLogit(sb >> 16);
    lc_ = clampLogit(sc >> 16);
    return (la_ + lb_ + lc_) / 3;
  }

  // Moves each mixer's selected weights along the gradient of its own coding cost of `bit`.
  [[gnu::always_inline]] void train(const int32_t* __restrict inputs, uint32_t bit) {
    const int32_t target = static_cast<int32_t>(bit) << 12;
    // Where the averaged prediction was already within SkipBelow 4096ths of the pixel, the
    // weights stay: fewer steps, and measured a little smaller too (48: -0.03 %; 128: +0.14 %).
    const int32_t miss = target - squash((la_ + lb_ + lc_) / 3);
    if (miss < SkipBelow && miss > -SkipBelow) return;
    const int32_t ea = (target - squash(la_)) * LearningRate;
    const int32_t eb = (target - squash(lb_)) * LearningRate;
    const int32_t ec = (target - squash(lc_)) * LearningRate;
    int32_t* __restrict wa = wa_;
    int32_t* __restrict wb = wb_;
    int32_t* __restrict wc = wc_;
    // A step moves a weight by at most 2047 * 4095 * 14 / 2^14 < 7200 (0.11): no weight of a
    // real plane comes near 2^31. Damaged payloads may drive weights anywhere; the sums wrap
    // (defined for unsigned numbers) and the logits are clamped, so decoding stays defined.
    for (uint32_t k = 0; k < Inputs; ++k) {
      const int32_t x = inputs[k];
      wa[k] = step(wa[k], x, ea);
      wb[k] = step(wb[k], x, eb);
      wc[k] = step(wc[k], x, ec);
    }
  }

 private:
  static int32_t clampLogit(int64_t logit) {
    return static_cast<int32_t>(std::clamp<int64_t>(logit, -MaxLogit, MaxLogit));
  }
  static int32_t step(int32_t w, int32_t x, int32_t error) {
    const auto delta = static_cast<uint32_t>((x * error + (1 << 13)) >> 14);
    return static_cast<int32_t>(static_cast<uint32_t>(w) + delta);
  }

  std::vector<int32_t> a_;
  std::vector<int32_t> b_;
  std::vector<int32_t> c_;
  int32_t* wa_ = nullptr;
  int32_t* wb_ = nullptr;
  int32_t* wc_ = nullptr;
  int32_t la_ = 0;
  int32_t lb_ = 0;
  int32_t lc_ = 0;
};

// Adaptive probability map: per context, 33 probabilities at the logits -2048, -1920, ..., 2048,
// interpolated at the input's logit; refines a prediction by what followed similar predictions
// in the same context. Entries are 16-bit probabilities; only the entry nearer the input learns.
class ProbabilityRefiner {
 public:
  static constexpr uint32_t Rate = 7;

  explicit ProbabilityRefiner(uint32_t contexts) : table_(size_t{contexts} * 33) {
    for (size_t c = 0; c < contexts; ++c) {
      for (int32_t j = 0; j < 33; ++j) {
        table_[c * 33 + static_cast<size_t>(j)] =
            static_cast<uint16_t>(squash((j - 16) * 128) * 16);
      }
    }
  }

  // Probability (4096ths) for `logit` (within +-2047) in `context`.
  [[gnu::always_inline]] uint32_t refine(int32_t logit, uint32_t context) {
    const auto s = static_cast<uint32_t>(logit + 2048);  // 1..4095
    const uint32_t w = s & 127;
    const size_t base = size_t{context} * 33 + (s >> 7);
    index_ = base + (w >> 6);
    return (table_[base] * (128 - w) + table_[base + 1] * w) >> 11;
  }

  // Starts fetching the entries of both contexts that differ from `context` in bit 0 only.
  [[gnu::always_inline]] void prefetch(uint32_t context) const {
    const uint16_t* first = &table_[size_t{context & ~1u} * 33];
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

// A single adaptive probability (65536ths), for the run lengths and the header bytes.
struct BitModel {
  static constexpr uint32_t Rate = 4;
  uint16_t p = 0x8000;

  // The coder's probability: 4096ths, kept within 16..4080 so that every decision costs at
  // least log2(256 / 255) bits (a run may stand for many pixels; see MixingCodec::planeBound).
  constexpr uint32_t probability() const { return std::clamp<uint32_t>(p >> 4, 16, 4080); }
  constexpr void update(uint32_t bit) {
    const int32_t target = bit != 0 ? 0xFFFF : 0;
    p = static_cast<uint16_t>(p + ((target - p) >> Rate));
  }
};

}  // namespace drel
