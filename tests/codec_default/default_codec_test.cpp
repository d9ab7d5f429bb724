// Default codec end to end: golden payloads both ways, round trips over generated planes,
// large planes with wide page indexes, damaged payloads.
#include "codec_default/default_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec_default/bit_coder.h"
#include "codec_default/context_layout.h"
#include "codec_default/header_byte_model.h"
#include "codec_default/probability_map.h"
#include "support/codec_harness.h"
#include "support/image_builder.h"
#include "support/plain_default_codec.h"

namespace drel {
namespace {

using test::Pattern;

using test::Plane;

// Header bytes, then `pixelCount` pixels of a generated picture `width` wide (pixels of a width 0
// plane come from a width 1 picture: the codec sees only a sequence).
Plane makePlane(const ByteBuffer& header, uint32_t width, uint32_t pixelCount, Pattern pattern,
                uint32_t seed = 1) {
  const uint32_t pictureWidth = std::max(width, 1u);
  const test::Bitmap picture =
      test::makeBitmap(pictureWidth, (pixelCount + pictureWidth - 1) / pictureWidth, pattern, seed);
  Plane plane{header, static_cast<uint32_t>(header.size()), width};
  plane.bytes.insert(plane.bytes.end(), picture.pixels.begin(),
                     picture.pixels.begin() + static_cast<std::ptrdiff_t>(pixelCount));
  return plane;
}

ByteBuffer compressPlane(const Plane& plane) { return test::encodePlane<DefaultCodec>(plane); }

void expectRoundTrip(const Plane& plane) { test::expectRoundTrip<DefaultCodec>(plane); }

const ByteBuffer PbmHeader16x12 = {0x50, 0x34, 0x0A, 0x31, 0x36, 0x20, 0x31, 0x32, 0x0A};

Plane circlePlane() {
  Plane plane{PbmHeader16x12, 9, 16};
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      plane.bytes.push_back((x - 8) * (x - 8) + (y - 6) * (y - 6) < 20 ? 1 : 0);
    }
  }
  return plane;
}

Plane uniformPlane(uint8_t pixel) {
  Plane plane{PbmHeader16x12, 9, 16};
  plane.bytes.insert(plane.bytes.end(), 192, pixel);
  return plane;
}

struct GoldenPlane {
  std::string name;
  Plane plane;
  ByteBuffer payload;
  uint32_t pages;  // pages created, page 0 included
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GoldenPlane& c, std::ostream* os) { *os << c.name; }

std::vector<GoldenPlane> goldenPlanes() {
  return {
      {"Circle16x12",
       circlePlane(),
       {0x63, 0xB1, 0xE4, 0xCD, 0xE0, 0xF8, 0x3A, 0xC4, 0x03, 0x0C, 0x36, 0x03, 0x39,
        0x67, 0x77, 0xE2, 0xB3, 0xE5, 0x46, 0x86, 0x14, 0x85, 0x9F, 0x05, 0x00},
       30},
      {"AllZero16x12",
       uniformPlane(0),
       {0x63, 0xB1, 0xE4, 0xCD, 0xE0, 0xF8, 0x3A, 0xC4, 0x03, 0x00, 0x00},
       1},
      // Full-zone pixels of an all-1 plane all see page index 0xFF.
      {"AllOne16x12",
       uniformPlane(1),
       {0x63, 0xB1, 0xE4, 0xCD, 0xE0, 0xF8, 0x3A, 0xC5, 0x88, 0x00},
       2},
      // No pixels: only the header bytes are coded.
      {"HeaderOnly",
       Plane{PbmHeader16x12, 9, 16},
       {0x63, 0xB1, 0xE4, 0xCD, 0xE0, 0xF8, 0x3A, 0xC5},
       1},
      {"HeaderOnlyWidth0",
       Plane{PbmHeader16x12, 9, 0},
       {0x63, 0xB1, 0xE4, 0xCD, 0xE0, 0xF8, 0x3A, 0xC5},
       1},
      {"OneHeaderByte50", Plane{{0x50}, 1, 8}, {0x63, 0x9C}, 1},
      {"OneHeaderByteFF", Plane{{0xFF}, 1, 8}, {0x7F, 0x61}, 1},
      {"Empty", Plane{{}, 0, 8}, {0x00}, 1},
  };
}

class GoldenPlaneTest : public testing::TestWithParam<GoldenPlane> {};

TEST_P(GoldenPlaneTest, Compresses) {
  EXPECT_EQ(compressPlane(GetParam().plane), GetParam().payload);
}

TEST_P(GoldenPlaneTest, Decompresses) {
  const Plane& plane = GetParam().plane;
  EXPECT_EQ(test::decodePayload<DefaultCodec>(GetParam().payload, plane.shape()), plane.bytes);
  // Whatever follows the payload must not matter.
  ByteBuffer padded(GetParam().payload);
  padded.insert(padded.end(), 16, 0xFF);
  ByteBuffer out(test::packedBytesOf(plane.shape()));
  DefaultCodec::decode(plane.shape(),
                       std::span<const uint8_t>(padded).first(GetParam().payload.size()), out);
  EXPECT_EQ(test::unpackFixture(out, plane.shape()), plane.bytes);
}

// The golden planes' contexts, counted by the plain codec, which forms every context afresh,
// in both directions: the pages they reach are the pages the golden payloads depend on.
TEST_P(GoldenPlaneTest, ReachesItsPagesInBothDirections) {
  const Plane& plane = GetParam().plane;
  uint32_t encodePages = 0;
  EXPECT_EQ(test::plainDefaultEncode(plane, &encodePages), GetParam().payload);
  EXPECT_EQ(encodePages, GetParam().pages);
  uint32_t decodePages = 0;
  EXPECT_EQ(test::plainDefaultDecode(GetParam().payload, plane.shape(), &decodePages), plane.bytes);
  EXPECT_EQ(decodePages, GetParam().pages);
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenPlaneTest, testing::ValuesIn(goldenPlanes()),
                         [](const auto& p) { return p.param.name; });

// While N <= H + 3W + 5 every pixel is in the start-up zone: page 0 only. One pixel more and the
// full context begins.
TEST(DefaultCodecTest, StartUpZoneUsesOnlyPageZero) {
  for (uint32_t width : {0u, 3u, 4u, 16u, 70u}) {
    SCOPED_TRACE(width);
    const ByteBuffer header = {7, 0, 200};
    const uint32_t startUp = 3 * width + 5;
    for (uint32_t extra : {0u, 1u}) {
      Plane plane = makePlane(header, width, startUp + extra, Pattern::Noise, width + 1);
      // A set pixel as the deepest neighbour of the first full-zone pixel makes its page
      // index non-zero.
      plane.bytes[3 + 2] = 1;
      plane.bytes[3 + 1] = 1;
      uint32_t pages = 0;
      EXPECT_EQ(compressPlane(plane), test::plainDefaultEncode(plane, &pages));
      EXPECT_EQ(pages, extra == 0 ? 1u : 2u);
      expectRoundTrip(plane);
    }
  }
}

// Round trips over many shapes and contents, each also checked against the plain codec.
TEST(DefaultCodecTest, GeneratedPlanesRoundTrip) {
  const Pattern patterns[] = {Pattern::Blank, Pattern::Full, Pattern::Checkerboard, Pattern::Noise,
                              Pattern::TextLike};
  const ByteBuffer headers[] = {{}, {0x42, 0x4D, 0x00, 0xFF, 0x3E}};
  uint32_t seed = 1;
  for (uint32_t width = 0; width <= 70; ++width) {
    for (Pattern pattern : patterns) {
      for (const ByteBuffer& header : headers) {
        const uint32_t pixelCount = width * 13 + (width % 5) + (width < 4 ? 150 : 0);
        SCOPED_TRACE(testing::Message()
                     << "width " << width << " pattern " << static_cast<int>(pattern) << " header "
                     << header.size() << " pixels " << pixelCount);
        const Plane plane = makePlane(header, width, pixelCount, pattern, ++seed);
        const ByteBuffer payload = compressPlane(plane);
        ASSERT_EQ(payload, test::plainDefaultEncode(plane));
        ASSERT_EQ(
            test::decodePayload<DefaultCodec>(payload, {plane.headerSize, width, plane.size()}),
            plane.bytes);
      }
    }
  }
}

// Long runs of one value (white paper is 1 in a plane from a PBM, 0 from many BMPs), broken
// by specks: at a row's start and end, inside the rows above a run, as the last pixel, and
// spaced so that runs just reach, or just miss, the length coded without the windows.
TEST(DefaultCodecTest, UniformRunsMatchThePlainCodec) {
  const ByteBuffer header = {'P', '4', '\n'};
  for (uint32_t width : {4u, 19u, 20u, 23u, 24u, 64u, 100u, 333u}) {
    for (uint8_t paper : {uint8_t{0}, uint8_t{1}}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " paper " << int{paper});
      const uint32_t pixelCount = width * 40 + 7;
      Plane plane{header, 3, width};
      plane.bytes.resize(3 + size_t{pixelCount}, paper);
      std::mt19937 rng(width * 2 + paper);
      const auto ink = static_cast<uint8_t>(paper ^ 1);
      const size_t first = 3 + 3 * size_t{width} + 5;
      for (size_t k : {first, first + 1, first + 2 * width, first + 17, first + 40}) {
        if (k < plane.bytes.size()) plane.bytes[k] = ink;
      }
      for (uint32_t y = 8; y < 40; y += 3) {
        plane.bytes[3 + size_t{y} * width] = ink;                  // row start
        plane.bytes[3 + size_t{y} * width + width - 1] = ink;      // row end
        plane.bytes[3 + size_t{y} * width + rng() % width] = ink;  // anywhere
        // Two specks 16 + 8 apart: the run between them is exactly 16 pixels long.
        if (y % 2 == 0 && width >= 30) {
          const size_t at = 3 + size_t{y} * width + 2;
          plane.bytes[at] = ink;
          plane.bytes[at + 24] = ink;
        }
      }
      // Dotted rows under blank ones: runs that end after a few pixels, again and again.
      for (uint32_t y : {21u, 34u}) {
        for (uint32_t x = y % 5; x < width; x += y % 4 + 5)
          plane.bytes[3 + size_t{y} * width + x] = ink;
      }
      plane.bytes.back() = ink;
      const ByteBuffer payload = compressPlane(plane);
      ASSERT_EQ(payload, test::plainDefaultEncode(plane));
      ASSERT_EQ(test::decodePayload<DefaultCodec>(payload, {plane.headerSize, width, plane.size()}),
                plane.bytes);
    }
  }
}

// Planes past the page index bounds: bits 8-10 above 2^19, 11-13 above 2^21, 14-15 above 2^23.
// The plain codec pins the payload, the round trip the decoder. (Smaller planes are compared in
// GeneratedPlanesRoundTrip; the bounds themselves in the context tests.)
TEST(DefaultCodecTest, LargePlanesUseWidePageIndexes) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t pixelCount;
    Pattern pattern;
  };
  const Case cases[] = {
      {"JustAbove2^19", 512, (1u << 19) + 1 - 13, Pattern::TextLike},
      {"Above2^21", 1728, (1u << 21) + 1000, Pattern::TextLike},
      {"Above2^23", 1728, (1u << 23) + 1000, Pattern::TextLike},
  };
  const ByteBuffer header = {'P', '4', '\n', '1', '7', '2', '8', ' ', '1', '2', '2', '0', '\n'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plane plane = makePlane(header, c.width, c.pixelCount, c.pattern, 99);
    const ByteBuffer payload = compressPlane(plane);
    EXPECT_EQ(payload, test::plainDefaultEncode(plane));
    EXPECT_EQ(test::decodePayload<DefaultCodec>(payload, plane.shape()), plane.bytes);
  }
}

// Noise fills the context space densely. Small planes keep their states in the flat table;
// above 2^23 bytes the hashed rows move to whole pages part way through the plane (here in
// the noise at its top), which must not change a byte of the payload either.
TEST(DefaultCodecTest, DensePlanesMatchThePlainCodec) {
  struct Case {
    uint32_t width;
    uint32_t pixelCount;
    uint32_t noisePixels;
  };
  for (const Case c : {Case{40, 90000, 90000}, Case{200, 90000, 90000},
                       Case{1728, (1u << 23) + 100, 1728 * 600}}) {
    SCOPED_TRACE(c.pixelCount);
    Plane plane = makePlane({7, 7}, c.width, c.noisePixels, Pattern::Noise, c.width);
    plane.bytes.resize(plane.headerSize + c.pixelCount, 0);
    const ByteBuffer payload = compressPlane(plane);
    ASSERT_EQ(payload, test::plainDefaultEncode(plane));
    ASSERT_EQ(test::decodePayload<DefaultCodec>(payload, plane.shape()), plane.bytes);
  }
}

// Noise costs about a bit per pixel: the payload grows far beyond any small buffer.
TEST(DefaultCodecTest, NoiseRoundTrips) {
  const Plane plane = makePlane({1, 2, 3}, 61, 400000, Pattern::Noise, 5);
  const ByteBuffer payload = compressPlane(plane);
  EXPECT_GT(payload.size(), 400000u / 8 * 95 / 100);
  EXPECT_EQ(test::decodePayload<DefaultCodec>(payload, plane.shape()), plane.bytes);
}

// A header size beyond the plane (a damaged container) codes just the plane's bytes as header.
TEST(DefaultCodecTest, HeaderSizeBeyondPlane) {
  Plane plane{{9, 8, 7, 6}, 10, 4};
  const ByteBuffer payload = compressPlane(plane);
  EXPECT_EQ(test::decodePayload<DefaultCodec>(payload, plane.shape()), plane.bytes);
}

// A damaged, cut or foreign payload decodes to some plane of the right size, the one the plain
// decoder gives: nothing written past the plane, nothing read past the payload.
TEST(DefaultCodecTest, DamagedPayloadsDecodeWithinBounds) {
  const ByteBuffer header = {'P', '4', '\n', '4', '0', ' ', '3', '0', '\n'};
  for (uint32_t width : {2u, 40u}) {
    SCOPED_TRACE(width);
    const Plane plane = makePlane(header, width, 1200, Pattern::TextLike, 3);
    const ByteBuffer payload = compressPlane(plane);
    std::vector<ByteBuffer> damaged;
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, payload.size() / 2, payload.size() - 1}) {
      damaged.emplace_back(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (size_t at : {size_t{0}, size_t{5}, payload.size() / 2, payload.size() - 1}) {
      ByteBuffer flipped(payload);
      flipped[at] ^= 0x10;
      damaged.push_back(flipped);
    }
    std::mt19937 rng(11);
    ByteBuffer noise(300);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    damaged.push_back(noise);
    damaged.push_back(ByteBuffer(300, 0xFF));
    for (size_t k = 0; k < damaged.size(); ++k) {
      SCOPED_TRACE(k);
      const ByteBuffer out = test::decodePayload<DefaultCodec>(damaged[k], plane.shape());
      EXPECT_EQ(out, test::plainDefaultDecode(damaged[k], plane.shape()));
    }
  }
}

}  // namespace
}  // namespace drel
