// Text codec end to end: golden payloads in both directions, agreement with a plain per-pixel
// encoder on seeded planes, round trips that leave the bytes after the plane alone, and damaged
// payloads that decode within bounds.
#include "codec_text/text_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec_text/bit_count_table.h"
#include "codec_text/range_coder.h"
#include "codec_text/symbol_frequency_table.h"
#include "support/codec_harness.h"
#include "support/image_builder.h"
#include "support/plain_text_codec.h"
#include "support/text_context_reference.h"

namespace drel {
namespace {

using test::Plane;

ByteBuffer compressPlane(const Plane& p) { return test::encodePlane<TextCodec>(p); }

Plane pixelsOnly(uint32_t width, std::vector<uint8_t> pixels, ByteBuffer header = {}) {
  Plane p{std::move(header), 0, width};
  p.headerSize = p.size();
  p.bytes.insert(p.bytes.end(), pixels.begin(), pixels.end());
  return p;
}

std::vector<uint8_t> checkerboard8x8() {
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) px.push_back(static_cast<uint8_t>((x + y) % 2));
  }
  return px;
}

std::vector<uint8_t> everyThird(uint32_t n) {
  std::vector<uint8_t> px;
  for (uint32_t k = 0; k < n; ++k) px.push_back(k % 3 == 0 ? 1 : 0);
  return px;
}

struct GoldenPlane {
  std::string name;
  Plane plane;
  ByteBuffer payload;
};

const std::vector<GoldenPlane>& goldenPlanes() {
  static const std::vector<GoldenPlane> planes = {
      {"Empty", pixelsOnly(0, {}), {0x00, 0x00, 0x00, 0x00, 0x00}},
      {"HeaderOnly",
       pixelsOnly(0, {}, {0x50, 0x34, 0x0A}),
       {0x00, 0x50, 0x30, 0xF8, 0xFE, 0x73, 0x00, 0x00}},
      {"Width8AllZero", pixelsOnly(8, std::vector<uint8_t>(24, 0)), {0x00, 0x00, 0x00, 0x00, 0x00}},
      {"Width8AllOne", pixelsOnly(8, std::vector<uint8_t>(24, 1)), {0x00, 0xD6, 0x4D, 0xE5, 0x58}},
      // 40 pixels at width 4: the full context starts at pixel 17.
      {"Width4EveryThird",
       pixelsOnly(4, everyThird(40)),
       {0x00, 0x83, 0xD1, 0xA3, 0x03, 0x65, 0x70}},
      {"Checkerboard8x8",
       pixelsOnly(8, checkerboard8x8()),
       {0x00, 0x79, 0x23, 0xFF, 0xCD, 0xC3, 0xB7, 0x61, 0x40, 0xD8}},
      {"HeaderThenCheckerboard",
       pixelsOnly(8, checkerboard8x8(), {0x00, 0x01, 0x02}),
       {0x00, 0x00, 0x10, 0x1C, 0xD7, 0x0F, 0xAE, 0x3D, 0x80, 0x71, 0x64, 0x76, 0x18}},
  };
  return planes;
}

TEST(TextCodecGolden, CompressWritesTheGoldenPayload) {
  for (const GoldenPlane& g : goldenPlanes()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(compressPlane(g.plane), g.payload);
  }
}

TEST(TextCodecGolden, DecompressRebuildsThePlane) {
  for (const GoldenPlane& g : goldenPlanes()) {
    SCOPED_TRACE(g.name);
    const Plane& p = g.plane;
    EXPECT_EQ(test::decodePayload<TextCodec>(g.payload, p.shape()), p.bytes);
    // The first payload byte is always the encoder's initial 0x00 and is never looked at.
    ByteBuffer changed = g.payload;
    changed[0] = 0xFF;
    EXPECT_EQ(test::decodePayload<TextCodec>(changed, p.shape()), p.bytes);
  }
}

// A plane from the seeded generator: random header bytes, the picture's rows, then a few extra
// pixels (as a BMP's row padding gives) so that N is not always H + w * h.
Plane makePlane(uint32_t headerSize, uint32_t width, uint32_t height, test::Pattern pattern,
                uint32_t seed) {
  std::mt19937 rng(seed);
  Plane p;
  p.headerSize = headerSize;
  p.width = width;
  for (uint32_t k = 0; k < headerSize; ++k) p.bytes.push_back(static_cast<uint8_t>(rng()));
  const test::Bitmap b = test::makeBitmap(width, height, pattern, seed);
  p.bytes.insert(p.bytes.end(), b.pixels.begin(), b.pixels.end());
  const uint32_t extra = height == 0 ? 0 : static_cast<uint32_t>(rng() % (2 * width + 40));
  for (uint32_t k = 0; k < extra; ++k) p.bytes.push_back(static_cast<uint8_t>(rng() & 1));
  return p;
}

std::string describe(const Plane& p, const std::string& what) {
  return what + " width " + std::to_string(p.width) + " header " + std::to_string(p.headerSize) +
         " size " + std::to_string(p.size());
}

void expectRoundTripMatchingReference(const Plane& p) {
  ASSERT_EQ(test::expectRoundTrip<TextCodec>(p), test::plainTextEncode(p));
}

TEST(TextCodecRoundTrip, SeededPlanesMatchThePerPixelModelAndDecodeBack) {
  const std::vector<std::pair<test::Pattern, std::string>> patterns = {
      {test::Pattern::Blank, "blank"},
      {test::Pattern::Full, "full"},
      {test::Pattern::Checkerboard, "checkerboard"},
      {test::Pattern::Noise, "noise"},
      {test::Pattern::TextLike, "text"}};
  uint32_t seed = 1;
  for (uint32_t width = 0; width <= 70; ++width) {
    for (uint32_t headerSize : {0u, 3u, 60u}) {
      {
        const Plane p = makePlane(headerSize, width, 0, test::Pattern::Blank, seed++);
        SCOPED_TRACE(describe(p, "no pixels"));
        expectRoundTripMatchingReference(p);
        if (HasFatalFailure()) return;
      }
      for (const auto& [pattern, name] : patterns) {
        const Plane p = makePlane(headerSize, width, 7, pattern, seed++);
        SCOPED_TRACE(describe(p, name));
        expectRoundTripMatchingReference(p);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(TextCodecRoundTrip, LargerPlanes) {
  struct Case {
    std::string name;
    uint32_t headerSize, width, height;
    test::Pattern pattern;
  };
  const std::vector<Case> cases = {
      // Past the byte table's first rescale (at the 4080th header byte).
      {"LongHeaderWide", 5000, 16, 20, test::Pattern::TextLike},
      {"LongHeaderNarrow", 4500, 3, 40, test::Pattern::Noise},
      // Many contexts and many halvings.
      {"TextPage", 62, 203, 300, test::Pattern::TextLike},
      {"NoisePage", 13, 128, 200, test::Pattern::Noise},
      {"NarrowColumn", 0, 1, 5000, test::Pattern::TextLike},
      {"Width2Column", 7, 2, 3000, test::Pattern::Noise},
  };
  for (const Case& c : cases) {
    const Plane p = makePlane(c.headerSize, c.width, c.height, c.pattern, 77);
    SCOPED_TRACE(describe(p, c.name));
    expectRoundTripMatchingReference(p);
  }
}

// Mostly one colour with sparse specks of the other: long runs of uniform surroundings, cut at
// every kind of place (a speck in the pixel's row or in any of the three rows above), across
// the encoder's room for runs of pixels and the counts' halvings. Widths around the reach of the
// run scan (w - 4 pixels ahead, eight at a time) and both background colours.
TEST(TextCodecRoundTrip, UniformBackgroundsWithSpecks) {
  for (uint32_t background : {0u, 1u}) {
    for (uint32_t width : {4u, 5u, 8u, 11u, 12u, 13u, 20u, 64u, 301u, 1728u}) {
      for (uint32_t speckEvery : {37u, 211u, 5000u}) {
        std::mt19937 rng(width * 7 + speckEvery + background);
        Plane p{{0x42, 0x4D}, 2, width};
        const uint32_t pixels = std::max(width * 40, 20000u);
        for (uint32_t k = 0; k < pixels; ++k) {
          const bool speck = rng() % speckEvery == 0;
          p.bytes.push_back(static_cast<uint8_t>(speck ? 1 - background : background));
        }
        SCOPED_TRACE(describe(p, "background " + std::to_string(background) + " specks 1/" +
                                     std::to_string(speckEvery)));
        expectRoundTripMatchingReference(p);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(TextCodecDamaged, DamagedPayloadsDecodeWithinBoundsAsThePerPixelModelDoes) {
  for (uint32_t headerSize : {0u, 60u, 4200u}) {
    const Plane p = makePlane(headerSize, 37, 40, test::Pattern::TextLike, 5);
    const ByteBuffer good = compressPlane(p);
    const size_t n = good.size();

    std::vector<std::pair<std::string, ByteBuffer>> damaged;
    for (size_t at : {size_t{1}, size_t{2}, n / 2, n - 1}) {
      ByteBuffer flipped = good;
      flipped[at] ^= 0x5A;
      damaged.emplace_back("flip at " + std::to_string(at), flipped);
    }
    for (size_t cut : {size_t{0}, size_t{1}, size_t{4}, size_t{5}, n / 2, n - 1}) {
      damaged.emplace_back("cut to " + std::to_string(cut),
                           ByteBuffer(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)));
    }
    for (size_t length : {size_t{1}, size_t{5}, n, 4 * n}) {
      damaged.emplace_back("all FF, " + std::to_string(length), ByteBuffer(length, 0xFF));
    }
    std::mt19937 rng(9);
    ByteBuffer noise(n);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    damaged.emplace_back("noise", noise);

    for (const auto& [name, payload] : damaged) {
      SCOPED_TRACE(describe(p, name));
      const ByteBuffer out = test::decodePayload<TextCodec>(payload, p.shape());
      for (size_t i = p.headerSize; i < out.size(); ++i) ASSERT_LE(out[i], 1) << "pixel " << i;
      // Values beyond the interval decode as 1 without the division, as with it.
      EXPECT_EQ(out, test::plainTextDecode(payload, {p.headerSize, p.width, p.size()}));
    }
  }
}

}  // namespace
}  // namespace drel
