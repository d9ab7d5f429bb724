// Binary arithmetic coder: golden streams both ways, carries, reads past the payload's end.
#include "codec_default/bit_coder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace drel {
namespace {

struct Decision {
  uint32_t probability;
  uint32_t bit;
};

struct CoderVector {
  std::string name;
  std::vector<Decision> decisions;
  ByteBuffer payload;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CoderVector& c, std::ostream* os) { *os << c.name; }

std::vector<Decision> repeat(uint32_t probability, std::initializer_list<uint32_t> bits) {
  std::vector<Decision> out;
  for (uint32_t bit : bits) out.push_back({probability, bit});
  return out;
}

std::vector<Decision> repeat(uint32_t probability, uint32_t bit, int count) {
  return std::vector<Decision>(static_cast<size_t>(count), Decision{probability, bit});
}

std::vector<CoderVector> coderVectors() {
  return {
      {"NoDecision", {}, {0x00}},
      {"EightOnesAtHalf", repeat(128, 1, 8), {0xFE, 0x01}},
      {"EightZerosAtHalf", repeat(128, 0, 8), {0x00, 0x00}},
      {"MixedAtHalf", repeat(128, {1, 0, 1, 1, 0, 0, 1, 0}), {0xB1, 0x4E}},
      {"SixteenLikelyOnes", repeat(255, 1, 16), {0x10}},
      // The two middle bytes are held back as 0xFF and written by finish().
      {"UnlikelyOnesHeldBack", repeat(1, 1, 3), {0xFE, 0xFF, 0xFF, 0x01}},
      // First byte out is FD, the second is held back as FF; the fifth decision's carry turns
      // them into FE 00.
      {"CarryThroughHeldByte", repeat(1, {0, 1, 0, 1, 1}), {0xFE, 0x00, 0x01, 0x03}},
  };
}

ByteBuffer encodeAll(const std::vector<Decision>& decisions) {
  ByteBuffer out;
  BitEncoder encoder;
  encoder.init(out);
  for (const Decision& d : decisions) encoder.encodeBit(d.probability, d.bit);
  const uint32_t size = encoder.finish();
  EXPECT_EQ(size, out.size());
  EXPECT_EQ(encoder.low, 0u);
  EXPECT_EQ(encoder.range, 0xFF00u);
  return out;
}

std::vector<uint32_t> decodeAll(const uint8_t* data, uint32_t length,
                                const std::vector<Decision>& decisions) {
  BitDecoder decoder;
  decoder.init(data, length);
  std::vector<uint32_t> bits;
  for (const Decision& d : decisions) bits.push_back(decoder.decodeBit(d.probability));
  return bits;
}

std::vector<uint32_t> bitsOf(const std::vector<Decision>& decisions) {
  std::vector<uint32_t> bits;
  for (const Decision& d : decisions) bits.push_back(d.bit);
  return bits;
}

class CoderVectorTest : public testing::TestWithParam<CoderVector> {};

TEST_P(CoderVectorTest, EncodesToGoldenBytes) {
  EXPECT_EQ(encodeAll(GetParam().decisions), GetParam().payload);
}

// The payload in a buffer of exactly its size: ASan flags any read past the end, and the decoder
// must supply zeros there.
TEST_P(CoderVectorTest, DecodesPayloadCutAtItsEnd) {
  const CoderVector& v = GetParam();
  const ByteBuffer exact(v.payload);
  EXPECT_EQ(decodeAll(exact.data(), static_cast<uint32_t>(exact.size()), v.decisions),
            bitsOf(v.decisions));
}

// Whatever follows the payload in memory must not be read.
TEST_P(CoderVectorTest, IgnoresBytesAfterPayload) {
  const CoderVector& v = GetParam();
  for (int junk : {0x00, 0x5A, 0xFF}) {
    SCOPED_TRACE(junk);
    ByteBuffer padded(v.payload);
    padded.insert(padded.end(), 8, static_cast<uint8_t>(junk));
    EXPECT_EQ(decodeAll(padded.data(), static_cast<uint32_t>(v.payload.size()), v.decisions),
              bitsOf(v.decisions));
  }
}

INSTANTIATE_TEST_SUITE_P(Golden, CoderVectorTest, testing::ValuesIn(coderVectors()),
                         [](const auto& p) { return p.param.name; });

TEST(BitEncoderTest, FinishCountsOnlyBytesOfThisStream) {
  ByteBuffer out{0xAA, 0xBB};
  BitEncoder encoder;
  encoder.init(out);
  for (int k = 0; k < 8; ++k) encoder.encodeBit(128, 1);
  EXPECT_EQ(encoder.finish(), 2u);
  EXPECT_EQ(out, (ByteBuffer{0xAA, 0xBB, 0xFE, 0x01}));
}

// Long random streams, biased so that long 0xFF runs and carries through them occur, and a
// stream far longer than any fixed buffer guess.
TEST(BitCoderTest, RandomStreamsRoundTrip) {
  struct Case {
    const char* name;
    uint32_t minProbability;
    uint32_t maxProbability;
    double onesFraction;
  };
  const Case cases[] = {
      {"Uniform", 1, 255, 0.5},
      {"UnlikelyOnesOften", 1, 4, 0.5},  // 0xFF runs and carries
      {"LikelyOnesRarely", 250, 255, 0.05},
      {"Mixed", 1, 255, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> probability(c.minProbability, c.maxProbability);
    std::bernoulli_distribution bit(c.onesFraction);
    std::vector<Decision> decisions(200000);
    for (Decision& d : decisions) d = {probability(rng), bit(rng) ? 1u : 0u};
    const ByteBuffer payload = encodeAll(decisions);
    EXPECT_EQ(decodeAll(payload.data(), static_cast<uint32_t>(payload.size()), decisions),
              bitsOf(decisions));
  }
}

// A held-back 0xFF run longer than one byte, ended once by a carry and once without.
TEST(BitCoderTest, LongHeldBackRunsRoundTrip) {
  for (uint32_t last : {0u, 1u}) {
    SCOPED_TRACE(last);
    std::vector<Decision> decisions = repeat(1, 1, 40);
    decisions.push_back({1, last});
    decisions.push_back({128, 1});
    const ByteBuffer payload = encodeAll(decisions);
    EXPECT_EQ(decodeAll(payload.data(), static_cast<uint32_t>(payload.size()), decisions),
              bitsOf(decisions));
  }
}

// Runs of decisions 0 at the lowest probability, coded and decoded as whole runs, give the bytes
// and the decisions of coding them one by one: runs of every length class (none, within one
// byte, across many range shifts), each ended by a 1 at the lowest or an even probability.
// The decoder finds a run's end by itself only where the 1 has the lowest probability too.
TEST(BitCoderTest, LikelyZeroRunsMatchSingleDecisions) {
  const uint32_t runs[] = {0, 1, 2, 7, 255, 256, 1420, 1421, 5000, 30000};
  for (uint32_t endProbability : {1u, 128u}) {
    SCOPED_TRACE(endProbability);
    std::vector<Decision> decisions;
    ByteBuffer out;
    BitEncoder encoder;
    encoder.init(out);
    for (uint32_t run : runs) {
      decisions.insert(decisions.end(), run, Decision{1, 0});
      decisions.push_back({endProbability, 1});
      encoder.encodeLikelyZeros(run);
      encoder.encodeBit(endProbability, 1);
    }
    encoder.finish();
    ASSERT_EQ(out, encodeAll(decisions));

    BitDecoder decoder;
    decoder.init(out.data(), static_cast<uint32_t>(out.size()));
    for (uint32_t run : runs) {
      SCOPED_TRACE(run);
      // A limit inside the run stops there; the rest of the run follows, up to the 1 when that
      // has the lowest probability too, else up to a limit at the run's end.
      const uint64_t part = decoder.decodeLikelyZeros(run / 2);
      ASSERT_EQ(part, run / 2);
      const uint64_t limit = endProbability == 1 ? ~uint64_t{0} : run - part;
      ASSERT_EQ(decoder.decodeLikelyZeros(limit), run - part);
      ASSERT_EQ(decoder.decodeBit(endProbability), 1u);
    }
  }
}

// The division that counts a band's steps is exact for every dividend and band it is given.
TEST(BitCoderTest, BandDivisionIsExact) {
  for (uint32_t band = 1; band < 256; ++band) {
    for (uint32_t n = 0; n < 65536; ++n) {
      if (divideByBand(n, band) != n / band) FAIL() << n << " / " << band;
    }
  }
}

// On any bytes, a damaged payload's too, a run decoded at once stops where decoding the decisions
// one by one at the lowest probability meets the first 1 or the limit, and leaves the decoder
// where that leaves it: the decisions after it agree.
TEST(BitDecoderTest, LikelyZeroRunsOnAnyBytesMatchSingleDecisions) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    // Mostly small bytes give long runs of 0s; some streams are wholly random, as damage is.
    ByteBuffer bytes(64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(trial % 4 == 0 ? rng() : rng() % 3);
    const uint64_t limit = trial % 3 == 0 ? ~uint64_t{0} : rng() % 4000;
    BitDecoder runs;
    BitDecoder single;
    runs.init(bytes.data(), static_cast<uint32_t>(bytes.size()));
    single.init(bytes.data(), static_cast<uint32_t>(bytes.size()));
    for (int round = 0; round < 3; ++round) {
      uint64_t expected = 0;
      while (expected < limit && expected < 100000) {
        BitDecoder next = single;
        if (next.decodeBit(1) != 0) break;
        single = next;
        ++expected;
      }
      ASSERT_EQ(runs.decodeLikelyZeros(std::min<uint64_t>(limit, 100000)), expected);
      for (int k = 0; k < 20; ++k) {
        const auto probability = static_cast<uint32_t>(1 + rng() % 255);
        ASSERT_EQ(runs.decodeBit(probability), single.decodeBit(probability));
      }
    }
  }
}

// A damaged or cut payload gives some decisions and no read outside the buffer.
TEST(BitDecoderTest, ToleratesTruncatedAndEmptyPayloads) {
  const std::vector<Decision> decisions = repeat(1, 1, 64);
  const ByteBuffer payload = encodeAll(decisions);
  for (size_t cut = 0; cut <= payload.size(); ++cut) {
    SCOPED_TRACE(cut);
    const ByteBuffer part(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto bits = decodeAll(part.data(), static_cast<uint32_t>(cut), decisions);
    for (uint32_t b : bits) EXPECT_LE(b, 1u);
  }
  BitDecoder decoder;
  decoder.init(nullptr, 0);
  for (int k = 0; k < 100; ++k) EXPECT_LE(decoder.decodeBit(200), 1u);
}

}  // namespace
}  // namespace drel
