// Header byte model of the text codec: adaptive counts over the 256 byte values, coded with the
// range coder. The same update runs in both directions, so encoder and decoder stay in step.
#pragma once

#include <array>
#include <cstdint>

#include "codec_text/range_coder.h"

namespace drel {

struct SymbolFrequencyTable {
  // Added to a byte's count after it is coded.
  static constexpr uint32_t Increment = 16;
  // The total stays below this (the range coder's limit); reaching it halves every count.
  static constexpr uint32_t TotalLimit = 1u << 16;

  // Always the exact sum of `counts`; every count is at least 1, so a byte value never seen
  // still has room in the interval.
  uint32_t total = 256;
  std::array<uint32_t, 256> counts = initialCounts();

  void encodeByte(RangeEncoder& encoder, uint8_t b) {
    encoder.encode(cumulativeCount(b), counts[b], total);
    adapt(b);
  }

  // A damaged payload can give a value of `total` or more, which no symbol owns: the search
  // then ends at symbol 255, whose cumulative count is total - counts[255].
  uint8_t decodeByte(RangeDecoder& decoder) {
    const uint32_t value = decoder.scale(total);
    uint32_t s = 0;
    uint32_t cumulative = 0;
    for (; s < 255 && cumulative + counts[s] <= value; ++s) cumulative += counts[s];
    decoder.update(cumulative, counts[s]);
    const uint8_t b = static_cast<uint8_t>(s);
    adapt(b);
    return b;
  }

  // The update after byte b was coded with the counts from before it.
  void adapt(uint8_t b) {
    counts[b] += Increment;
    if (total + Increment < TotalLimit) {
      total += Increment;
      return;
    }
    // Halving rounded up keeps every count at 1 or more.
    total = 0;
    for (uint32_t& count : counts) {
      count = (count + 1) / 2;
      total += count;
    }
  }

  uint32_t cumulativeCount(uint8_t b) const {
    uint32_t sum = 0;
    for (uint32_t s = 0; s < b; ++s) sum += counts[s];
    return sum;
  }

  static constexpr std::array<uint32_t, 256> initialCounts() {
    std::array<uint32_t, 256> ones{};
    ones.fill(1);
    return ones;
  }
};

}  // namespace drel
