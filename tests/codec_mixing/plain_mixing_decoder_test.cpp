// The mixing codec against a decoder written from its payload format alone: the codec's payloads
// of every generation for planes of every awkward shape, for pages of set type whose shapes the
// second and third generations place by reference, for the pages of a chain, for damaged and
// arbitrary bytes and in the files of the second release must decode to the same planes through
// both.
#include "support/plain_mixing_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec_mixing/mixing_codec.h"
#include "codec_mixing/shape_finder.h"
#include "fuzz_input.h"
#include "image/pixel_plane.h"
#include "support/codec_harness.h"
#include "support/glyph_lines.h"
#include "support/image_builder.h"
#include "support/independent_reader.h"
#include "support/mixing_planes.h"
#include "support/packed_fixture.h"
#include "support/shape_layer_writer.h"

namespace drel {
namespace {

using test::makePlane;
using test::Pattern;

struct NamedPlane {
  std::string name;
  std::vector<uint8_t> plane;
  uint32_t headerSize;
  uint32_t width;
};

PlaneShape shapeOf(const NamedPlane& c) {
  return {c.headerSize, c.width, static_cast<uint32_t>(c.plane.size())};
}

// Where two planes first differ, for the failure message.
ptrdiff_t firstDifference(const ByteBuffer& a, const ByteBuffer& b) {
  if (a.size() != b.size()) return -1;
  return std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
}

// A payload generation and the codec that writes it.
struct Generation {
  int number;
  ByteBuffer (*encode)(const ByteBuffer& plane, const PlaneShape& shape);
  ByteBuffer (*decode)(const ByteBuffer& payload, const PlaneShape& shape);
};
const Generation Generations[] = {
    {1,
     [](const ByteBuffer& p, const PlaneShape& s) { return test::encodePlane<MixingCodec>(p, s); },
     [](const ByteBuffer& p, const PlaneShape& s) {
       return test::decodePayload<MixingCodec>(p, s);
     }},
    {2,
     [](const ByteBuffer& p, const PlaneShape& s) {
       return test::encodePlane<ShapeMixingCodec>(p, s);
     },
     [](const ByteBuffer& p, const PlaneShape& s) {
       return test::decodePayload<ShapeMixingCodec>(p, s);
     }},
    {3,
     [](const ByteBuffer& p, const PlaneShape& s) {
       return test::encodePlane<PredictedShapeMixingCodec>(p, s);
     },
     [](const ByteBuffer& p, const PlaneShape& s) {
       return test::decodePayload<PredictedShapeMixingCodec>(p, s);
     }},
};
const Generation& FirstGeneration = Generations[0];
// The generations with a shape layer.
const Generation* const ShapeGenerations[] = {&Generations[1], &Generations[2]};

// The plain decoder gives the plane that the codec's own decoder gives; returns it.
ByteBuffer expectSameDecoding(const Generation& g, const PlaneShape& shape,
                              const ByteBuffer& payload) {
  const ByteBuffer plain = test::plainMixingDecode(shape, payload, g.number);
  const ByteBuffer codec = g.decode(payload, shape);
  EXPECT_TRUE(plain == codec) << "generation " << g.number
                              << ": the decoders differ first at plane byte "
                              << firstDifference(plain, codec);
  return plain;
}
ByteBuffer expectSameDecoding(const PlaneShape& shape, const ByteBuffer& payload) {
  return expectSameDecoding(FirstGeneration, shape, payload);
}

// Encodes with the codec; both decoders must give the plane back.
void expectBothDecode(const Generation& g, const std::vector<uint8_t>& plane,
                      const PlaneShape& shape) {
  const ByteBuffer payload = g.encode(plane, shape);
  const ByteBuffer plain = expectSameDecoding(g, shape, payload);
  EXPECT_TRUE(plain == plane) << "generation " << g.number
                              << ": the plain decoder differs from the plane first at "
                              << firstDifference(plain, plane);
}
void expectBothDecode(const std::vector<uint8_t>& plane, const PlaneShape& shape) {
  for (const Generation& g : Generations) expectBothDecode(g, plane, shape);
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
      {"set type", test::inkPlane({}, test::glyphLines(300, 120, 1)), 0, 300},
      {"set type, some copies changed", test::inkPlane({}, test::glyphLines(257, 90, 2, 5)), 0,
       257},
      {"set type, a larger page", test::inkPlane({}, test::glyphLines(600, 300, 3)), 0, 600},
  };
  for (const NamedPlane& c : cases) {
    SCOPED_TRACE(c.name);
    expectBothDecode(c.plane, shapeOf(c));
  }
  // The codec's own finder places glyphs of set type (which pages it judges worth it is its
  // choice), so its shape layer is held to the plain decoder here too.
  for (const Generation* g : ShapeGenerations) {
    int64_t known = 0;
    for (const NamedPlane& c : cases) {
      if (!c.name.starts_with("set type")) continue;
      test::PlainMixingDecoder plain(g->number);
      plain.decode(shapeOf(c), g->encode(c.plane, shapeOf(c)));
      known += std::count(plain.knownPixels().begin(), plain.knownPixels().end(), 1);
    }
    EXPECT_GT(known, 10000) << "generation " << g->number;
  }
}

// The rotations that pack a hashed template's rows into one word, against the values the format
// gives for checking; every template's rotated rows must not overlap.
TEST(PlainMixingDecoderTest, PacksTheHashedTemplatesAsTheFormatSays) {
  namespace pm = test::plain_mixing;
  struct Case {
    pm::Model model;
    std::vector<int> rotations;  // of windows 0, 1, ...; -1 where the template has no pixel
  };
  const Case cases[] = {
      {pm::Nested25, {0, 11, 19, 0}},
      {pm::Tall, {0, 0, 4, 7, 10, 13, 16, 18, 19, 20, 21, 22, 23}},
      {pm::Sparse, {0, -1, -1, 1, 1, 2, 14, 12, 16, 14, 18, 16, 27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.model));
    const pm::Packing& packing = pm::packings()[c.model];
    for (size_t k = 0; k < c.rotations.size(); ++k) {
      EXPECT_EQ(packing.mask[k] != 0, c.rotations[k] >= 0) << "window " << k;
      if (c.rotations[k] >= 0) {
        EXPECT_EQ(packing.rotation[k], c.rotations[k]) << "window " << k;
      }
    }
  }
  for (size_t m = pm::FirstHashed; m < pm::FirstHashed + pm::HashedCount; ++m) {
    const pm::Packing& packing = pm::packings()[m];
    uint64_t taken = 0;
    int pixels = 0;
    for (size_t k = 0; k < 13; ++k) {
      const uint64_t rotated = std::rotl(packing.mask[k], packing.rotation[k]);
      EXPECT_EQ(rotated & taken, 0u) << "model " << m << " window " << k;
      taken |= rotated;
      pixels += std::popcount(packing.mask[k]);
    }
    // The west pixel is left out of the hash.
    int templatePixels = 0;
    for (const pm::Span& span : pm::templates()[m]) templatePixels += span.b - span.a + 1;
    EXPECT_EQ(pixels, templatePixels - 1) << "model " << m;
  }
}

// Every width up to 70, with and without header bytes, heights that leave the windows above
// partly outside the plane, every pattern.
TEST(PlainMixingDecoderTest, DecodesEveryNarrowAndOddShape) {
  const Pattern patterns[] = {Pattern::Blank, Pattern::Full, Pattern::Checkerboard, Pattern::Noise,
                              Pattern::TextLike};
  const uint32_t heights[] = {0, 1, 2, 3, 9, 17, 30};
  const std::vector<uint8_t> header = {'P', '4', '\n', 0x00, 0xFF, 0x80, 0x7F};
  for (uint32_t width = 0; width <= 70; ++width) {
    const uint32_t height = heights[width % 7];
    const Pattern pattern = patterns[width % 5];
    SCOPED_TRACE(testing::Message() << "width " << width << " height " << height << " pattern "
                                    << static_cast<int>(pattern));
    // Width 0 has no rows: its pixels are one row.
    const test::Bitmap b = test::makeBitmap(width == 0 ? 8 * height : width,
                                            width == 0 ? 1 : height, pattern, width + 1);
    const bool withHeader = width % 3 != 0;
    // (Pushed pixel by pixel: gcc 12 takes an insert after a 7-byte copy for an overread.)
    std::vector<uint8_t> plane = withHeader ? header : std::vector<uint8_t>{};
    for (const uint8_t v : b.pixels) plane.push_back(v);
    expectBothDecode(plane, {withHeader ? 7u : 0u, width, static_cast<uint32_t>(plane.size())});
  }
}

// Long runs (rows longer than a run's cut at 1024, uniform planes of either value), pages, noise,
// partial last rows, widths beyond the pixels, header bytes of every value.
TEST(PlainMixingDecoderTest, DecodesPagesRunsAndHeaderBytes) {
  std::vector<uint8_t> everyByte(300);
  for (size_t k = 0; k < everyByte.size(); ++k)
    everyByte[k] = static_cast<uint8_t>(k * 7 + k / 256);
  std::vector<NamedPlane> cases = {
      {"text", makePlane({}, test::textPage(300, 120, 3)), 0, 300},
      {"text, rows longer than a run", makePlane({}, test::textPage(2500, 30, 4)), 0, 2500},
      {"blank, rows longer than a run", makePlane({}, test::makeBitmap(2100, 12, Pattern::Blank)),
       0, 2100},
      {"full, rows longer than a run", makePlane({}, test::makeBitmap(2100, 12, Pattern::Full)), 0,
       2100},
      {"full, narrow", makePlane({}, test::makeBitmap(20, 100, Pattern::Full)), 0, 20},
      {"halftone", makePlane({}, test::halftone(120, 60)), 0, 120},
      {"noise", makePlane({}, test::makeBitmap(257, 30, Pattern::Noise, 5)), 0, 257},
      {"checkerboard", makePlane({}, test::makeBitmap(100, 30, Pattern::Checkerboard)), 0, 100},
      {"set type", test::inkPlane({}, test::glyphLines(400, 100, 3)), 0, 400},
      {"set type, rows longer than a run", test::inkPlane({}, test::glyphLines(2300, 30, 4)), 0,
       2300},
      {"set type, narrow", test::inkPlane({}, test::glyphLines(12, 200, 5)), 0, 12},
      {"set type after header bytes", test::inkPlane(everyByte, test::glyphLines(90, 60, 6, 3)),
       300, 90},
      {"header bytes of every value, then text", makePlane(everyByte, test::textPage(40, 30, 9)),
       300, 40},
      {"header bytes only", everyByte, 300, 40},
      {"empty", {}, 0, 0},
      {"header longer than the plane", {9, 8, 7}, 10, 5},
  };
  // A partial last row: the plane ends inside it.
  for (const char* name : {"text", "blank, rows longer than a run", "full, narrow", "set type"}) {
    NamedPlane cut = *std::find_if(cases.begin(), cases.end(),
                                   [&](const NamedPlane& c) { return c.name == name; });
    cut.name += ", cut inside a row";
    cut.plane.resize(cut.plane.size() - cut.width / 2 - 1);
    cases.push_back(cut);
  }
  // Widths beyond the pixels make one partial row.
  const std::vector<uint8_t> short3 = makePlane({1, 2, 3}, test::textPage(500, 3, 2));
  for (const uint32_t width : {1501u, 100000u, 0xFFFFFFFFu}) {
    cases.push_back({"width " + std::to_string(width), short3, 3, width});
  }
  const std::vector<uint8_t> glyphRow = test::inkPlane({}, test::glyphLines(600, 12, 7));
  cases.push_back({"set type, width beyond the pixels", glyphRow, 0, 7201});
  for (const NamedPlane& c : cases) {
    SCOPED_TRACE(c.name);
    expectBothDecode(
        c.plane, {std::min<uint32_t>(c.headerSize, static_cast<uint32_t>(c.plane.size())), c.width,
                  static_cast<uint32_t>(c.plane.size())});
  }
}

// Damaged payloads decode to whatever they decode to, but the same through both decoders: cut
// short (at every length through the shape layer's start), bytes changed, random bytes for planes
// of many shapes, all-0x00 and all-0xFF (the longest runs and the most 1s; for the second
// generation the largest numbers).
TEST(PlainMixingDecoderTest, DecodesDamagedPayloadsAsTheCodecDoes) {
  struct Case {
    std::string name;
    std::vector<uint8_t> plane;
    PlaneShape shape;
  };
  const std::vector<uint8_t> text = makePlane({'h', 'd'}, test::textPage(150, 50, 5));
  const std::vector<uint8_t> type = test::inkPlane({'h', 'd'}, test::glyphLines(150, 50, 8, 4));
  const Case cases[] = {
      {"text", text, {2, 150, static_cast<uint32_t>(text.size())}},
      {"set type", type, {2, 150, static_cast<uint32_t>(type.size())}},
  };
  for (const Generation& g : Generations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "generation " << g.number << ", " << c.name);
      const ByteBuffer payload = g.encode(c.plane, c.shape);
      for (size_t length = 0; length < payload.size();
           length += length < 64 ? 1 : payload.size() / 5) {
        SCOPED_TRACE(testing::Message() << "cut to " << length);
        expectSameDecoding(
            g, c.shape,
            ByteBuffer(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(length)));
      }
      std::mt19937 rng(17);
      for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        ByteBuffer damaged = payload;
        // Half the trials damage the payload's first bytes, where the shape layer is.
        const size_t span = trial % 2 == 0 ? std::min<size_t>(payload.size(), 24) : payload.size();
        damaged[rng() % span] ^= static_cast<uint8_t>(1 + rng() % 255);
        expectSameDecoding(g, c.shape, damaged);
      }
    }
    std::mt19937 rng(19);
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(testing::Message() << "generation " << g.number << ", random trial " << trial);
      ByteBuffer random(rng() % 200);
      for (auto& x : random) x = static_cast<uint8_t>(rng());
      const uint32_t planeSize = static_cast<uint32_t>(rng() % 4000);
      const PlaneShape other{std::min(static_cast<uint32_t>(rng() % 4), planeSize),
                             static_cast<uint32_t>(rng() % 80), planeSize};
      expectSameDecoding(g, other, random);
    }
    for (const int fill : {0x00, 0xFF}) {
      SCOPED_TRACE(testing::Message() << "generation " << g.number << ", all " << fill);
      expectSameDecoding(g, cases[0].shape, ByteBuffer(300, static_cast<uint8_t>(fill)));
      expectSameDecoding(g, {0, 2100, 2100 * 8}, ByteBuffer(300, static_cast<uint8_t>(fill)));
      expectSameDecoding(g, {0, 30, 30 * 40}, ByteBuffer(300, static_cast<uint8_t>(fill)));
    }
  }
}

// The pages of a chain, coded by the codec's chain, come back through one plain decoder fed the
// payloads in order, each page as the codec's decoding chain gives it. Repeated pages would find
// their look-backs in the page before, were they not started afresh; pages of set type find their
// shapes in the dictionary of the pages before.
TEST(PlainMixingDecoderTest, DecodesTheChainsPagesInOrder) {
  const std::vector<NamedPlane> pages = {
      {"text", makePlane({'P', '4'}, test::textPage(200, 72, 1)), 2, 200},
      {"the same text", makePlane({'P', '4'}, test::textPage(200, 72, 1)), 2, 200},
      {"set type", test::inkPlane({}, test::glyphLines(210, 80, 9)), 0, 210},
      {"other text, narrower", makePlane({}, test::textPage(133, 50, 2)), 0, 133},
      {"empty", {}, 0, 0},
      {"set type of the same font, wider", test::inkPlane({'P'}, test::glyphLines(330, 60, 9, 6)),
       1, 330},
      {"noise with header bytes",
       makePlane({'P', '4', ' '}, test::makeBitmap(61, 20, Pattern::Noise, 3)), 3, 61},
      {"the first text again", makePlane({'P', '4'}, test::textPage(200, 72, 1)), 2, 200},
      {"the first set type again", test::inkPlane({}, test::glyphLines(210, 80, 9)), 0, 210},
  };
  for (const Generation& g : Generations) {
    SCOPED_TRACE(testing::Message() << "generation " << g.number);
    MixingChain encoder(static_cast<uint32_t>(g.number));
    std::vector<ByteBuffer> payloads;
    for (const NamedPlane& page : pages) {
      payloads.push_back(
          encoder.encode(shapeOf(page), test::packFixture(page.plane, shapeOf(page))));
    }
    test::PlainMixingDecoder plain(g.number);
    MixingChain codec(static_cast<uint32_t>(g.number));
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE(pages[k].name);
      const PlaneShape shape = shapeOf(pages[k]);
      const ByteBuffer decoded = plain.decode(shape, payloads[k]);
      EXPECT_TRUE(decoded == pages[k].plane)
          << "differs first at " << firstDifference(decoded, pages[k].plane);
      ByteBuffer packed(test::packedBytesOf(shape));
      codec.decode(shape, payloads[k], packed);
      EXPECT_TRUE(test::unpackFixture(packed, shape) == decoded);
    }

    // A page damaged in the middle of the chain: the pages after it decode to whatever they
    // decode to, the same through both, the chain going on from where the damage left its models.
    for (const size_t damagedPage : {size_t{2}, size_t{5}}) {
      for (const bool cut : {false, true}) {
        SCOPED_TRACE(testing::Message() << "page " << damagedPage << (cut ? " cut" : " changed"));
        test::PlainMixingDecoder damagedPlain(g.number);
        MixingChain damagedCodec(static_cast<uint32_t>(g.number));
        for (size_t k = 0; k < pages.size(); ++k) {
          ByteBuffer payload = payloads[k];
          if (k == damagedPage && cut) payload.resize(payload.size() / 3);
          if (k == damagedPage && !cut) payload[5] ^= 0x40;
          const PlaneShape shape = shapeOf(pages[k]);
          const ByteBuffer decoded = damagedPlain.decode(shape, payload);
          ByteBuffer packed(test::packedBytesOf(shape));
          damagedCodec.decode(shape, payload, packed);
          EXPECT_TRUE(test::unpackFixture(packed, shape) == decoded)
              << "page " << k << " differs first at "
              << firstDifference(test::unpackFixture(packed, shape), decoded);
        }
      }
    }
  }
}

// A plan that places every exact copy of a glyph page's glyphs, the glyphs it has not sent before
// (`sent`: the dictionary index of each glyph of the font, carried along a chain) sent as new
// shapes in the order of their first placement.
ShapePlan planOf(const test::GlyphPage& page, std::vector<uint32_t>& sent, uint32_t& dictionary) {
  ShapePlan plan;
  sent.resize(page.font.size(), ~0u);
  for (const test::GlyphPlacement& p : page.placements) {
    if (!p.exact) continue;
    if (sent[p.glyph] == ~0u) {
      const test::FontGlyph& g = page.font[p.glyph];
      plan.newShapes.push_back({g.width, g.height, g.pixels});
      sent[p.glyph] = dictionary++;
    }
    plan.placements.push_back({sent[p.glyph], p.left, p.bottom});
  }
  return plan;
}

struct PlacedPage {
  std::string name;
  test::GlyphPage page;
  std::vector<uint8_t> header;
};

PlaneShape shapeOf(const PlacedPage& c) {
  return {static_cast<uint32_t>(c.header.size()), c.page.bitmap.width,
          static_cast<uint32_t>(c.header.size() + c.page.bitmap.pixels.size())};
}

// Pages whose glyphs the codec is told to place (the plan checked against the image, as the
// codec checks every plan): each payload decodes to the page through both decoders, shapes pasted
// by the plain decoder, and so do its damaged and cut forms, to the same plane through both.
TEST(PlainMixingDecoderTest, DecodesPlacedShapesAsTheCodecDoes) {
  const PlacedPage cases[] = {
      {"set type", test::glyphPage(300, 120, 11), {}},
      {"set type after header bytes, a partial last row",
       test::glyphPage(201, 90, 12, 4),
       {'P', '4', '\n', 0xFF}},
      {"a plane of 2^19 pixels, tables of 2^20", test::glyphPage(1024, 512, 13), {}},
      {"narrow", test::glyphPage(14, 150, 14), {}},
      {"one line, rows longer than a run", test::glyphPage(2500, 12, 15), {}},
  };
  for (const Generation* g : ShapeGenerations)
    for (const PlacedPage& c : cases) {
      SCOPED_TRACE(testing::Message() << "generation " << g->number << ", " << c.name);
      const auto generation = static_cast<uint32_t>(g->number);
      const PlaneShape shape = shapeOf(c);
      std::vector<uint8_t> plane = test::inkPlane(c.header, c.page.bitmap);
      if (c.name.find("partial") != std::string::npos) plane.resize(plane.size() - 150);
      const PlaneShape cutShape{shape.headerSize, shape.width, static_cast<uint32_t>(plane.size())};
      std::vector<uint32_t> sent;
      uint32_t dictionary = 0;
      ShapePlan plan = planOf(c.page, sent, dictionary);
      // A partial last row: only the glyphs it holds whole are placed.
      std::erase_if(plan.placements, [&](const Placement& p) {
        return cutShape.headerSize +
                   (p.bottom * shape.width + p.left + plan.newShapes[p.shape].width) >
               cutShape.planeSize;
      });
      ASSERT_GT(plan.placements.size(), 4u);
      MixingChain encoder(generation);
      const ByteBuffer payload = encoder.encode(cutShape, test::packFixture(plane, cutShape), plan);
      ASSERT_FALSE(payload ==
                   MixingChain(generation).encode(cutShape, test::packFixture(plane, cutShape), {}))
          << "the plan was not coded";
      test::PlainMixingDecoder plain(g->number);
      const ByteBuffer decoded = plain.decode(cutShape, payload);
      EXPECT_TRUE(decoded == plane) << "differs first at " << firstDifference(decoded, plane);
      EXPECT_TRUE(g->decode(payload, cutShape) == plane);
      EXPECT_GT(std::count(plain.knownPixels().begin(), plain.knownPixels().end(), 1), 100);

      for (size_t length = 0; length < payload.size();
           length += length < 80 ? 1 : payload.size() / 7) {
        SCOPED_TRACE(testing::Message() << "cut to " << length);
        expectSameDecoding(
            *g, cutShape,
            ByteBuffer(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(length)));
      }
      std::mt19937 rng(23);
      for (int trial = 0; trial < 16; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        ByteBuffer damaged = payload;
        damaged[rng() % std::min<size_t>(damaged.size(), trial % 2 == 0 ? 40 : damaged.size())] ^=
            static_cast<uint8_t>(1 << (rng() % 8));
        expectSameDecoding(*g, cutShape, damaged);
      }
    }
}

// A chain of pages set in one font: later pages place the shapes of the pages before and add their
// own; through one plain decoder fed the payloads in order each comes back, and with a page
// damaged or cut in the middle the pages after it decode the same through both.
TEST(PlainMixingDecoderTest, DecodesAChainsPlacedShapesInOrder) {
  const std::vector<PlacedPage> pages = {
      {"first", test::glyphPage(240, 90, 21, 0, 77), {'P', '4'}},
      {"narrower, other words", test::glyphPage(130, 70, 22, 5, 77), {}},
      {"no glyph of the font", {test::makeBitmap(50, 20, Pattern::Noise, 2), {}, {}}, {}},
      {"wider", test::glyphPage(400, 60, 23, 0, 77), {'x'}},
      {"the first again", test::glyphPage(240, 90, 21, 0, 77), {'P', '4'}},
  };
  for (const Generation* g : ShapeGenerations) {
    SCOPED_TRACE(testing::Message() << "generation " << g->number);
    const auto generation = static_cast<uint32_t>(g->number);
    MixingChain encoder(generation);
    std::vector<ByteBuffer> payloads;
    std::vector<uint32_t> sent;
    uint32_t dictionary = 0;
    for (const PlacedPage& page : pages) {
      const PlaneShape shape = shapeOf(page);
      payloads.push_back(encoder.encode(
          shape, test::packFixture(test::inkPlane(page.header, page.page.bitmap), shape),
          planOf(page.page, sent, dictionary)));
    }
    {
      test::PlainMixingDecoder plain(g->number);
      for (size_t k = 0; k < pages.size(); ++k) {
        SCOPED_TRACE(pages[k].name);
        const std::vector<uint8_t> plane = test::inkPlane(pages[k].header, pages[k].page.bitmap);
        const ByteBuffer decoded = plain.decode(shapeOf(pages[k]), payloads[k]);
        EXPECT_TRUE(decoded == plane) << "differs first at " << firstDifference(decoded, plane);
      }
    }
    for (size_t damagedPage = 0; damagedPage + 1 < pages.size(); ++damagedPage) {
      for (const int damage : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "page " << damagedPage << ", damage " << damage);
        test::PlainMixingDecoder plain(g->number);
        MixingChain codec(generation);
        for (size_t k = 0; k < pages.size(); ++k) {
          ByteBuffer payload = payloads[k];
          if (k == damagedPage) {
            if (damage == 0) payload.resize(3 + payload.size() / 4);
            if (damage == 1) payload[2] ^= 0x10;
            if (damage == 2) payload[payload.size() / 2] ^= 0x01;
          }
          const PlaneShape shape = shapeOf(pages[k]);
          const ByteBuffer decoded = plain.decode(shape, payload);
          ByteBuffer packed(test::packedBytesOf(shape));
          codec.decode(shape, payload, packed);
          const ByteBuffer codecPlane = test::unpackFixture(packed, shape);
          EXPECT_TRUE(codecPlane == decoded)
              << "page " << k << " differs first at " << firstDifference(codecPlane, decoded);
        }
      }
    }
    // The first page cut at every length through its shape layer, then the pages after it: a
    // chain goes on from whatever its models, dictionary and recency list reached.
    for (size_t length = 0; length < std::min<size_t>(payloads[0].size(), 120); ++length) {
      SCOPED_TRACE(testing::Message() << "the first page cut to " << length);
      test::PlainMixingDecoder plain(g->number);
      MixingChain codec(generation);
      for (size_t k = 0; k < 3; ++k) {
        ByteBuffer payload = payloads[k];
        if (k == 0) payload.resize(length);
        const PlaneShape shape = shapeOf(pages[k]);
        const ByteBuffer decoded = plain.decode(shape, payload);
        ByteBuffer packed(test::packedBytesOf(shape));
        codec.decode(shape, payload, packed);
        const ByteBuffer codecPlane = test::unpackFixture(packed, shape);
        EXPECT_TRUE(codecPlane == decoded)
            << "page " << k << " differs first at " << firstDifference(codecPlane, decoded);
      }
    }
  }
}

// Chains whose first page is damaged at a point written on purpose, and whose second page is
// written to follow on from what the first page's decoding reached: which shapes the dictionary
// kept, how far the layer's models went, which shape the recency list put first, which follower
// was remembered. Both decoders must give the second page as written.
TEST(PlainMixingDecoderTest, GoesOnAfterDamageAsTheCodecDoes) {
  using W = test::LayerWriter;
  struct Page {
    // The plane, '#' ink (0), '.' paper (1), '-' not decoded (0); of a damaged page what its
    // decoding leaves.
    std::vector<std::string> rows;
    void (*script)(W&);
  };
  struct Case {
    std::string name;
    Page damaged;
    Page next;
  };
  const auto rowsPlane = [](const std::vector<std::string>& rows) {
    std::vector<uint8_t> plane;
    for (const std::string& row : rows) {
      for (const char c : row) plane.push_back(c == '.' ? 1 : 0);
    }
    return plane;
  };
  const Case cases[] = {
      {"a new shape too wide: the shapes before it kept, its height read",
       {{"---", "---", "---"},
        [](W& w) {
          w.number(W::NewShapes, 2);
          w.shape({"#"});
          w.number(W::ShapeWidth, 3);
          w.number(W::ShapeHeight, 0);
        }},
       {{"...", ".#.", "...", "...", "##.", "..."},
        [](W& w) {
          w.number(W::NewShapes, 1);
          w.shape({"##"});
          w.number(W::Placements, 2);
          w.number(W::Rank, 1);  // the dot of the page before, after the new shape
          w.signedNumber(W::LineX, 1);
          w.signedNumber(W::LineY, 1);
          w.number(W::Rank, 1);
          w.bit(W::NewLine, 1);
          w.signedNumber(W::LineX, -1);
          w.signedNumber(W::LineY, 3);
        }}},
      {"new shapes larger than the plane together",
       {{"---", "---", "---"},
        [](W& w) {
          w.number(W::NewShapes, 2);
          w.shape({"#"});
          w.number(W::ShapeWidth, 2);
          w.number(W::ShapeHeight, 2);
        }},
       {{"...", "##.", "..."},
        [](W& w) {
          w.number(W::NewShapes, 1);
          w.shape({"##"});
          w.number(W::Placements, 1);
          w.number(W::Rank, 0);
          w.signedNumber(W::LineX, 0);
          w.signedNumber(W::LineY, 1);
        }}},
      {"a box outside the plane: its shape moved to the front, no follower remembered",
       {{"...", ".#.", "...", "---", "---", "---"},
        [](W& w) {
          w.number(W::NewShapes, 2);
          w.shape({"#"});
          w.shape({"##"});
          w.number(W::Placements, 2);
          w.number(W::Rank, 0);
          w.signedNumber(W::LineX, 1);
          w.signedNumber(W::LineY, 1);
          w.number(W::Rank, 1);  // "##", to the front
          w.bit(W::NewLine, 1);
          w.signedNumber(W::LineX, 5);
          w.signedNumber(W::LineY, 0);
        }},
       {{"...", ".#.", "...", "...", "##.", "..."},
        [](W& w) {
          w.number(W::NewShapes, 0);
          w.number(W::Placements, 2);
          w.number(W::Rank, 1);  // the dot, behind "##"
          w.signedNumber(W::LineX, 1);
          w.signedNumber(W::LineY, 1);
          w.number(W::Rank, 1);  // no follower of the dot: "##" by its rank
          w.bit(W::NewLine, 1);
          w.signedNumber(W::LineX, -1);
          w.signedNumber(W::LineY, 3);
        }}},
      {"a new shape too wide is not added: a later, wider page cannot place it",
       {{"---", "---", "---"},
        [](W& w) {
          w.number(W::NewShapes, 2);
          w.shape({"#"});
          w.number(W::ShapeWidth, 3);
          w.number(W::ShapeHeight, 0);
        }},
       {{"-----", "-----", "-----"},
        [](W& w) {
          w.number(W::NewShapes, 0);
          w.number(W::Placements, 1);
          w.number(W::Rank, 1);  // beyond the list: the dot alone
          w.signedNumber(W::LineX, 0);
          w.signedNumber(W::LineY, 1);
        }}},
      {"a rank beyond the list",
       {{"...", ".#.", "...", "---", "---", "---"},
        [](W& w) {
          w.number(W::NewShapes, 2);
          w.shape({"#"});
          w.shape({"##"});
          w.number(W::Placements, 2);
          w.number(W::Rank, 0);
          w.signedNumber(W::LineX, 1);
          w.signedNumber(W::LineY, 1);
          w.number(W::Rank, 2);
        }},
       {{"...", "##.", "..."},
        [](W& w) {
          w.number(W::NewShapes, 0);
          w.number(W::Placements, 1);
          w.number(W::Rank, 1);  // "##", behind the dot placed last
          w.signedNumber(W::LineX, 0);
          w.signedNumber(W::LineY, 1);
        }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    W writer;
    test::PlainMixingDecoder plain(2);
    MixingChain codec(ShapeMixingGeneration);
    for (const Page* page : {&c.damaged, &c.next}) {
      page->script(writer);
      const ByteBuffer payload = writer.finish();
      const std::vector<uint8_t> expected = rowsPlane(page->rows);
      const PlaneShape shape{0, static_cast<uint32_t>(page->rows[0].size()),
                             static_cast<uint32_t>(expected.size())};
      EXPECT_TRUE(plain.decode(shape, payload) == expected)
          << (page == &c.damaged ? "the damaged page" : "the next page");
      ByteBuffer packed(test::packedBytesOf(shape));
      codec.decode(shape, payload, packed);
      EXPECT_TRUE(test::unpackFixture(packed, shape) == expected)
          << "the codec, " << (page == &c.damaged ? "the damaged page" : "the next page");
    }
  }
}

// Two pages of the third generation: the first keeps a dot and stops at a shape too wide; the
// second places a new bar by FirstPlacement, then asks rank 1, which the dot, listed as the page
// starts, answers.
std::pair<ByteBuffer, ByteBuffer> pagesAfterAStoppedNewShape() {
  using W = test::LayerWriter;
  W w(3);
  // The first page: a dot, then a shape too wide, which stops it.
  w.layerUsed(1);
  w.number(W::NewShapes, 2);
  w.shape({"#"});
  w.number(W::ShapeWidth, 3);
  w.number(W::ShapeHeight, 0);
  const ByteBuffer first = w.finish();
  // The second: a new bar placed by FirstPlacement, then rank 1 (the dot, behind the bar).
  w.layerUsed(1);
  w.number(W::NewShapes, 1);
  w.shape({"##"});
  w.number(W::Placements, 2);
  w.bit(W::FirstPlacement0, 1);
  w.signedNumber(W::LineX, 0);
  w.signedNumber(W::LineY, 1);
  w.number(W::Rank, 1);
  w.bit(W::NewLine, 1);
  w.signedNumber(W::LineX, 2);
  w.signedNumber(W::LineY, 2);
  const ByteBuffer second = w.finish();
  return {first, second};
}
const PlaneShape StoppedShapeShape{0, 3, 15};

// A third-generation page that adds a dot and a bar, places the dot by FirstPlacement and stops
// at a rank beyond the list, written by `w` (whose models the next page goes on with).
ByteBuffer writeAStoppedPlacement(test::LayerWriter& w) {
  using W = test::LayerWriter;
  w.layerUsed(1);
  w.number(W::NewShapes, 2);
  w.shape({"#"});
  w.shape({"##"});
  w.number(W::Placements, 2);
  w.bit(W::FirstPlacement0, 1);
  w.signedNumber(W::LineX, 1);
  w.signedNumber(W::LineY, 1);
  w.bit(W::FirstPlacement1, 0);
  w.number(W::Rank, 5);
  return w.finish();
}

// Two pages of the third generation: the first writeAStoppedPlacement's; the second adds a wide
// bar and places it by FirstPlacement.
std::pair<ByteBuffer, ByteBuffer> pagesAfterAStoppedPlacement() {
  using W = test::LayerWriter;
  W u(3);
  const ByteBuffer stoppedAgain = writeAStoppedPlacement(u);
  u.layerUsed(1);
  u.number(W::NewShapes, 1);
  u.shape({"###"});
  u.number(W::Placements, 1);
  u.bit(W::FirstPlacement0, 1);
  u.signedNumber(W::LineX, 0);
  u.signedNumber(W::LineY, 1);
  const ByteBuffer ownShape = u.finish();
  return {stoppedAgain, ownShape};
}

// The plain decoder's and the codec's planes of a chain fed `pages` in order, one pair a page.
std::vector<std::pair<ByteBuffer, ByteBuffer>> bothDecode(const std::vector<ByteBuffer>& pages,
                                                          const PlaneShape& shape) {
  test::PlainMixingDecoder plain(3);
  MixingChain codec(PredictedShapeMixingGeneration);
  std::vector<std::pair<ByteBuffer, ByteBuffer>> planes;
  for (const ByteBuffer& page : pages) {
    ByteBuffer packed(test::packedBytesOf(shape));
    codec.decode(shape, page, packed);
    planes.emplace_back(plain.decode(shape, page), test::unpackFixture(packed, shape));
  }
  return planes;
}

// The third generation's new shapes enter the recency list with their first placement, or after
// the plane's placements; those of a plane that stopped before either enter it as the next
// plane's layer starts, so a rank there may name them. Each case through the plain decoder and
// the codec alike (before the rule, the codec wrote past its list here).
TEST(PlainMixingDecoderTest, AStoppedPlanesUnplacedShapesJoinTheRecencyListAtTheNextPlane) {
  using W = test::LayerWriter;
  const PlaneShape shape = StoppedShapeShape;
  const auto inkAt = [&](const ByteBuffer& plane, uint32_t row, uint32_t column) {
    return plane[size_t{row} * shape.width + column] == 0;
  };
  // The first page keeps a dot and stops; the second places its bar by FirstPlacement, then rank 1:
  // the dot, at row 3, column 2.
  {
    const auto [first, second] = pagesAfterAStoppedNewShape();
    const auto planes = bothDecode({first, second}, shape);
    for (const auto& [plain, codec] : planes) EXPECT_TRUE(plain == codec);
    EXPECT_TRUE(planes[0].first == std::vector<uint8_t>(15, 0));
    EXPECT_TRUE(inkAt(planes[1].first, 1, 0) && inkAt(planes[1].first, 1, 1));
    EXPECT_TRUE(inkAt(planes[1].first, 3, 2));
  }
  // Stopped among its placements (a dot placed, then a rank beyond the list): the bar never placed
  // joins the list before the dot, and the next page's rank 1 is the dot, at row 3, column 0.
  {
    W v(3);
    const ByteBuffer stopped = writeAStoppedPlacement(v);
    v.layerUsed(1);
    v.number(W::NewShapes, 0);
    v.number(W::Placements, 1);
    v.number(W::Rank, 1);
    v.signedNumber(W::LineX, 0);
    v.signedNumber(W::LineY, 3);
    const ByteBuffer after = v.finish();
    const auto planes = bothDecode({stopped, after}, shape);
    for (const auto& [plain, codec] : planes) EXPECT_TRUE(plain == codec);
    EXPECT_TRUE(planes[0].first ==
                (std::vector<uint8_t>{1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(inkAt(planes[1].first, 3, 0));
  }
  // And the next page's FirstPlacement names its own new shape, not the bar left unplaced: the
  // wide bar over the top three rows.
  {
    const auto [stoppedAgain, ownShape] = pagesAfterAStoppedPlacement();
    const auto planes = bothDecode({stoppedAgain, ownShape}, shape);
    for (const auto& [plain, codec] : planes) EXPECT_TRUE(plain == codec);
    const std::vector<uint8_t> wideBar = {1, 1, 1, 0, 0, 0, 1, 1, 1};
    EXPECT_TRUE(std::equal(wideBar.begin(), wideBar.end(), planes[1].first.begin()));
  }
}

ByteBuffer readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return ByteBuffer{std::istreambuf_iterator<char>(in), {}};
}

// The fuzz corpus's seeds, split as the mixing fuzz target splits them: a shape and a payload
// (selector bit 0 clear), or a plane to code (set).
TEST(PlainMixingDecoderTest, DecodesTheFuzzSeeds) {
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DREL_FUZZ_CORPUS "/mixing")) {
    SCOPED_TRACE(entry.path().filename().string());
    ++seeds;
    const ByteBuffer bytes = readFile(entry.path());
    fuzz::FuzzInput in(bytes.data(), bytes.size());
    if ((in.take(1) & 1) == 0) {
      const uint32_t width = in.take(1) % 80;
      const uint32_t planeSize = in.take(2) % 20000;
      const uint32_t headerSize = planeSize == 0 ? 0 : in.take(1) % (planeSize + 1);
      for (const Generation& g : Generations) {
        expectSameDecoding(g, {headerSize, width, planeSize},
                           ByteBuffer(in.rest(), in.rest() + in.restSize()));
      }
    } else {
      const uint32_t width = in.take(1) % 80;
      const uint32_t headerBytes = in.take(1) % 32;
      std::vector<uint8_t> plane(in.rest(),
                                 in.rest() + std::min<size_t>(headerBytes, in.restSize()));
      for (size_t k = plane.size(); k < in.restSize(); ++k) {
        for (int bit = 7; bit >= 0; --bit)
          plane.push_back(static_cast<uint8_t>(in.rest()[k] >> bit & 1));
      }
      const auto planeSize = static_cast<uint32_t>(plane.size());
      expectBothDecode(plane, {std::min(headerBytes, planeSize), width, planeSize});
    }
  }
  EXPECT_GE(seeds, 10u);
}

uint32_t loadLe32(const ByteBuffer& f, size_t at) {
  return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 |
         uint32_t{f[at + 3]} << 24;
}

// CRC-32C bit by bit: reflected polynomial 0x82F63B78, all-ones start and final complement.
uint32_t crc32cBitwise(const ByteBuffer& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The second release's -m files: the container (32 bytes of header, the payload, four zero bytes
// and the CRC-32C of the image file) read by hand, the payload decoded by the plain decoder, the
// plane turned back into its file, which must be the image beside it and match the checksum.
TEST(PlainMixingDecoderTest, DecodesTheSecondReleasesFiles) {
  const std::filesystem::path folder = DREL_TEST_DATA "/second_release";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with("_m.drel")) continue;
    SCOPED_TRACE(name);
    ++files;
    const ByteBuffer file = readFile(entry.path());
    ASSERT_GE(file.size(), 40u);
    ASSERT_TRUE(std::equal(file.begin(), file.begin() + 4, "DREL"));
    const uint32_t payloadSize = loadLe32(file, 4);
    const PlaneShape shape{loadLe32(file, 12), loadLe32(file, 16), loadLe32(file, 8)};
    const uint32_t format = loadLe32(file, 24);
    const uint8_t flags = file[28];
    ASSERT_EQ(format >> 8, 1u) << "a file of the mixing codec";
    ASSERT_EQ(flags & 4, 4) << "with the checksum trailer";
    ASSERT_EQ(file.size(), 32u + payloadSize + 8);
    const ByteBuffer payload(file.begin() + 32, file.begin() + 32 + payloadSize);
    EXPECT_EQ(loadLe32(file, 32 + payloadSize), 0u);

    const ByteBuffer plane = expectSameDecoding(shape, payload);
    ByteBuffer restored = test::packFixture(plane, shape);
    finishImage(restored, shape, format & 0xFF, (flags & 1) != 0);
    EXPECT_EQ(crc32cBitwise(restored), loadLe32(file, 36 + payloadSize));

    std::string image = name.substr(0, name.size() - std::string("_m.drel").size());
    if (image.ends_with("_i")) image.resize(image.size() - 2);
    image += (format & 0xFF) == FormatPbm ? ".pbm" : ".bmp";
    EXPECT_TRUE(restored == test::zeroBitsPastWidth(readFile(folder / image)))
        << "the restored file is not " << image;
  }
  EXPECT_GE(files, 6u);
}

}  // namespace
}  // namespace drel
