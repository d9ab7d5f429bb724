// The mixing codec's arithmetic coder and logistic tables: golden streams whose bytes follow
// from the split rule by hand, round trips at every probability, and the tables' invariants.
#include "codec_mixing/arithmetic_coder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec_mixing/logistic.h"

namespace drel {
namespace {

struct Decision {
  uint32_t bit;
  uint32_t probability;
};

ByteBuffer encodeAll(const std::vector<Decision>& decisions) {
  ByteBuffer out;
  ArithmeticEncoder e;
  e.init(out);
  for (const Decision& d : decisions) e.encode(d.bit, d.probability);
  e.finish();
  return out;
}

std::vector<uint32_t> decodeAll(const ByteBuffer& payload, const std::vector<Decision>& decisions) {
  const ByteBuffer exact(payload);  // exact size: a read past the end is caught by ASan
  ArithmeticDecoder d;
  d.init(exact.data(), exact.size());
  std::vector<uint32_t> bits;
  for (const Decision& x : decisions) bits.push_back(d.decode(x.probability));
  return bits;
}

TEST(ArithmeticCoderTest, GoldenStreams) {
  struct Case {
    const char* what;
    std::vector<Decision> decisions;
    ByteBuffer payload;
  };
  const std::vector<Decision> eightOnes(8, Decision{1, 2048});
  const Case cases[] = {
      // Nothing coded: [0, 2^32 - 1] ends on 0x00 (the decoder fills in the zeros).
      {"empty", {}, {0x00}},
      // A 1 at one half keeps [0, 0x7FFFFFFF]; the stream ends at 0.
      {"one 1", {{1, 2048}}, {0x00}},
      // A 0 at one half keeps [0x80000000, 0xFFFFFFFF]; the end byte is 0x80.
      {"one 0", {{0, 2048}}, {0x80}},
      // Eight halvings towards 0 fix the top byte 0x00, which leaves; then the end byte 0x00.
      {"eight 1s", eightOnes, {0x00, 0x00}},
      // A 0 against 4095/4096 keeps [0xFFF00000, 0xFFFFFFFF]: 0xFF leaves at once, then the
      // interval [0xF0000000, 0xFFFFFFFF] ends on 0xF0.
      {"unlikely 0", {{0, 4095}}, {0xFF, 0xF0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteBuffer payload = encodeAll(c.decisions);
    EXPECT_EQ(payload, c.payload);
    std::vector<uint32_t> bits;
    for (const Decision& d : c.decisions) bits.push_back(d.bit);
    EXPECT_EQ(decodeAll(c.payload, c.decisions), bits);
  }
}

TEST(ArithmeticCoderTest, RoundTripsAtEveryProbability) {
  std::mt19937 rng(3);
  std::vector<Decision> decisions;
  for (uint32_t p = 0; p < 4096; ++p) {
    // Mostly the likely outcome, now and then the other: both sides of every split.
    for (int k = 0; k < 4; ++k) {
      const bool likely = rng() % 8 != 0;
      decisions.push_back({(p >= 2048) == likely ? 1u : 0u, p});
    }
  }
  std::shuffle(decisions.begin(), decisions.end(), rng);
  const ByteBuffer payload = encodeAll(decisions);
  std::vector<uint32_t> bits;
  for (const Decision& d : decisions) bits.push_back(d.bit);
  EXPECT_EQ(decodeAll(payload, decisions), bits);
}

// The decoder reads four bytes ahead and one more for every byte the encoder wrote: decision k
// reads no byte past 4 + (bytes written before it) - 1. So a stream cut at any length decodes
// the same leading decisions as the whole one, as many as were coded while the encoder's output
// was at most length - 4 bytes long; after them it reads zeros, never past the end (the decoder
// gets an exact-size copy, so a read past it is an ASan fault).
TEST(ArithmeticCoderTest, CutStreamsDecodeTheLeadingDecisionsOfTheWholeOne) {
  std::vector<Decision> decisions(3000, Decision{0, 3000});
  for (size_t k = 0; k < decisions.size(); k += 7) decisions[k].bit = 1;
  for (size_t k = 0; k < decisions.size(); k += 11) decisions[k].probability = 40;
  ByteBuffer payload;
  std::vector<size_t> writtenBefore;  // per decision: bytes written before it was coded
  ArithmeticEncoder e;
  e.init(payload);
  for (const Decision& d : decisions) {
    writtenBefore.push_back(payload.size());
    e.encode(d.bit, d.probability);
  }
  e.finish();
  ASSERT_GT(payload.size(), 100u);
  for (size_t length = 0; length <= payload.size(); ++length) {
    SCOPED_TRACE(length);
    const std::vector<uint32_t> bits = decodeAll(
        ByteBuffer(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(length)), decisions);
    size_t same = 0;
    while (same < decisions.size() && bits[same] == decisions[same].bit) ++same;
    size_t safe = 0;
    while (safe < decisions.size() && writtenBefore[safe] + 4 <= length) ++safe;
    ASSERT_GE(same, safe);
    // Past the end the decoder reads zeros: as if they had been there.
    ByteBuffer padded(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(length));
    padded.resize(length + 4, 0);
    ASSERT_EQ(decodeAll(padded, decisions), bits);
  }
  EXPECT_EQ(decodeAll(payload, decisions).size(), decisions.size());
}

TEST(LogisticTest, SquashIsMonotoneAndSymmetric) {
  for (int32_t d = -MaxLogit; d < MaxLogit; ++d) {
    ASSERT_LE(squash(d), squash(d + 1)) << d;
    // Symmetric up to the rounding of the interpolation.
    ASSERT_NEAR(squash(d) + squash(-d), 4096, 1) << d;
  }
  EXPECT_EQ(squash(-100000), 1);
  EXPECT_EQ(squash(100000), 4095);
}

TEST(LogisticTest, StretchIsTheSmallestLogitThatSquashesAsHigh) {
  for (uint32_t p = 0; p < 4096; ++p) {
    const int32_t d = stretch(p);
    if (d < MaxLogit) {
      ASSERT_GE(squash(d), static_cast<int32_t>(p)) << p;
    }
    if (d > -MaxLogit) {
      ASSERT_LT(squash(d - 1), static_cast<int32_t>(p)) << p;
    }
    if (p > 0) {
      ASSERT_LE(stretch(p - 1), d) << p;
    }
  }
}

}  // namespace
}  // namespace drel
