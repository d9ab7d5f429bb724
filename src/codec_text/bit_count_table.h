// Pixel counts of the text codec: for every 16-bit context, how often 0 and how often 1 followed
// it, as the two counts the range coder splits its interval by.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>

namespace drel {

struct BitCountTable {
  static constexpr uint32_t ContextCount = 1u << 16;
  static constexpr uint32_t InitialCount = 8;
  // Added to the count of the value just coded.
  static constexpr uint32_t Increment = 64;
  // A context whose counts reach this sum after the increment has both halved, so the total a
  // pixel is coded with stays at most HalvingSum - 1 and recent pixels weigh more.
  static constexpr uint32_t HalvingSum = 6000;

  // Owned for the whole run and freed on every way out of it. Only the 65536 entries a 16-bit
  // context can address are allocated.
  std::unique_ptr<uint32_t[]> count0 = filledCounts();
  std::unique_ptr<uint32_t[]> count1 = filledCounts();

  // The update after `bit` (0 or 1) was coded in context c with the counts from before it.
  void update(uint32_t c, uint32_t bit) {
    assert(c < ContextCount && bit <= 1);
    uint32_t zeros = count0[c];
    uint32_t ones = count1[c];
    (bit != 0 ? ones : zeros) += Increment;
    if (zeros + ones >= HalvingSum) {
      // Rounded up, so no count ever reaches 0.
      zeros = (zeros + 1) / 2;
      ones = (ones + 1) / 2;
    }
    count0[c] = zeros;
    count1[c] = ones;
  }

  static std::unique_ptr<uint32_t[]> filledCounts() {
    auto counts = std::make_unique_for_overwrite<uint32_t[]>(ContextCount);
    std::fill_n(counts.get(), ContextCount, InitialCount);
    return counts;
  }
};

}  // namespace drel
