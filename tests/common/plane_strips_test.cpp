// The packed plane's conversions, and the default and text codecs coding strip by strip: at every
// strip edge (planes of one and two rows, of the rows behind a strip, of one strip and one row
// more, of two strips and a part of a row) the payload must be the plain reference codecs' byte
// for byte, and decoding must give the plane back through an unpacking of the tests' own.
#include "common/plane_strips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"
#include "common/packed_plane.h"
#include "support/codec_harness.h"
#include "support/packed_fixture.h"
#include "support/plain_default_codec.h"
#include "support/plain_text_codec.h"

namespace drel {
namespace {

using test::Plane;

// `header` bytes, then `pixels` pixels in regions of one value a few hundred pixels long, each
// sprinkled with pixels of the other: uniform runs cross the strip edges, and
// each value lies on either side of one.
Plane regionsPlane(uint32_t headerSize, uint32_t width, uint64_t pixels, uint32_t seed) {
  std::mt19937 rng(seed);
  Plane plane{ByteBuffer(headerSize + pixels), headerSize, width};
  for (uint32_t k = 0; k < headerSize; ++k) plane.bytes[k] = static_cast<uint8_t>(rng());
  uint32_t value = rng() & 1;
  uint64_t regionEnd = 0;
  for (uint64_t p = 0; p < pixels; ++p) {
    if (p == regionEnd) {
      value ^= 1;
      regionEnd = p + 1 + rng() % 700;
    }
    plane.bytes[headerSize + p] = static_cast<uint8_t>(value ^ (rng() % 53 == 0 ? 1 : 0));
  }
  return plane;
}

TEST(PackedPlane, ConvertsAsTheLayoutDefinesForEveryWidthAndLength) {
  std::mt19937 rng(3);
  for (const uint32_t width : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 65u, 1000u, 0xFFFFFFFFu}) {
    for (const uint32_t pixels : {0u, 1u, 7u, 8u, 9u, 64u, 65u, 130u, 1001u, 3001u}) {
      for (const uint32_t headerSize : {0u, 5u}) {
        SCOPED_TRACE(testing::Message()
                     << "width " << width << " pixels " << pixels << " header " << headerSize);
        Plane plane{ByteBuffer(headerSize + pixels), headerSize, width};
        for (auto& b : plane.bytes) b = static_cast<uint8_t>(rng() & 1);
        const PlaneShape shape = plane.shape();
        const ByteBuffer expected = test::packFixture(plane.bytes, shape);
        ASSERT_EQ(packedSizeOf(shape), expected.size());

        ByteBuffer packed(expected.size() + 1, 0xA5);
        packPlane(shape, plane.bytes.data(), std::span<uint8_t>(packed).first(expected.size()));
        EXPECT_EQ(packed.back(), 0xA5);
        packed.pop_back();
        EXPECT_EQ(packed, expected);

        // The bits that are no pixels are ignored when read.
        ByteBuffer dirty = expected;
        for (auto& b : dirty) b |= static_cast<uint8_t>(rng());
        const ByteBuffer pixelsOf = test::unpackFixture(dirty, shape);
        ByteBuffer plain(plane.size() + 1, 0xA5);
        unpackPlane(shape, dirty, plain.data());
        EXPECT_EQ(plain.back(), 0xA5);
        plain.pop_back();
        EXPECT_EQ(plain, pixelsOf);
      }
    }
  }
}

// The plane lengths, in pixels after the header, at which strips begin and end for `width`.
std::vector<uint64_t> stripEdgeLengths(uint32_t width) {
  const uint64_t strip = stripPixelsOf(width);
  const uint64_t behind = rowsBehindOf(width);
  if (width == 0 || width > 4 * StripPixels) {
    // No whole row in any of these planes: strips of pixels (width 0), or the whole plane in
    // one strip.
    const uint64_t s = StripPixels;
    return {1, 2, 5, 6, s - 1, s, s + 1, 2 * s + 3};
  }
  const uint64_t behindRows = (behind + width - 1) / width;
  const uint64_t stripRows = strip / width;
  std::vector<uint64_t> lengths;
  for (const uint64_t rows : {uint64_t{1}, uint64_t{2}, behindRows, behindRows + 1, stripRows,
                              stripRows + 1, 2 * stripRows + 1}) {
    lengths.push_back(rows * width);
    lengths.push_back(rows * width + width / 2 + 1);  // and a part of a row after them
  }
  return lengths;
}

TEST(PlaneStrips, CodecsCodeEveryStripEdgeAsTheReferenceCodecs) {
  uint32_t seed = 1;
  for (const uint32_t width :
       {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 65u, 1728u, 70000u, 1u << 20, 0xFFFFFFFFu}) {
    for (const uint64_t pixels : stripEdgeLengths(width)) {
      const uint32_t headerSize = seed % 2 == 0 ? 0 : 11;
      SCOPED_TRACE(testing::Message()
                   << "width " << width << " pixels " << pixels << " header " << headerSize);
      const Plane plane = regionsPlane(headerSize, width, pixels, ++seed);
      EXPECT_EQ(test::expectRoundTrip<DefaultCodec>(plane), test::plainDefaultEncode(plane));
      EXPECT_EQ(test::expectRoundTrip<TextCodec>(plane), test::plainTextEncode(plane));
    }
  }
}

// Planes of one value throughout: one uniform run from the full context's start to
// the end, cut by every strip edge.
TEST(PlaneStrips, UniformPlanesAcrossStripsCodeAsTheReferenceCodecs) {
  for (const uint32_t width : {1u, 4u, 9u, 1728u}) {
    for (const uint8_t value : {uint8_t{0}, uint8_t{1}}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " value " << int{value});
      const uint64_t pixels = 3 * stripPixelsOf(width) + width / 2;
      const Plane plane{ByteBuffer(pixels, value), 0, width};
      EXPECT_EQ(test::expectRoundTrip<DefaultCodec>(plane), test::plainDefaultEncode(plane));
      EXPECT_EQ(test::expectRoundTrip<TextCodec>(plane), test::plainTextEncode(plane));
    }
  }
}

}  // namespace
}  // namespace drel
