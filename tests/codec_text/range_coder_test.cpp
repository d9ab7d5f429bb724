// Range coder: golden byte streams in both directions, the carry through pending bytes, and
// seeded streams of mixed totals.
#include "codec_text/range_coder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace drel {
namespace {

struct Step {
  uint32_t cumulative;
  uint32_t count;
  uint32_t total;
};

ByteBuffer encodeSteps(const std::vector<Step>& steps) {
  ByteBuffer out;
  RangeEncoder encoder;
  encoder.start(out);
  for (const Step& s : steps) encoder.encode(s.cumulative, s.count, s.total);
  const uint32_t size = encoder.flush();
  EXPECT_EQ(size, out.size());
  return out;
}

// Decodes `steps` from `payload`, checking that each value falls inside its symbol; returns
// the decoder's final input position.
uint64_t decodeSteps(const ByteBuffer& payload, const std::vector<Step>& steps) {
  RangeDecoder decoder;
  decoder.start(payload.data(), static_cast<uint32_t>(payload.size()));
  for (size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    const uint32_t value = decoder.scale(s.total);
    EXPECT_GE(value, s.cumulative) << "step " << k;
    EXPECT_LT(value, s.cumulative + s.count) << "step " << k;
    decoder.update(s.cumulative, s.count);
  }
  return decoder.inputPosition;
}

struct GoldenStream {
  std::string name;
  std::vector<Step> steps;
  ByteBuffer payload;
};

const std::vector<GoldenStream>& goldenStreams() {
  static const std::vector<GoldenStream> streams = {
      {"EmptyFlush", {}, {0x00, 0x00, 0x00, 0x00, 0x00}},
      // r = 0xFFFFFF leaves range at 0xFFFFFF: one shift step writes the initial cache.
      {"LowestOfTotal256", {{0, 1, 256}}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // low 0x2FFFFFD: the first two flush steps find 0xFF top bytes and hold them back.
      {"PendingAtFlush", {{3, 1, 256}}, {0x00, 0x02, 0xFF, 0xFF, 0xFD, 0x00}},
      // The three header bytes 50 34 0A under the adaptive byte table.
      {"HeaderBytes",
       {{80, 1, 256}, {52, 1, 272}, {10, 1, 288}},
       {0x00, 0x50, 0x30, 0xF8, 0xFE, 0x73, 0x00, 0x00}},
  };
  return streams;
}

TEST(RangeCoderGolden, EncoderWritesTheGoldenBytes) {
  for (const GoldenStream& g : goldenStreams()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(encodeSteps(g.steps), g.payload);
  }
}

TEST(RangeCoderGolden, DecoderFindsEveryStepAndReadsExactlyThePayload) {
  for (const GoldenStream& g : goldenStreams()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(decodeSteps(g.payload, g.steps), g.payload.size());
  }
}

TEST(RangeCoderGolden, DecoderIgnoresTheFirstPayloadByte) {
  for (const GoldenStream& g : goldenStreams()) {
    for (uint8_t first : {uint8_t{0x01}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      SCOPED_TRACE(g.name + " first byte " + std::to_string(first));
      ByteBuffer changed = g.payload;
      changed[0] = first;
      EXPECT_EQ(decodeSteps(changed, g.steps), g.payload.size());
    }
  }
}

// One shift step from a set state: what it writes and what it leaves.
struct ShiftCase {
  std::string name;
  uint64_t low;
  uint32_t cache;
  uint32_t pending;
  ByteBuffer written;
  uint32_t cacheAfter;
  uint32_t pendingAfter;
  uint64_t lowAfter;
};

TEST(RangeEncoderShift, SettlesOrHoldsBackTheTopByte) {
  const std::vector<ShiftCase> cases = {
      {"CarryAfterPending", 0x1'1234'5678, 0x3A, 2, {0x3B, 0x00, 0x00}, 0x12, 0, 0x3456'7800},
      {"NoCarryAfterPending", 0x0'1234'5678, 0x3A, 2, {0x3A, 0xFF, 0xFF}, 0x12, 0, 0x3456'7800},
      {"JustBelowHoldBack", 0x0'FEFF'FFFF, 0x3A, 0, {0x3A}, 0xFE, 0, 0xFFFF'FF00},
      {"TopByteFFHeldBack", 0x0'FF00'0000, 0x3A, 1, {}, 0x3A, 2, 0x0000'0000},
      {"AllOnesHeldBack", 0x0'FFFF'FFFF, 0x3A, 0, {}, 0x3A, 1, 0xFFFF'FF00},
      // With the carry set a 0xFF top byte settles too and becomes the new cache.
      {"CarryWithTopByteFF", 0x1'FF00'0001, 0xFE, 1, {0xFF, 0x00}, 0xFF, 0, 0x0000'0100},
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer out;
    RangeEncoder encoder;
    encoder.start(out);
    encoder.low = c.low;
    encoder.cache = c.cache;
    encoder.pending = c.pending;
    encoder.shiftLow();
    ASSERT_LE(encoder.written, out.size());
    EXPECT_EQ(ByteBuffer(out.begin(), out.begin() + static_cast<ptrdiff_t>(encoder.written)),
              c.written);
    EXPECT_EQ(encoder.cache, c.cacheAfter);
    EXPECT_EQ(encoder.pending, c.pendingAfter);
    EXPECT_EQ(encoder.low, c.lowAfter);
  }
}

// A seeded stream of steps. `skew` concentrates the symbols at the top of the interval, which
// drives low towards 0xFF.. bytes and carries.
std::vector<Step> randomSteps(uint32_t seed, size_t n, bool skew) {
  std::mt19937 rng(seed);
  const auto below = [&rng](uint32_t bound) { return static_cast<uint32_t>(rng() % bound); };
  std::vector<Step> steps;
  steps.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t total = 1 + below(MaxRangeTotal - 1);
    uint32_t cumulative = below(total);
    if (skew && below(4) != 0) cumulative = total - 1 - below(1 + total / 64);
    const uint32_t count = 1 + below(total - cumulative);
    steps.push_back({cumulative, count, total});
  }
  return steps;
}

TEST(RangeCoderStreams, SeededStreamsDecodeExactlyAndExerciseTheCarry) {
  uint32_t carriesThroughPending = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const bool skew = seed % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Step> steps = randomSteps(seed, 20000, skew);

    ByteBuffer out;
    RangeEncoder encoder;
    encoder.start(out);
    for (const Step& s : steps) {
      encoder.encode(s.cumulative, s.count, s.total);
      // A carry left in low with bytes pending: the next settle turns them into 0x00.
      if (encoder.low >> 32 != 0 && encoder.pending != 0) ++carriesThroughPending;
      ASSERT_LT(encoder.low, uint64_t{1} << 33);
      ASSERT_GE(encoder.range, RangeTop);
    }
    const uint32_t size = encoder.flush();
    ASSERT_EQ(size, out.size());
    EXPECT_EQ(out[0], 0x00);

    EXPECT_EQ(decodeSteps(out, steps), size);
    ByteBuffer changed = out;
    changed[0] = 0xA7;
    EXPECT_EQ(decodeSteps(changed, steps), size);
  }
  EXPECT_GT(carriesThroughPending, 0u);
}

TEST(RangeDecoderBounds, ReadsZeroPastTheEnd) {
  const std::vector<Step> steps = randomSteps(99, 3000, false);
  const ByteBuffer payload = encodeSteps(steps);
  for (size_t cut :
       {size_t{0}, size_t{1}, size_t{4}, size_t{5}, payload.size() / 2, payload.size() - 1}) {
    SCOPED_TRACE("cut to " + std::to_string(cut));
    // Exactly `cut` bytes on the heap, so a read past them is an ASan fault.
    const ByteBuffer truncated(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(cut));
    ByteBuffer padded = truncated;
    padded.resize(payload.size() + 2 * steps.size() + 8, 0);

    RangeDecoder a;
    RangeDecoder b;
    a.start(truncated.data(), static_cast<uint32_t>(truncated.size()));
    b.start(padded.data(), static_cast<uint32_t>(padded.size()));
    for (const Step& s : steps) {
      ASSERT_EQ(a.scale(s.total), b.scale(s.total));
      a.update(s.cumulative, s.count);
      b.update(s.cumulative, s.count);
    }
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.inputPosition, b.inputPosition);
  }
}

}  // namespace
}  // namespace drel
