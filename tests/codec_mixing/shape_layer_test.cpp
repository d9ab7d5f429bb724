// The mixing codec's second generation with shapes placed (and the third, through the plain
// decoder): pages of random glyphs in lines come
// back byte for byte, cost less than their pixels alone, carry their dictionary along a chain,
// stop where a damaged or cut payload says so, and keep to the payload bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec_mixing/mixing_codec.h"
#include "codec_mixing/shape_finder.h"
#include "common/plane_bound.h"
#include "support/codec_harness.h"
#include "support/image_builder.h"
#include "support/mixing_planes.h"
#include "support/packed_fixture.h"
#include "support/plain_mixing_decoder.h"
#include "support/sha256.h"
#include "support/shape_layer_writer.h"

namespace drel {
namespace {

// A plane of header bytes and pixels, and the plan that places its glyphs.
constexpr uint32_t ShapeIndexNone = ~0u;

struct GlyphPage {
  std::vector<uint8_t> plane;
  PlaneShape shape;
  ShapePlan plan;
};

Shape randomGlyph(std::mt19937& rng, uint32_t width, uint32_t height) {
  Shape s{width, height, std::vector<uint8_t>(size_t{width} * height)};
  for (uint8_t& p : s.pixels) p = static_cast<uint8_t>(rng() % 3 != 0);
  s.pixels[rng() % s.pixels.size()] = 1;
  return s;
}

// What a page of glyphs is made of. Glyphs of the alphabet go in lines from `margin` on, each
// `gap` columns after the one before (a negative gap makes boxes overlap), their bottom rows
// moved by up to `jitter` rows; `tail` pixels of a partial row end the plane; `noise` puts
// unplaced ink (pixels that no placed glyph makes known) among them.
struct PageRecipe {
  const char* name;
  uint32_t width;
  uint32_t rows;
  uint32_t tail;
  uint32_t headerSize;
  int32_t gap;
  uint32_t jitter;
  uint32_t margin;
  bool noise;
};

// Lays the glyphs out and paints the plane from the plan: the plane's ink is the placed shapes'
// (and the noise), so every pixel the placements make known is the plane's own. The plan sends
// the glyphs it places, in the order of their first placement, after the `dictionaryBefore`
// shapes of the pages before; or, with `wholeAlphabet`, the whole alphabet in its order.
GlyphPage makeGlyphPage(const PageRecipe& r, const std::vector<Shape>& alphabet,
                        uint32_t dictionaryBefore, uint32_t seed, bool wholeAlphabet = false) {
  std::mt19937 rng(seed);
  const uint64_t pixels = uint64_t{r.width} * r.rows + r.tail;
  GlyphPage page;
  page.shape = {r.headerSize, r.width, static_cast<uint32_t>(r.headerSize + pixels)};
  std::vector<uint8_t> ink(pixels, 0);
  std::vector<uint8_t> known(pixels, 0);
  uint32_t tallest = 1;
  for (const Shape& s : alphabet) tallest = std::max(tallest, s.height);
  const auto paste = [&](const Shape& s, uint64_t left, uint64_t bottom) {
    const uint64_t top = bottom + 1 - s.height;
    for (uint64_t y = 0; y < s.height; ++y) {
      for (uint64_t x = 0; x < s.width; ++x) {
        if (s.pixels[y * s.width + x] == 0) continue;
        ink[(top + y) * r.width + left + x] = 1;
        for (int64_t dy = -1; dy <= 1; ++dy) {
          for (int64_t dx = -1; dx <= 1; ++dx) {
            const int64_t row = static_cast<int64_t>(top + y) + dy;
            const int64_t column = static_cast<int64_t>(left + x) + dx;
            if (row < 0 || column < 0 || column >= static_cast<int64_t>(r.width)) continue;
            const uint64_t k = static_cast<uint64_t>(row) * r.width + static_cast<uint64_t>(column);
            if (k < pixels) known[k] = 1;
          }
        }
      }
    }
  };
  const uint64_t allRows = r.rows + (r.tail > 0 ? 1 : 0);
  std::vector<uint32_t> index(alphabet.size(), ShapeIndexNone);
  for (uint64_t bottom = r.margin + tallest - 1; bottom < allRows;
       bottom += tallest + 2 + r.jitter) {
    const uint64_t rowLength = bottom == r.rows ? r.tail : r.width;
    int64_t left = r.margin;
    while (true) {
      const auto g = static_cast<uint32_t>(rng() % alphabet.size());
      const Shape& s = alphabet[g];
      const uint64_t b = std::min<uint64_t>(bottom + rng() % (r.jitter + 1), allRows - 1);
      const uint64_t length = b == r.rows ? r.tail : r.width;
      if (left < 0 || static_cast<uint64_t>(left) + s.width > std::min(rowLength, length) ||
          b + 1 < s.height) {
        break;
      }
      if (index[g] == ShapeIndexNone) {
        index[g] = static_cast<uint32_t>(wholeAlphabet ? g : page.plan.newShapes.size());
        if (!wholeAlphabet) page.plan.newShapes.push_back(s);
      }
      page.plan.placements.push_back({dictionaryBefore + index[g], static_cast<uint64_t>(left), b});
      paste(s, static_cast<uint64_t>(left), b);
      left += static_cast<int64_t>(s.width) + r.gap + static_cast<int32_t>(rng() % 2);
    }
  }
  if (r.noise) {
    for (uint64_t k = 0; k < pixels; ++k) {
      if (known[k] == 0 && rng() % 41 == 0) ink[k] = 1;
    }
  }
  if (wholeAlphabet) page.plan.newShapes = alphabet;
  page.plane.assign(r.headerSize, 0);
  for (uint32_t k = 0; k < r.headerSize; ++k) page.plane[k] = static_cast<uint8_t>(rng());
  // The plane holds ink as 0, paper as 1 (as the container holds a PBM's black and white).
  for (const uint8_t pixel : ink) page.plane.push_back(static_cast<uint8_t>(pixel ^ 1));
  return page;
}

std::vector<Shape> randomAlphabet(uint32_t count, uint32_t seed, uint32_t maxWidth = 11) {
  std::mt19937 rng(seed);
  std::vector<Shape> alphabet;
  for (uint32_t k = 0; k < count; ++k) {
    const auto width = static_cast<uint32_t>(1 + rng() % maxWidth);
    alphabet.push_back(randomGlyph(rng, width, static_cast<uint32_t>(3 + rng() % 10)));
  }
  return alphabet;
}

ByteBuffer encodeWithPlan(const GlyphPage& page, const ShapePlan& plan) {
  MixingChain chain(ShapeMixingGeneration);
  return chain.encode(page.shape, test::packFixture(page.plane, page.shape), plan);
}

const PageRecipe Recipes[] = {
    {"lines of glyphs", 160, 90, 0, 0, 2, 0, 3, false},
    {"touching the edges and the partial last row", 97, 40, 53, 0, 1, 0, 0, false},
    {"overlapping boxes", 120, 60, 0, 11, -3, 0, 2, false},
    {"bottoms jittered, unplaced ink among the glyphs", 150, 80, 17, 2, 2, 3, 1, true},
    {"a single row of glyphs", 300, 14, 0, 0, 1, 0, 0, false},
    {"a plane as narrow as the widest glyph", 11, 80, 5, 1, 0, 0, 0, false},
};

// Each recipe's page comes back exactly, through the plan and without it; its placed glyphs cost
// less than the pixel model alone pays for them.
TEST(ShapeLayerTest, PagesOfPlacedGlyphsComeBackAndCostLess) {
  for (const PageRecipe& r : Recipes) {
    SCOPED_TRACE(r.name);
    const GlyphPage page = makeGlyphPage(r, randomAlphabet(12, 5), 0, 7);
    ASSERT_GT(page.plan.placements.size(), 3u);
    const ByteBuffer placed = encodeWithPlan(page, page.plan);
    const ByteBuffer plain = encodeWithPlan(page, ShapePlan{});
    EXPECT_TRUE(test::decodePayload<ShapeMixingCodec>(placed, page.shape) == page.plane);
    EXPECT_TRUE(test::decodePayload<ShapeMixingCodec>(plain, page.shape) == page.plane);
    if (page.plan.placements.size() >= 2 * page.plan.newShapes.size()) {
      EXPECT_LT(placed.size(), plain.size());
    }
    // The finder's plan and an empty one code the same plane.
    EXPECT_TRUE(test::decodePayload<ShapeMixingCodec>(
                    test::encodePlane<ShapeMixingCodec>(page.plane, page.shape), page.shape) ==
                page.plane);
  }
}

// Each recipe's page and the pages of a chain, coded with their plans by the second and the third
// generation, come back through the plain decoder byte for byte, and so do they through the codec;
// cut and changed, the page decodes to the same plane through both.
TEST(ShapeLayerTest, PlacedPagesComeBackThroughThePlainDecoderInEitherShapeGeneration) {
  for (const uint32_t generation : {ShapeMixingGeneration, PredictedShapeMixingGeneration}) {
    SCOPED_TRACE(testing::Message() << "generation " << generation);
    const auto g = static_cast<int>(generation);
    for (const PageRecipe& r : Recipes) {
      SCOPED_TRACE(r.name);
      const GlyphPage page = makeGlyphPage(r, randomAlphabet(12, 5), 0, 7);
      const ByteBuffer payload =
          MixingChain(generation)
              .encode(page.shape, test::packFixture(page.plane, page.shape), page.plan);
      test::PlainMixingDecoder plain(g);
      EXPECT_TRUE(plain.decode(page.shape, payload) == page.plane);
      EXPECT_GT(std::count(plain.knownPixels().begin(), plain.knownPixels().end(), 1), 50);
      ByteBuffer packed(test::packedBytesOf(page.shape));
      MixingChain(generation).decode(page.shape, payload, packed);
      EXPECT_TRUE(test::unpackFixture(packed, page.shape) == page.plane);
      std::mt19937 rng(static_cast<uint32_t>(payload.size()));
      for (int trial = 0; trial < 12; ++trial) {
        ByteBuffer damaged = payload;
        if (trial % 2 == 0) {
          damaged.resize(rng() % payload.size());
        } else {
          damaged[rng() % std::min<size_t>(damaged.size(), 48)] ^=
              static_cast<uint8_t>(1 + rng() % 255);
        }
        ByteBuffer codecPlane(test::packedBytesOf(page.shape));
        MixingChain(generation).decode(page.shape, damaged, codecPlane);
        EXPECT_TRUE(test::unpackFixture(codecPlane, page.shape) ==
                    test::plainMixingDecode(page.shape, damaged, g))
            << "trial " << trial;
      }
    }

    const std::vector<Shape> alphabet = randomAlphabet(10, 21);
    const PageRecipe first = {"first", 140, 70, 0, 3, 2, 0, 2, false};
    const PageRecipe narrower = {"narrower", 90, 50, 33, 2, 1, 1, 0, true};
    std::vector<GlyphPage> pages;
    pages.push_back(makeGlyphPage(first, alphabet, 0, 1, true));
    pages.push_back(makeGlyphPage(narrower, alphabet, 0, 2, true));
    pages.back().plan.newShapes.clear();
    pages.push_back(makeGlyphPage(first, randomAlphabet(4, 22),
                                  static_cast<uint32_t>(alphabet.size()), 3, true));
    MixingChain encoder(generation);
    test::PlainMixingDecoder plain(g);
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "chain page " << k);
      const GlyphPage& p = pages[k];
      const ByteBuffer payload =
          encoder.encode(p.shape, test::packFixture(p.plane, p.shape), p.plan);
      EXPECT_TRUE(plain.decode(p.shape, payload) == p.plane);
    }
  }
}

// Plans the codec must refuse (and so code the plane by its pixels, which still comes back): a
// placement whose ring is not white in the image, one past the plane's edge, an index past the
// dictionary, a shape of no pixels.
TEST(ShapeLayerTest, PlansThatDoNotFitThePlaneAreNotCoded) {
  const GlyphPage page = makeGlyphPage(Recipes[0], randomAlphabet(8, 3), 0, 9);
  struct Broken {
    const char* name;
    void (*spoil)(ShapePlan&, std::vector<uint8_t>&, uint32_t width);
  };
  const Broken cases[] = {
      {"ink in a placed glyph's ring",
       [](ShapePlan& plan, std::vector<uint8_t>& plane, uint32_t width) {
         // Above the glyph's first ink pixel: in its ring, and not ink of the glyph.
         const Placement& p = plan.placements[0];
         const Shape& s = plan.newShapes[p.shape];
         const auto first = static_cast<uint64_t>(std::find(s.pixels.begin(), s.pixels.end(), 1) -
                                                  s.pixels.begin());
         const uint64_t top = p.bottom + 1 - s.height;
         plane[(top + first / s.width - 1) * width + p.left + first % s.width] = 0;
       }},
      {"a placed glyph's pixel missing from the image",
       [](ShapePlan& plan, std::vector<uint8_t>& plane, uint32_t width) {
         const Placement& p = plan.placements[2];
         const Shape& s = plan.newShapes[p.shape];
         const auto first = static_cast<uint64_t>(std::find(s.pixels.begin(), s.pixels.end(), 1) -
                                                  s.pixels.begin());
         const uint64_t top = p.bottom + 1 - s.height;
         plane[(top + first / s.width) * width + p.left + first % s.width] = 1;
       }},
      {"past the right edge",
       [](ShapePlan& plan, std::vector<uint8_t>&, uint32_t width) {
         plan.placements.back().left =
             width - plan.newShapes[plan.placements.back().shape].width + 1;
       }},
      {"an index past the dictionary",
       [](ShapePlan& plan, std::vector<uint8_t>&, uint32_t) {
         plan.placements[1].shape = static_cast<uint32_t>(plan.newShapes.size());
       }},
      {"an empty shape",
       [](ShapePlan& plan, std::vector<uint8_t>&, uint32_t) { plan.newShapes[0].width = 0; }},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphPage spoilt = page;
    std::vector<uint8_t> pixels(spoilt.plane.begin() + spoilt.shape.headerSize, spoilt.plane.end());
    c.spoil(spoilt.plan, pixels, spoilt.shape.width);
    std::copy(pixels.begin(), pixels.end(), spoilt.plane.begin() + spoilt.shape.headerSize);
    const ByteBuffer payload = encodeWithPlan(spoilt, spoilt.plan);
    EXPECT_TRUE(payload == encodeWithPlan(spoilt, ShapePlan{}));
    EXPECT_TRUE(test::decodePayload<ShapeMixingCodec>(payload, spoilt.shape) == spoilt.plane);
  }
  // The page unspoilt is coded with its plan.
  EXPECT_FALSE(encodeWithPlan(page, page.plan) == encodeWithPlan(page, ShapePlan{}));
}

// A chain's later pages place the shapes of the pages before without sending them again, and
// come back only through a decoding chain that read those pages.
TEST(ShapeLayerTest, AChainCarriesItsShapesAcrossPages) {
  const std::vector<Shape> alphabet = randomAlphabet(10, 21);
  const PageRecipe first = {"first", 140, 70, 0, 3, 2, 0, 2, false};
  const PageRecipe narrower = {"narrower", 90, 50, 33, 2, 1, 1, 0, true};
  std::vector<GlyphPage> pages;
  pages.push_back(makeGlyphPage(first, alphabet, 0, 1, true));
  GlyphPage later = makeGlyphPage(narrower, alphabet, 0, 2, true);
  later.plan.newShapes.clear();  // the dictionary holds them from the first page on
  pages.push_back(later);
  // A page that adds shapes after the first page's.
  const std::vector<Shape> more = randomAlphabet(4, 22);
  pages.push_back(makeGlyphPage(first, more, static_cast<uint32_t>(alphabet.size()), 3, true));

  MixingChain encoder(ShapeMixingGeneration);
  std::vector<ByteBuffer> payloads;
  for (const GlyphPage& p : pages) {
    payloads.push_back(encoder.encode(p.shape, test::packFixture(p.plane, p.shape), p.plan));
  }
  // The repeated shapes cost less than sending them again.
  GlyphPage resent = pages[1];
  resent.plan.newShapes = alphabet;
  EXPECT_LT(payloads[1].size(), encodeWithPlan(resent, resent.plan).size());

  MixingChain decoder(ShapeMixingGeneration);
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k);
    ByteBuffer packed(test::packedBytesOf(pages[k].shape));
    decoder.decode(pages[k].shape, payloads[k], packed);
    EXPECT_TRUE(test::unpackFixture(packed, pages[k].shape) == pages[k].plane);
  }
  EXPECT_FALSE(test::decodePayload<ShapeMixingCodec>(payloads[1], pages[1].shape) ==
               pages[1].plane);
}

// Where decoding stops. A shape wider than the plane (the first page's payload decoded as a
// narrower plane) and a box past the plane's bottom (decoded as a shorter one) are damage: the
// plane keeps its header bytes and nothing else. A payload cut short stops where it runs out: what
// it decoded agrees with the whole payload's plane up to its first zero difference, and the rest
// stays 0 (bytes past the end are zeros only until the decoder is well past them). Damaged bytes
// and random payloads decode inside their buffers.
TEST(ShapeLayerTest, DamagedAndCutPayloadsStopAsTheyShould) {
  const GlyphPage page = makeGlyphPage(Recipes[0], randomAlphabet(12, 5), 0, 7);
  const ByteBuffer payload = encodeWithPlan(page, page.plan);
  const auto headerAndZeros = [](const std::vector<uint8_t>& plane, uint32_t headerSize) {
    std::vector<uint8_t> expected(plane.begin(), plane.begin() + headerSize);
    expected.resize(plane.size(), 0);
    return expected;
  };
  {
    SCOPED_TRACE("decoded as a plane narrower than its widest shape");
    const PlaneShape narrow{page.shape.headerSize, 6, page.shape.planeSize};
    EXPECT_TRUE(test::decodePayload<ShapeMixingCodec>(payload, narrow) ==
                headerAndZeros(page.plane, page.shape.headerSize));
  }
  {
    SCOPED_TRACE("decoded as a plane shorter than its boxes");
    const PlaneShape shorter{page.shape.headerSize, page.shape.width, page.shape.width * 20};
    const std::vector<uint8_t> top(page.plane.begin(), page.plane.begin() + shorter.planeSize);
    const ByteBuffer decoded = test::decodePayload<ShapeMixingCodec>(payload, shorter);
    // Some of the first line's glyphs may be pasted before the box that does not fit.
    for (size_t k = 0; k < decoded.size(); ++k) {
      if (decoded[k] != 0 && decoded[k] != top[k]) {
        ADD_FAILURE() << "pixel " << k << " set that the plane does not hold";
        break;
      }
    }
    EXPECT_TRUE(std::count(decoded.begin(), decoded.end(), 1) <
                std::count(top.begin(), top.end(), 1));
  }
  const ByteBuffer whole = test::decodePayload<ShapeMixingCodec>(payload, page.shape);
  ASSERT_TRUE(whole == page.plane);
  for (size_t length = 0; length < payload.size(); length += 1 + length / 3) {
    SCOPED_TRACE(testing::Message() << "cut to " << length);
    const ByteBuffer cut(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(length));
    const ByteBuffer decoded = test::decodePayload<ShapeMixingCodec>(cut, page.shape);
    // Pasted and decoded pixels are the plane's until the cut's zeros decide wrongly; where the
    // decoder stops, every later byte is 0 but for what placements before the stop pasted
    // there (pastes reach ahead of the rows decoded), which is the plane's own.
    ByteBuffer padded(cut);
    padded.resize(cut.size() + 64, 0);
    const ByteBuffer longer = test::decodePayload<ShapeMixingCodec>(padded, page.shape);
    const auto diverge = std::mismatch(decoded.begin(), decoded.end(), longer.begin());
    for (auto k = static_cast<size_t>(diverge.first - decoded.begin()); k < decoded.size(); ++k) {
      if (decoded[k] != 0 && decoded[k] != page.plane[k]) {
        ADD_FAILURE() << "pixel " << k << " after the stop neither 0 nor pasted";
        break;
      }
    }
  }
  std::mt19937 rng(3);
  for (int trial = 0; trial < 40; ++trial) {
    ByteBuffer damaged = payload;
    damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    (void)test::decodePayload<ShapeMixingCodec>(damaged, page.shape);
    ByteBuffer random(rng() % 300);
    for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
    const uint32_t planeSize = static_cast<uint32_t>(rng() % 5000);
    const PlaneShape other{std::min(static_cast<uint32_t>(rng() % 4), planeSize),
                           static_cast<uint32_t>(rng() % 90), planeSize};
    (void)test::decodePayload<ShapeMixingCodec>(random, other);
  }
}

// Pasting a shape again and again where its boxes overlap, its rings cross each other's ink and
// the plane's edges clip them (the first and last columns, row 0, a partial last row): the
// codec's decoder paints and skips the same pixels as the plain decoder, byte for byte, the
// pixels left over decoded from the same payload after them. Shapes with holes and several runs
// of ink in a row, and rows without ink.
TEST(ShapeLayerTest, OverlappingPastesComeOutAsThePlainDecoderPaintsThem) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t pixels;
    std::vector<std::string> shape;
    std::vector<std::pair<int64_t, int64_t>> boxes;  // left column, bottom row
  };
  const Case cases[] = {
      {"runs and holes, boxes overlapping by a column and a row",
       13,
       13 * 9,
       {"#.##.#", "......", "###..#", ".#.#.#"},
       {{0, 3}, {5, 4}, {7, 8}, {0, 8}}},
      {"a bar across the whole width, over and over at one place",
       9,
       9 * 5,
       {"#########"},
       {{0, 0}, {0, 0}, {0, 2}, {0, 4}, {0, 2}}},
      {"a partial last row reached by the boxes and their rings",
       10,
       10 * 6 + 4,
       {"##", ".#"},
       {{0, 6}, {2, 6}, {8, 5}, {1, 1}, {1, 6}}},
      {"a column of one pixel's width, rows apart and touching",
       1,
       40,
       {"#", ".", "#", "#"},
       {{0, 3}, {0, 6}, {0, 39}, {0, 20}, {0, 22}}},
      {"a wide single row, runs across word boundaries",
       200,
       200,
       {"#.############################################.#"},
       {{0, 0}, {60, 0}, {127, 0}, {64, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    using W = test::LayerWriter;
    W w;
    w.number(W::NewShapes, 1);
    w.shape(c.shape);
    w.number(W::Placements, c.boxes.size());
    // One shape: its rank 0 while it has no follower, then its own follower; every box a new
    // line from the one before.
    int64_t lineLeft = 0;
    int64_t lineBottom = 0;
    for (size_t k = 0; k < c.boxes.size(); ++k) {
      if (k < 2) {
        w.number(W::Rank, 0);
      } else {
        w.bit(W::FollowerHit, 1);
      }
      if (k > 0) w.bit(W::NewLine, 1);
      w.signedNumber(W::LineX, c.boxes[k].first - lineLeft);
      w.signedNumber(W::LineY, c.boxes[k].second - lineBottom);
      lineLeft = c.boxes[k].first;
      lineBottom = c.boxes[k].second;
    }
    ByteBuffer payload = w.finish();
    // The pixels left over decode from bytes of noise.
    std::mt19937 rng(static_cast<uint32_t>(c.pixels));
    for (int k = 0; k < 64; ++k) payload.push_back(static_cast<uint8_t>(rng()));
    const PlaneShape shape{0, c.width, c.pixels};
    test::PlainMixingDecoder plain(2);
    const ByteBuffer expected = plain.decode(shape, payload);
    // Every box was pasted: its ink is known and ink.
    const auto sh = static_cast<int64_t>(c.shape.size());
    for (const auto& [left, bottom] : c.boxes) {
      for (int64_t y = 0; y < sh; ++y) {
        for (size_t x = 0; x < c.shape[0].size(); ++x) {
          if (c.shape[static_cast<size_t>(y)][x] != '#') continue;
          const auto k = static_cast<size_t>((bottom - sh + 1 + y) * c.width + left) + x;
          ASSERT_TRUE(plain.knownPixels()[k] == 1 && expected[k] == 0)
              << "box " << left << ", " << bottom;
        }
      }
    }
    EXPECT_TRUE(test::decodePayload<ShapeMixingCodec>(payload, shape) == expected);
  }
}

// A page of one tall bar placed over and over down a narrow column stands for more pixels per
// payload byte than a file may claim: the encoder codes it by its pixels instead (and a chain
// goes on from the models as they were before that page).
TEST(ShapeLayerTest, PlacementsThatWouldBreakTheBoundAreDropped) {
  const uint32_t barHeight = 200;
  const uint32_t cell = barHeight + 2;
  Shape bar{14, barHeight, std::vector<uint8_t>(14 * barHeight, 1)};
  const uint32_t width = 16;
  const uint32_t cells = 1000;
  GlyphPage bomb;
  bomb.shape = {0, width, width * cell * cells};
  bomb.plane.assign(bomb.shape.planeSize, 1);
  bomb.plan.newShapes = {bar};
  for (uint32_t k = 0; k < cells; ++k) {
    bomb.plan.placements.push_back({0, 1, uint64_t{k} * cell + barHeight});
    for (uint32_t y = 1; y <= barHeight; ++y) {
      std::fill_n(&bomb.plane[(uint64_t{k} * cell + y) * width + 1], 14, uint8_t{0});
    }
  }
  const ByteBuffer alone = encodeWithPlan(bomb, bomb.plan);
  EXPECT_GE(maxPlaneBytes(ShapeMixingCodec::planeBound(width), 0, alone.size()),
            bomb.shape.planeSize);
  EXPECT_TRUE(alone == encodeWithPlan(bomb, ShapePlan{}));
  EXPECT_TRUE(test::decodePayload<ShapeMixingCodec>(alone, bomb.shape) == bomb.plane);

  const GlyphPage page = makeGlyphPage(Recipes[0], randomAlphabet(6, 8), 0, 4, true);
  GlyphPage after = makeGlyphPage(Recipes[0], randomAlphabet(6, 8), 0, 5, true);
  after.plan.newShapes.clear();
  MixingChain encoder(ShapeMixingGeneration);
  const std::vector<const GlyphPage*> pages = {&page, &bomb, &after};
  std::vector<ByteBuffer> payloads;
  for (const GlyphPage* p : pages) {
    payloads.push_back(encoder.encode(p->shape, test::packFixture(p->plane, p->shape), p->plan));
  }
  // The bomb's square never joined the dictionary: the page after names the first page's shapes
  // by the same indexes.
  MixingChain decoder(ShapeMixingGeneration);
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k);
    ByteBuffer packed(test::packedBytesOf(pages[k]->shape));
    decoder.decode(pages[k]->shape, payloads[k], packed);
    EXPECT_TRUE(test::unpackFixture(packed, pages[k]->shape) == pages[k]->plane);
  }
}

// A change in any of these digests is a change of the second generation's payload format:
// update them in a commit of its own, saying why, together with docs/MIXING_FORMAT.md. Pages
// with their glyphs placed, and the first generation's pinned planes by their pixels alone (table
// sizes from 2^12 to 2^20).
TEST(ShapeLayerTest, PayloadsArePinned) {
  struct Case {
    const char* name;
    GlyphPage page;
    bool placed;
    size_t payloadSize;
    const char* digest;
  };
  const auto byPixels = [](std::vector<uint8_t> plane, uint32_t headerSize, uint32_t width) {
    GlyphPage page;
    page.shape = {headerSize, width, static_cast<uint32_t>(plane.size())};
    page.plane = std::move(plane);
    return page;
  };
  const std::vector<uint8_t> pbmHeader = {'P', '4', '\n', '3', '0', '0', ' ', '2', '0', '0', '\n'};
  const Case cases[] = {
      {"glyph lines, placed", makeGlyphPage(Recipes[0], randomAlphabet(12, 5), 0, 7), true, 198,
       "0d45b711c4f3fc317933d1384bdc76a95349b356199caa7b121d155412fd130e"},
      {"glyph lines, by pixels", makeGlyphPage(Recipes[0], randomAlphabet(12, 5), 0, 7), false, 387,
       "3d9ca34a9d016aa8b9052cd4c0b6eb45ed20797c3ea6571b96287e37e3fb7bd6"},
      {"edges and partial row, placed", makeGlyphPage(Recipes[1], randomAlphabet(9, 2), 0, 3), true,
       109, "7f4caa47778166ca87524ddd278cd822ea25ac247d99df34cf145af2fe879829"},
      {"overlaps and noise, placed", makeGlyphPage(Recipes[3], randomAlphabet(15, 4), 0, 6), true,
       368, "532da64b5bd5ef5f11d1a0dc75ef7e4fc435de936c275732eccc1a79f2bcfb8c"},
      {"text", byPixels(test::makePlane(pbmHeader, test::textPage(300, 200, 3)), 11, 300), false,
       116, "1a6d698beb28c3a7d4050dd83efe214c84ca32f41ebfba4012ee3d478ada8609"},
      {"halftone", byPixels(test::makePlane({}, test::halftone(256, 128)), 0, 256), false, 106,
       "547ca84a322e8285a843fd8a3ca4cd023bd00dfdecf1cfad5afca4a96bf66d08"},
      {"blank",
       byPixels(test::makePlane({}, test::makeBitmap(1728, 500, test::Pattern::Blank)), 0, 1728),
       false, 4, "2c310c26390e4fb60595fde469514a3a18a3299d5be0d300ce4834e6a72ab194"},
      {"tiny",
       byPixels(test::makePlane({'x'}, test::makeBitmap(3, 2, test::Pattern::Checkerboard)), 1, 3),
       false, 3, "ec6cc09ac5946aecc80a0c9f2aca95f1ee231f22dfc2a260e79607f1602b66d7"},
      {"noise",
       byPixels(test::makePlane({}, test::makeBitmap(61, 40, test::Pattern::Noise, 8)), 0, 61),
       false, 314, "7be65f043b05862026e8fba419b5aae0b8bd5efc99ac73f64f060073039d41a9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteBuffer payload = encodeWithPlan(c.page, c.placed ? c.page.plan : ShapePlan{});
    const std::string digest = test::sha256Hex(payload);
    EXPECT_EQ(payload.size(), c.payloadSize);
    EXPECT_EQ(digest, c.digest) << "now " << payload.size() << ", \"" << digest << "\"";
    EXPECT_TRUE(test::decodePayload<ShapeMixingCodec>(payload, c.page.shape) == c.page.plane);
  }
}

}  // namespace
}  // namespace drel
