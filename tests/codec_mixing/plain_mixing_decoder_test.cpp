// The mixing codec against a decoder written from its payload format alone.
#include "support/plain_mixing_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec_mixing/mixing_codec.h"
#include "support/codec_harness.h"
#include "support/image_builder.h"
#include "support/mixing_planes.h"

namespace drel {
namespace {

using test::makePlane;
using test::Pattern;

struct NamedPlane {
  const char* name;
  std::vector<uint8_t> plane;
  uint32_t headerSize;
  uint32_t width;
};

PlaneShape shapeOf(const NamedPlane& c) {
  return {c.headerSize, c.width, static_cast<uint32_t>(c.plane.size())};
}

// Encodes with the codec; the plain decoder and the codec's own decoder must both give the plane.
void expectBothDecode(const std::vector<uint8_t>& plane, const PlaneShape& shape) {
  const ByteBuffer payload = test::encodePlane<MixingCodec>(plane, shape);
  const ByteBuffer plain = test::plainMixingDecode(shape, payload);
  EXPECT_TRUE(plain == plane) << "the plain decoder differs first at "
                              << std::mismatch(plain.begin(), plain.end(), plane.begin()).first -
                                     plain.begin();
  EXPECT_TRUE(test::decodePayload<MixingCodec>(payload, shape) == plane);
}

TEST(PlainMixingDecoderTest, DecodesThePinnedPayloads) {
  const std::vector<uint8_t> pbmHeader = {'P', '4', '\n', '3', '0', '0', ' ', '2', '0', '0', '\n'};
  const NamedPlane cases[] = {
      {"text", makePlane(pbmHeader, test::textPage(300, 200, 3)), 11, 300},
      {"halftone", makePlane({}, test::halftone(256, 128)), 0, 256},
      {"blank", makePlane({}, test::makeBitmap(1728, 500, Pattern::Blank)), 0, 1728},
      {"tiny", makePlane({'x'}, test::makeBitmap(3, 2, Pattern::Checkerboard)), 1, 3},
      {"narrow", makePlane({}, test::makeBitmap(3, 300, Pattern::TextLike, 4)), 0, 3},
      {"noise", makePlane({}, test::makeBitmap(61, 40, Pattern::Noise, 8)), 0, 61},
  };
  for (const NamedPlane& c : cases) {
    SCOPED_TRACE(c.name);
    expectBothDecode(c.plane, shapeOf(c));
  }
}

}  // namespace
}  // namespace drel
