// Pixel counts: the start value, the increment and the halving at the sum limit.
#include "codec_text/bit_count_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drel {
namespace {

uint32_t zerosOf(const BitCountTable& table, uint32_t c) {
  return BitCountTable::pairZeros(table.pairs[c]);
}
uint32_t onesOf(const BitCountTable& table, uint32_t c) {
  return BitCountTable::pairOnes(table.pairs[c]);
}
// The update the pixel loop makes after coding `bit` in context c.
void step(BitCountTable& table, uint32_t c, uint32_t bit) {
  table.pairs[c] = BitCountTable::updatedPair(table.pairs[c], bit);
}

TEST(BitCountTable, EveryContextStartsAtEightEight) {
  const BitCountTable table;
  for (uint32_t c = 0; c < BitCountTable::ContextCount; ++c) {
    // ASSERT stops at the first wrong context, so a bad start value gives one failure rather than
    // one for each context.
    ASSERT_EQ(zerosOf(table, c), 8u) << "context " << c;
    ASSERT_EQ(onesOf(table, c), 8u) << "context " << c;
  }
}

TEST(BitCountTable, AllZeroContextHalvesAtPixel94ThenEvery47) {
  BitCountTable table;
  constexpr uint32_t c = 0x1234;
  std::vector<uint32_t> halvedAt;
  std::vector<uint32_t> onesAfterHalving;
  // The seventh halving falls at 94 + 6 * 47 = 376 and the next would come at 423, so 400 pixels
  // give exactly seven.
  for (uint32_t pixel = 1; pixel <= 400; ++pixel) {
    const uint32_t before = zerosOf(table, c);
    step(table, c, 0);
    // Without a halving the zeros grow by 64, so a drop marks one: at pixel 94, 5960 becomes 6024
    // and then 3012.
    if (zerosOf(table, c) < before) {
      halvedAt.push_back(pixel);
      onesAfterHalving.push_back(onesOf(table, c));
    }
    if (pixel == 93) {
      EXPECT_EQ(zerosOf(table, c), 8u + 64u * 93u);
      EXPECT_EQ(onesOf(table, c), 8u);
    }
    if (pixel == 94) {
      EXPECT_EQ(zerosOf(table, c), 3012u);  // 6024 halved
      EXPECT_EQ(onesOf(table, c), 4u);
    }
  }
  EXPECT_EQ(halvedAt, (std::vector<uint32_t>{94, 141, 188, 235, 282, 329, 376}));
  // Halving rounds up, (1 + 1) / 2 = 1, so the count of the colour not seen goes 8, 4, 2, 1 and
  // never reaches 0.
  EXPECT_EQ(onesAfterHalving, (std::vector<uint32_t>{4, 2, 1, 1, 1, 1, 1}));
  // Neighbouring contexts are untouched.
  EXPECT_EQ(zerosOf(table, c + 1), 8u);
  EXPECT_EQ(onesOf(table, c - 1), 8u);
}

TEST(BitCountTable, HalvingTestUsesTheSumAfterTheIncrement) {
  struct Case {
    std::string name;
    uint32_t zeros, ones, bit;
    uint32_t zerosAfter, onesAfter;
  };
  // Counts halve once their sum, with the 64 added, reaches 6000: 5936 + 64 does, 5935 + 64 = 5999
  // does not. In HalvingRoundsUp, 2969 + 64 = 3033 becomes 1517 and 2967 becomes 1484.
  const std::vector<Case> cases = {
      {"Sum5936Halves", 2968, 2968, 1, 1484, 1516},
      {"Sum5935Keeps", 2967, 2968, 1, 2967, 3032},
      {"Sum5936HalvesOnZero", 5000, 936, 0, 2532, 468},
      {"HalvingRoundsUp", 2969, 2967, 0, 1517, 1484},
      {"CountOneStaysOne", 5935, 1, 0, 3000, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BitCountTable table;
    table.pairs[7] = BitCountTable::pairOf(k.zeros, k.ones);
    step(table, 7, k.bit);
    EXPECT_EQ(zerosOf(table, 7), k.zerosAfter);
    EXPECT_EQ(onesOf(table, 7), k.onesAfter);
    // A run holds the counts apart, its colour's first, and must update them alike.
    uint32_t counted = k.bit != 0 ? k.ones : k.zeros;
    uint32_t other = k.bit != 0 ? k.zeros : k.ones;
    BitCountTable::updateRunCounts(counted, other);
    // The run counts are ordered by colour, so they are mapped back to zeros and ones before
    // comparing.
    EXPECT_EQ(k.bit != 0 ? other : counted, k.zerosAfter);
    EXPECT_EQ(k.bit != 0 ? counted : other, k.onesAfter);
  }
}

}  // namespace
}  // namespace drel
