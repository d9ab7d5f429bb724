// The shape layer's parts against plain models of them: the recency list against a list moved
// to the front by hand (through the renumbering of its times), the known pixels' searches
// against a scan, and the encoder's decision costs against log2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codec_mixing/known_pixels.h"
#include "codec_mixing/recency_list.h"
#include "codec_mixing/shape_layer.h"

namespace drel {
namespace {

// Random additions and moves to the front, many more than the list's first room for times, so
// that the times are renumbered again and again: every rank and every shape's rank agree with a
// plain list after each step.
TEST(RecencyListTest, RanksFollowAPlainListThroughEveryRenumbering) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    RecencyList list;
    std::vector<uint32_t> plain;  // the front first
    for (int step = 0; step < 3000; ++step) {
      if (plain.empty() || rng() % 10 == 0) {
        const auto count = static_cast<uint32_t>(rng() % 4);
        const auto first = static_cast<uint32_t>(plain.size());
        list.addToFront(count);
        std::vector<uint32_t> added;
        for (uint32_t k = 0; k < count; ++k) added.push_back(first + k);
        plain.insert(plain.begin(), added.begin(), added.end());
      } else {
        // Mostly shapes near the front, as text places them, sometimes any.
        const uint64_t rank =
            rng() % 3 != 0 ? rng() % std::min<size_t>(plain.size(), 5) : rng() % plain.size();
        const uint32_t shape = plain[rank];
        ASSERT_EQ(list.at(rank), shape) << "step " << step;
        ASSERT_EQ(list.rankOf(shape), rank) << "step " << step;
        list.moveToFront(shape);
        plain.erase(plain.begin() + static_cast<ptrdiff_t>(rank));
        plain.insert(plain.begin(), shape);
      }
      ASSERT_EQ(list.size(), plain.size());
    }
    for (uint64_t r = 0; r < plain.size(); ++r) {
      EXPECT_EQ(list.at(r), plain[r]);
      EXPECT_EQ(list.rankOf(plain[r]), r);
    }
  }
}

// The next known and not-known pixel from any start to any limit, across word boundaries, in a
// plane with a partial last row: as a scan finds them; outside pixels have no index.
TEST(KnownPixelsTest, SearchesFindWhatAScanFinds) {
  const uint64_t width = 37;
  const uint64_t pixels = width * 9 + 11;
  KnownPixels known(pixels, width);
  std::vector<bool> plain(pixels, false);
  std::mt19937 rng(5);
  for (int k = 0; k < 60; ++k) {
    const auto row = static_cast<int64_t>(rng() % 12) - 1;
    const auto column = static_cast<int64_t>(rng() % (width + 2)) - 1;
    const uint64_t index = known.indexOf(row, column);
    const bool inside = row >= 0 && column >= 0 && column < static_cast<int64_t>(width) &&
                        static_cast<uint64_t>(row) * width + static_cast<uint64_t>(column) < pixels;
    ASSERT_EQ(index != KnownPixels::Outside, inside) << row << "," << column;
    if (!inside) continue;
    EXPECT_EQ(known.insert(index), !plain[index]);
    plain[index] = true;
  }
  EXPECT_EQ(known.size(), static_cast<uint64_t>(std::count(plain.begin(), plain.end(), true)));
  for (uint64_t from = 0; from <= pixels; from += 3) {
    for (const uint64_t limit :
         {from, std::min(pixels, from + 5), std::min(pixels, from + 70), pixels}) {
      for (const bool want : {true, false}) {
        uint64_t expected = from;
        while (expected < limit && plain[expected] != want) ++expected;
        EXPECT_EQ(known.next(from, limit, want), expected)
            << "from " << from << " to " << limit << " want " << want;
      }
    }
  }
}

// A mask of a large plane (its bits in a mapping of their own) given up row by row behind a
// walk: every row not yet given up still reads as a plain scan of what was inserted.
TEST(KnownPixelsTest, RowsAfterTheForgottenOnesStayIntact) {
  const uint64_t width = 4099;
  const uint64_t rows = 2100;  // a mask of about 1 MiB, mapped
  const uint64_t pixels = width * rows;
  KnownPixels known(pixels, width);
  std::vector<bool> plain(pixels, false);
  std::mt19937 rng(11);
  for (int k = 0; k < 20000; ++k) {
    const auto row = static_cast<int64_t>(rng() % rows);
    const auto from = static_cast<int64_t>(rng() % width);
    const int64_t to = from + static_cast<int64_t>(rng() % 300);
    known.insertRowSpan(row, from, to, [](uint64_t, uint64_t) {});
    for (int64_t c = from; c < std::min<int64_t>(to, width); ++c) {
      plain[static_cast<uint64_t>(row) * width + static_cast<uint64_t>(c)] = true;
    }
  }
  for (uint64_t row = 0; row < rows; ++row) {
    const uint64_t start = row * width;
    for (uint64_t c = start; c < start + width;) {
      const bool want = !plain[c];
      uint64_t expected = c;
      while (expected < start + width && plain[expected] != want) ++expected;
      ASSERT_EQ(known.next(c, start + width, want), expected) << "row " << row << " at " << c;
      c = expected;
    }
    known.forgetBefore(start + width);
  }
}

// The costs the encoder weighs its choices by: -log2(p / 4096) in 1/256 bits, within a 256th of
// a bit, falling as p rises; a number's cost is the sum of its decisions'.
TEST(DecisionCostTest, CostsAreLogarithmsInIntegers) {
  uint32_t before = decisionCost(1) + 1;
  for (uint32_t p = 1; p < 4096; ++p) {
    const double exact = -std::log2(p / 4096.0) * 256;
    EXPECT_NEAR(decisionCost(p), exact, 1.0) << p;
    EXPECT_LE(decisionCost(p), before) << p;
    before = decisionCost(p);
  }
  const NumberModel fresh;
  // A fresh model's decisions are even: 0 takes one, 5 (6 = 110b) three unary and two digits.
  EXPECT_EQ(fresh.cost(0), 256u);
  EXPECT_EQ(fresh.cost(5), 5u * 256u);
  const SignedModel signedFresh;
  EXPECT_EQ(signedFresh.cost(-3), fresh.cost(5));
}

}  // namespace
}  // namespace drel
