// The mixing codec's logistic mixers: three weighted sums of the models' logits, each with a
// weight set chosen by a small context of its own, trained online. Integer arithmetic
// throughout, so that every build and CPU makes the same predictions from the same history.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec_mixing/logistic.h"

namespace drel {

// Three mixers at once, each the logit of a weighted sum of the same inputs' logits, with one
// weight set per value of its own context (below SetsA, SetsB, SetsC); their logits are
// averaged. One loop serves all three, so that each input is read once. Weights have 16
// fractional bits.
template <uint32_t Inputs, uint32_t SetsA, uint32_t SetsB, uint32_t SetsC>
class MixerTriple {
 public:
  // 0.15: with 14 inputs (13 models and the bias), a start not far from their average; it
  // measured better than 0.25 and 0.09.
  static constexpr int32_t InitialWeight = 10000;
  // Learning rate in 1024ths of (error in probability) x (input logit).
  static constexpr int32_t LearningRate = 14;
  // Where the averaged prediction was already within SkipBelow 4096ths of the pixel, the
  // weights stay: fewer steps, and no larger payloads.
  static constexpr int32_t SkipBelow = 48;

  MixerTriple()
      : a_(size_t{SetsA} * Inputs, InitialWeight),
        b_(size_t{SetsB} * Inputs, InitialWeight),
        c_(size_t{SetsC} * Inputs, InitialWeight) {}

  // Returns the average of the three mixers' logits for the inputs (each within +-2047), mixer
  // A with weight set `a`, B with `b`, C with `c`. The average rounds towards 0.
  [[gnu::always_inline]] int32_t mix(const int32_t* __restrict inputs, uint32_t a, uint32_t b,
                                     uint32_t c) {
    assert(a < SetsA && b < SetsB && c < SetsC);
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

}  // namespace drel
