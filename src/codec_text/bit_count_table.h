// Pixel counts of the text codec: for every 16-bit context, how often 0 and how often 1 followed
// it, as the two counts the range coder splits its interval by.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>

#include "codec_text/reciprocal_table.h"

namespace drel {

struct BitCountTable {
  static constexpr uint32_t ContextCount = 1u << 16;
  static constexpr uint32_t InitialCount = 8;
  // Added to the count of the value just coded.
  static constexpr uint32_t Increment = 64;
  // A context whose counts reach this sum after the increment has both halved, so the total a
  // pixel is coded with stays at most HalvingSum - 1 and recent pixels weigh more.
  static constexpr uint32_t HalvingSum = 6000;
  static_assert(HalvingSum <= ReciprocalLimit, "pixel totals must have a reciprocal");

  // Both counts of a context in one word, zeros in the low half and ones in the high half: a
  // pixel reads and writes its context once, and the 65536 contexts a 16-bit context can
  // address take 256 KiB. Owned while a plane is coded and freed on every way out.
  std::unique_ptr<uint32_t[]> pairs = filledPairs();

  // The word of the counts `zeros` and `ones`.
  static constexpr uint32_t pairOf(uint32_t zeros, uint32_t ones) {
    assert(zeros < HalvingSum && ones < HalvingSum);
    return zeros | ones << 16;
  }

  static constexpr uint32_t pairZeros(uint32_t pair) { return pair & 0xFFFF; }
  static constexpr uint32_t pairOnes(uint32_t pair) { return pair >> 16; }

  // The update after `bit` (0 or 1) was coded with the counts `pair` from before it.
  static constexpr uint32_t updatedPair(uint32_t pair, uint32_t bit) {
    assert(bit <= 1);
    // The sum from before the step, which the coding step has computed already.
    const uint32_t total = pairZeros(pair) + pairOnes(pair);
    pair += Increment << (16 * bit);
    if (total + Increment >= HalvingSum) {
      // Both halves at once, rounded up so no count ever reaches 0: each half is below 6064,
      // so adding 1 carries into nothing, and the mask drops the bit the shift moves from the
      // high half into the low one.
      pair = (pair + 0x00010001) >> 1 & 0x7FFF7FFF;
    }
    return pair;
  }

  // The same update on one context's counts held apart, as a run of one colour in one context
  // keeps them: `counted` of the colour just coded, `other` of the other one.
  static constexpr void updateRunCounts(uint32_t& counted, uint32_t& other) {
    const uint32_t total = counted + other;
    counted += Increment;
    if (total + Increment >= HalvingSum) {
      counted = (counted + 1) / 2;
      other = (other + 1) / 2;
    }
  }

  static std::unique_ptr<uint32_t[]> filledPairs() {
    auto pairs = std::make_unique_for_overwrite<uint32_t[]>(ContextCount);
    std::fill_n(pairs.get(), ContextCount, InitialCount | InitialCount << 16);
    return pairs;
  }
};

}  // namespace drel
