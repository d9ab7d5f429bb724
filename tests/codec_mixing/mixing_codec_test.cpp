// The mixing codec as a whole: round trips over generated planes of every awkward shape, damaged
// payloads that must stay inside their buffers, payloads pinned by digest, and the bound on what
// a payload can stand for.
#include "codec_mixing/mixing_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/codec_harness.h"
#include "support/image_builder.h"
#include "support/mixing_planes.h"
#include "support/sha256.h"

namespace drel {
namespace {

using test::halftone;
using test::makePlane;
using test::Pattern;
using test::textPage;

PlaneShape shapeOf(const std::vector<uint8_t>& plane, uint32_t headerSize, uint32_t width) {
  return {headerSize, width, static_cast<uint32_t>(plane.size())};
}

// Decodes into a buffer with guard bytes after the plane, from an exact-size copy of the payload
// (so that a read past either end is caught by AddressSanitizer); checks the guards.
std::vector<uint8_t> decodeGuarded(const PlaneShape& shape, const std::vector<uint8_t>& payload) {
  return test::decodePayload<MixingCodec>(payload, shape);
}

void expectRoundTrip(const std::vector<uint8_t>& plane, uint32_t headerSize, uint32_t width) {
  const PlaneShape shape = shapeOf(plane, headerSize, width);
  const ByteBuffer payload = test::encodePlane<MixingCodec>(plane, shape);
  EXPECT_FALSE(payload.empty());
  EXPECT_EQ(decodeGuarded(shape, payload), plane);
}

TEST(MixingCodecTest, RoundTripsEveryNarrowAndOddShape) {
  const Pattern patterns[] = {Pattern::Blank, Pattern::Full, Pattern::Checkerboard, Pattern::Noise,
                              Pattern::TextLike};
  const std::vector<uint8_t> header = {'P', '4', '\n', 0x00, 0xFF};
  for (uint32_t width = 0; width <= 70; ++width) {
    for (const uint32_t height : {0u, 1u, 3u, 17u}) {
      const Pattern pattern = patterns[(width + height) % 5];
      SCOPED_TRACE(testing::Message() << "width " << width << " height " << height << " pattern "
                                      << static_cast<int>(pattern));
      // Width 0 has no rows: its pixels are one row of 8 * height pixels.
      const test::Bitmap b = test::makeBitmap(width == 0 ? 8 * height : width,
                                              width == 0 ? 1 : height, pattern, width + 1);
      expectRoundTrip(makePlane(width % 3 == 0 ? std::vector<uint8_t>{} : header, b),
                      width % 3 == 0 ? 0 : 5, width);
    }
  }
}

TEST(MixingCodecTest, RoundTripsPagesWithRunsAndEveryPattern) {
  struct Case {
    const char* name;
    test::Bitmap bitmap;
  };
  const Case cases[] = {
      {"text", textPage(300, 200, 3)},
      {"text, rows longer than a run", textPage(2500, 40, 4)},
      {"halftone", halftone(200, 90)},
      {"blank", test::makeBitmap(1728, 60, Pattern::Blank)},
      {"full", test::makeBitmap(1000, 30, Pattern::Full)},
      {"noise", test::makeBitmap(257, 40, Pattern::Noise)},
      {"checkerboard", test::makeBitmap(100, 50, Pattern::Checkerboard)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRoundTrip(makePlane({}, c.bitmap), 0, c.bitmap.width);
    // A partial last row: the plane ends inside it.
    std::vector<uint8_t> cut = makePlane({}, c.bitmap);
    cut.resize(cut.size() - c.bitmap.width / 2 - 1);
    expectRoundTrip(cut, 0, c.bitmap.width);
  }
}

TEST(MixingCodecTest, RoundTripsHeaderBytesOfEveryValue) {
  std::vector<uint8_t> header(512);
  for (size_t k = 0; k < header.size(); ++k) header[k] = static_cast<uint8_t>(k * 7 + k / 256);
  const test::Bitmap b = textPage(40, 30, 9);
  expectRoundTrip(makePlane(header, b), 512, 40);
  // A plane of header bytes only, and an empty plane.
  expectRoundTrip(header, 512, 40);
  expectRoundTrip({}, 0, 0);
}

TEST(MixingCodecTest, HugeWidthsKeepToThePlane) {
  // Widths far beyond the pixels: one partial row.
  const test::Bitmap b = textPage(500, 3, 2);
  const std::vector<uint8_t> plane = makePlane({1, 2, 3}, b);
  for (const uint32_t width : {1501u, 100000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(width);
    expectRoundTrip(plane, 3, width);
  }
}

// A payload cut short, damaged or made up decodes within its buffers (the harness's guards and
// exact-size copies) and as if zeros followed it: bytes past the end read as 0, whatever the
// payload's length, so the same payload with zeros appended gives the same plane.
// Bytes past a payload's end read as 0 until the decoder is well past it; then it stops and the
// rest of the plane stays 0. So more zeros after a payload only let the decoder go on: up to
// where the shorter one stopped both planes agree, and from the first difference on the shorter
// one is all 0. A whole payload is decoded long before its decoder stops.
TEST(MixingCodecTest, DamagedPayloadsStayInsideTheirBuffersAndReadZerosPastTheEnd) {
  const test::Bitmap b = textPage(200, 60, 5);
  const std::vector<uint8_t> plane = makePlane({'h', 'd'}, b);
  const PlaneShape shape = shapeOf(plane, 2, 200);
  const ByteBuffer payload = test::encodePlane<MixingCodec>(plane, shape);
  std::mt19937 rng(11);
  const auto expectZerosAfter = [](const PlaneShape& s, const ByteBuffer& bytes) {
    const std::vector<uint8_t> decoded = decodeGuarded(s, bytes);
    ByteBuffer padded = bytes;
    padded.resize(bytes.size() + 5, 0);
    const std::vector<uint8_t> goneOn = decodeGuarded(s, padded);
    EXPECT_EQ(goneOn.size(), decoded.size());
    const auto differs = std::mismatch(decoded.begin(), decoded.end(), goneOn.begin()).first;
    EXPECT_TRUE(std::all_of(differs, decoded.end(), [](uint8_t v) { return v == 0; }))
        << "first difference at " << differs - decoded.begin();
    return decoded;
  };
  // Cut at every length up to a few bytes, then at a few longer ones; the whole payload last.
  for (size_t length = 0; length < payload.size(); length += length < 8 ? 1 : payload.size() / 7) {
    SCOPED_TRACE(length);
    expectZerosAfter(shape,
                     ByteBuffer(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(length)));
  }
  EXPECT_EQ(expectZerosAfter(shape, payload), plane);
  ByteBuffer padded = payload;
  padded.resize(payload.size() + 5, 0);
  EXPECT_EQ(decodeGuarded(shape, padded), plane);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    ByteBuffer damaged = payload;
    damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    expectZerosAfter(shape, damaged);
    ByteBuffer random(rng() % 300);
    for (auto& x : random) x = static_cast<uint8_t>(rng());
    expectZerosAfter(shape, random);
    // Random bytes for planes of other shapes, where runs and rows fall elsewhere.
    const PlaneShape other{static_cast<uint32_t>(rng() % 4), static_cast<uint32_t>(rng() % 80),
                           static_cast<uint32_t>(rng() % 5000)};
    decodeGuarded({std::min(other.headerSize, other.planeSize), other.width, other.planeSize},
                  random);
  }
  // All-0xFF and all-0x00 payloads make the longest runs and the most 1s.
  decodeGuarded(shape, ByteBuffer(500, 0xFF));
  expectZerosAfter(shape, ByteBuffer(500, 0x00));
}

// A change in any of these digests is a change of the payload format: update them in a commit of
// its own, saying why, together with docs/MIXING_FORMAT.md.
TEST(MixingCodecTest, PayloadsArePinned) {
  struct Case {
    const char* name;
    std::vector<uint8_t> plane;
    uint32_t headerSize;
    uint32_t width;
    size_t payloadSize;
    const char* digest;
  };
  const std::vector<uint8_t> pbmHeader = {'P', '4', '\n', '3', '0', '0', ' ', '2', '0', '0', '\n'};
  const Case cases[] = {
      {"text", makePlane(pbmHeader, textPage(300, 200, 3)), 11, 300, 116,
       "1b59167f11ed53d86e9e22836d2970f6582c674ddeae1dc04a91538777017fca"},
      {"halftone", makePlane({}, halftone(256, 128)), 0, 256, 106,
       "293be19b88de856cbae5215a048e1e471cc36d8202532053935baaeb6dd7b0b6"},
      {"blank", makePlane({}, test::makeBitmap(1728, 500, Pattern::Blank)), 0, 1728, 4,
       "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119"},
      {"tiny", makePlane({'x'}, test::makeBitmap(3, 2, Pattern::Checkerboard)), 1, 3, 3,
       "b1958da8b7ad30b657ae7b91620247c90635aefd0fc950224f2b2f02515ecff1"},
      {"narrow", makePlane({}, test::makeBitmap(3, 300, Pattern::TextLike, 4)), 0, 3, 67,
       "417177cbdfb5762b2db933310925edc04ccb78df37deb149083e2c4042c33074"},
      {"noise", makePlane({}, test::makeBitmap(61, 40, Pattern::Noise, 8)), 0, 61, 314,
       "d31326b1c4ac1b59ae190bf94014dd76d282b8d9040ebed04c21850899e8e128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlaneShape shape = shapeOf(c.plane, c.headerSize, c.width);
    const ByteBuffer payload = test::encodePlane<MixingCodec>(c.plane, shape);
    const std::string digest = test::sha256Hex(payload);
    EXPECT_EQ(payload.size(), c.payloadSize);
    EXPECT_EQ(digest, c.digest) << "now " << payload.size() << ", \"" << digest << "\"";
    EXPECT_EQ(decodeGuarded(shape, payload), c.plane);
  }
}

// A hostile payload: the zeros past its end decide as many pixels as the plane has, one at a
// time where no runs can be (a single row of 1, a column), so the decoder stops once it is
// well past the payload's end. What it decodes is bounded by the bytes it read: at most 22,724
// decisions a byte, of the payload and the few bytes past it that the encoder's streams need;
// the rest of the plane stays 0. Each plane is far larger than that.
TEST(MixingCodecTest, DecodingStopsOnceWellPastThePayload) {
  const struct {
    const char* name;
    PlaneShape shape;
  } cases[] = {
      {"a single row", {0, 0, 1u << 22}},
      {"width 2^32 - 1", {0, 0xFFFFFFFF, 1u << 22}},
      {"width 1", {0, 1, 1u << 22}},
      {"width 1728", {0, 1728, 1u << 22}},
      {"header bytes", {1u << 22, 0, 1u << 22}},
  };
  std::mt19937 rng(17);
  for (const auto& c : cases) {
    for (const size_t length : {size_t{1}, size_t{16}, size_t{300}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", payload of " << length);
      std::vector<uint8_t> payload(length);
      for (uint8_t& b : payload) b = static_cast<uint8_t>(rng());
      const std::vector<uint8_t> plane = decodeGuarded(c.shape, payload);
      ASSERT_EQ(plane.size(), c.shape.planeSize);
      const auto lastSet =
          std::find_if(plane.rbegin(), plane.rend(), [](uint8_t v) { return v != 0; });
      const auto decoded = static_cast<uint64_t>(plane.rend() - lastSet);
      EXPECT_LE(decoded, 22724 * (uint64_t{length} + 16)) << "plane bytes up to the last set one";
    }
  }
}

TEST(MixingCodecTest, CheapestPlanesKeepWithinHalfTheBound) {
  // Uniform planes cost the least per byte: runs where the width allows them, else one pixel at a
  // time at the most confident probability; header bytes of one value.
  struct Case {
    uint32_t headerSize, width, planeSize;
    uint8_t value;
  };
  const Case cases[] = {
      {0, 1, 1 << 20, 0},
      {0, 1, 1 << 20, 1},
      {0, 3, 1 << 20, 1},
      {0, 64, 1 << 22, 0},
      {0, 1728, 1 << 22, 0},
      {0, 1728, 1 << 22, 1},
      {0, 0, 1 << 23, 0},
      {0, 4960, 1 << 23, 0},
      {0, 1u << 20, 1 << 23, 0},
      {1 << 20, 0, 1 << 20, 0},
      {1 << 20, 0, 1 << 20, 0xFF},
      // Around the width where runs pass the pixels' rate, and a single row of 1, which has no
      // rows above to run along.
      {0, 16, 1 << 22, 0},
      {0, 17, 1 << 22, 0},
      {0, 32, 1 << 22, 0},
      {0, 0xFFFFFFFF, 1 << 22, 1},
      {0, 0, 1 << 22, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " size " << c.planeSize);
    const std::vector<uint8_t> plane(c.planeSize, c.value);
    const ByteBuffer payload =
        test::encodePlane<MixingCodec>(plane, {c.headerSize, c.width, c.planeSize});
    EXPECT_LE(2 * uint64_t{c.planeSize},
              maxPlaneBytes(MixingCodec::planeBound(c.width), c.headerSize, payload.size()));
  }
}

}  // namespace
}  // namespace drel

namespace drel {
namespace {

// Encoding from a packed plane the caller gives up: the payload encode gives, and the packed
// plane's whole pages read 0 after (its partly covered ends keep their bytes).
TEST(MixingCodecTest, EncodeReleasingCodesWhatEncodeCodes) {
  const std::vector<uint8_t> unpacked = makePlane({'P', '4', '\n'}, textPage(1600, 400, 9));
  const PlaneShape shape = shapeOf(unpacked, 3, 1600);
  const ByteBuffer plane = test::packFixture(unpacked, shape);
  const ByteBuffer expected = PredictedShapeMixingCodec::encode(shape, plane);
  ByteBuffer given = plane;
  EXPECT_EQ(PredictedShapeMixingCodec::encodeReleasing(shape, given), expected);
  EXPECT_TRUE(test::decodePayload<PredictedShapeMixingCodec>(expected, shape) == unpacked);
#if defined(__linux__)
  const auto start = reinterpret_cast<uintptr_t>(given.data());
  const uintptr_t first = (start + 4095) / 4096 * 4096 - start;
  const uintptr_t last = (start + given.size()) / 4096 * 4096 - start;
  ASSERT_LT(first, last);
  for (size_t k = 0; k < given.size(); ++k) {
    ASSERT_EQ(given[k], k >= first && k < last ? 0 : plane[k]) << "byte " << k;
  }
#endif
}

// A chain of pages of different shapes: each page comes back through a decoding chain fed the
// payloads in order; the first payload is the one the page gets alone, and the later ones gain
// from what the models learned before (a repeated page costs at least a fifth less than alone).
// A later page decoded by a fresh chain instead of the one that coded the pages before it does
// not come back.
TEST(MixingChainTest, PagesComeBackInOrderAndLearnFromThePagesBefore) {
  const std::vector<std::vector<uint8_t>> pages = {
      makePlane({'P', '4'}, textPage(200, 96, 1)),
      makePlane({}, textPage(133, 70, 2)),
      makePlane({'P', '4', ' '}, textPage(200, 96, 1)),
  };
  const std::vector<uint32_t> widths = {200, 133, 200};
  const std::vector<uint32_t> headers = {2, 0, 3};
  MixingChain encoder;
  std::vector<ByteBuffer> payloads;
  for (size_t k = 0; k < pages.size(); ++k) {
    const PlaneShape shape = shapeOf(pages[k], headers[k], widths[k]);
    const ByteBuffer packed = test::packFixture(pages[k], shape);
    payloads.push_back(encoder.encode(shape, packed));
  }
  EXPECT_EQ(payloads[0],
            test::encodePlane<MixingCodec>(pages[0], shapeOf(pages[0], headers[0], widths[0])));
  const ByteBuffer alone =
      test::encodePlane<MixingCodec>(pages[2], shapeOf(pages[2], headers[2], widths[2]));
  EXPECT_LT(payloads[2].size() * 5, alone.size() * 4);

  MixingChain decoder;
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k);
    const PlaneShape shape = shapeOf(pages[k], headers[k], widths[k]);
    ByteBuffer packed(test::packedBytesOf(shape));
    decoder.decode(shape, payloads[k], packed);
    EXPECT_EQ(test::unpackFixture(packed, shape), pages[k]);
  }
  const PlaneShape last = shapeOf(pages[2], headers[2], widths[2]);
  EXPECT_NE(decodeGuarded(last, payloads[2]), pages[2]);
}

}  // namespace
}  // namespace drel
