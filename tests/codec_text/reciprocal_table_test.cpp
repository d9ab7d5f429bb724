// Reciprocal table: the multiply-high division equals integer division for every total the
// pixel model can hand it and every 32-bit dividend.
#include "codec_text/reciprocal_table.h"

#include <gtest/gtest.h>

#include <random>

namespace drel {
namespace {

// For one divisor d the error of the product only grows with the dividend among dividends of
// one residue mod d, and the largest dividend of every residue lies in the top d values below
// 2^32; so checking those d dividends checks all 2^32. The low end and the coder's working
// range (at least 2^24) are checked as well, and random dividends across the whole range.
TEST(ReciprocalTable, DividesExactlyForEveryTotalAndDividend) {
  std::mt19937 rng(3);
  for (uint32_t d = 2; d < ReciprocalLimit; ++d) {
    const Reciprocal r = ReciprocalTable[d];
    const auto check = [&](uint32_t n) {
      if (r.divide(n) != n / d) {
        ADD_FAILURE() << n << " div " << d << ": " << r.divide(n) << ", want " << n / d;
        return false;
      }
      return true;
    };
    bool ok = true;
    for (uint64_t n = (uint64_t{1} << 32) - d; n < (uint64_t{1} << 32) && ok; ++n) {
      ok = check(static_cast<uint32_t>(n));
    }
    for (uint32_t n = 0; n < 2 * d + 2 && ok; ++n) ok = check(n);
    for (uint32_t n = (1u << 24) - d; n < (1u << 24) + d && ok; ++n) ok = check(n);
    for (int k = 0; k < 64 && ok; ++k) ok = check(static_cast<uint32_t>(rng()));
    if (!ok) return;
  }
}

// The table is data computed at compile time: spot values show it is the table meant.
TEST(ReciprocalTable, MultipliersAreTwoToThe64DividedPlusOne) {
  static_assert(ReciprocalTable[2].multiplier == 0x8000000000000001u);
  static_assert(ReciprocalTable[3].multiplier == 0x5555555555555556u);
  static_assert(ReciprocalTable[4096].multiplier == 0x0010000000000001u);
  static_assert(ReciprocalTable[5999].divide(0xFFFFFFFFu) == 0xFFFFFFFFu / 5999);
  EXPECT_EQ(ReciprocalTable[16].divide(0xFFFFFFFFu), 0x0FFFFFFFu);
}

}  // namespace
}  // namespace drel
