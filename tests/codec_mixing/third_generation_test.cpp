// The mixing codec's third generation: its payloads pinned by digest, planes without shapes as
// cheap as in the first generation, the shapes a plane adds but does not place carried to the
// planes after, and the plans it cannot code refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_mixing/mixing_codec.h"
#include "codec_mixing/shape_finder.h"
#include "codec_mixing/shape_layer.h"
#include "support/codec_harness.h"
#include "support/glyph_lines.h"
#include "support/image_builder.h"
#include "support/mixing_planes.h"
#include "support/packed_fixture.h"
#include "support/sha256.h"

namespace drel {
namespace {

using test::Bitmap;

// A set page as the codec sees a PBM's plane: ink 0, paper 1.
ByteBuffer planeOf(const Bitmap& b) {
  ByteBuffer plane(b.pixels.size());
  for (size_t k = 0; k < plane.size(); ++k) plane[k] = b.pixels[k] != 0 ? 0 : 1;
  return plane;
}

PlaneShape shapeOf(const ByteBuffer& plane, uint32_t width) {
  return {0, width, static_cast<uint32_t>(plane.size())};
}

// A chain's payloads of `planes` (all of `width`), and whether a fresh chain decodes them back.
std::vector<ByteBuffer> encodeChain(const std::vector<ByteBuffer>& planes, uint32_t width,
                                    const std::vector<const ShapePlan*>& plans = {}) {
  MixingChain chain(PredictedShapeMixingGeneration);
  std::vector<ByteBuffer> payloads;
  for (size_t k = 0; k < planes.size(); ++k) {
    const PlaneShape shape = shapeOf(planes[k], width);
    const ByteBuffer packed = test::packFixture(planes[k], shape);
    const ShapePlan* plan = k < plans.size() ? plans[k] : nullptr;
    payloads.push_back(plan != nullptr ? chain.encode(shape, packed, *plan)
                                       : chain.encode(shape, packed));
  }
  return payloads;
}

bool decodesBack(const std::vector<ByteBuffer>& planes, uint32_t width,
                 const std::vector<ByteBuffer>& payloads) {
  MixingChain chain(PredictedShapeMixingGeneration);
  for (size_t k = 0; k < planes.size(); ++k) {
    const PlaneShape shape = shapeOf(planes[k], width);
    ByteBuffer packed(test::packedBytesOf(shape));
    chain.decode(shape, payloads[k], packed);
    if (test::unpackFixture(packed, shape) != planes[k]) return false;
  }
  return true;
}

// A change in any of these digests is a change of the third generation's payload format: update
// them in a commit of its own, saying why, together with docs/MIXING_FORMAT.md. Set pages (the
// finder places their glyphs), a chain of three of them, and planes the finder places nothing on.
TEST(ThirdGenerationTest, PayloadsArePinned) {
  struct Case {
    const char* name;
    std::vector<ByteBuffer> planes;
    uint32_t width;
    std::vector<size_t> sizes;
    const char* digest;  // of the payloads one after another
  };
  const auto page = [](uint32_t w, uint32_t h, uint32_t seed, uint32_t change, uint32_t font) {
    return planeOf(test::glyphPage(w, h, seed, change, font).bitmap);
  };
  const Case cases[] = {
      {"set page",
       {page(240, 90, 3, 0, 0)},
       240,
       {249},
       "d07f3cceee69f835e72b9e2c9b6bc126f965228735e5c796741da69f66aecb64"},
      {"set page, changed copies",
       {page(173, 61, 8, 9, 0)},
       173,
       {218},
       "548d8dab55736c8e5223aedea8badf0d85e2b6cb9b325f2f60567ce59a191566"},
      {"chain of set pages",
       {page(240, 90, 3, 0, 7), page(240, 90, 4, 0, 7), page(240, 90, 5, 5, 7)},
       240,
       {240, 189, 317},
       "3801d8ed5fcd004ae3f331775eb8f2659d804de97fb16072b46606eb4271739d"},
      {"text",
       {test::makePlane({}, test::textPage(300, 200, 3))},
       300,
       {107},
       "323cf51b174549d5e074a9a48670fb327f583b87830980b2718721c5b22361cb"},
      {"halftone",
       {test::makePlane({}, test::halftone(256, 128))},
       256,
       {106},
       "f63208182eb04aa1731b2938de3e5a92e0e1349b78ad04f20cb6c3dc6d8c7b8b"},
      {"blank",
       {test::makePlane({}, test::makeBitmap(1728, 500, test::Pattern::Blank))},
       1728,
       {4},
       "2385b2772b668a99005ca6136ff00311e78c8c8a97b302c9548fe08fe808dd3d"},
      {"noise",
       {test::makePlane({}, test::makeBitmap(61, 40, test::Pattern::Noise, 8))},
       61,
       {314},
       "7cacce8d03f40e07e09a08286c209024641e4eef71580f71cb6a19be88bff189"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ByteBuffer> payloads = encodeChain(c.planes, c.width);
    ByteBuffer all;
    std::vector<size_t> sizes;
    for (const ByteBuffer& p : payloads) {
      all.insert(all.end(), p.begin(), p.end());
      sizes.push_back(p.size());
    }
    const std::string digest = test::sha256Hex(all);
    std::string now;
    for (const size_t s : sizes) now += std::to_string(s) + " ";
    EXPECT_EQ(sizes, c.sizes) << "now " << now;
    EXPECT_EQ(digest, c.digest) << "now \"" << digest << "\"";
    EXPECT_TRUE(decodesBack(c.planes, c.width, payloads));
    // The set pages' glyphs are placed: the first page costs less than the first generation's.
    if (c.name[0] != 's' && c.name[0] != 'c') continue;
    const PlaneShape shape = shapeOf(c.planes[0], c.width);
    EXPECT_LT(payloads[0].size(), test::encodePlane<MixingCodec>(c.planes[0], shape).size());
  }
}

// A plane the finder places nothing on (a scan, noise, a halftone) pays one decision of
// log2(4096 / 4095) bits for its empty shape layer: from 2^17 pixels on, where the tables are as
// large as the first generation's, its payload is as long as the first generation's (the
// decision moves the coder's interval, so the bytes differ).
TEST(ThirdGenerationTest, PlanesWithoutShapesCostWhatTheFirstGenerationCosts) {
  const struct {
    const char* name;
    Bitmap bitmap;
  } cases[] = {
      {"noise", test::makeBitmap(640, 240, test::Pattern::Noise, 3)},
      {"halftone", test::halftone(512, 300)},
      {"text rows", test::textPage(800, 200, 5)},
      {"blank", test::makeBitmap(1728, 100, test::Pattern::Blank)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteBuffer plane = test::makePlane({}, c.bitmap);
    const PlaneShape shape = shapeOf(plane, c.bitmap.width);
    const ByteBuffer third = test::encodePlane<PredictedShapeMixingCodec>(plane, shape);
    EXPECT_EQ(third.size(), test::encodePlane<MixingCodec>(plane, shape).size());
    EXPECT_TRUE(test::decodePayload<PredictedShapeMixingCodec>(third, shape) == plane);
  }
}

// A plane may add shapes it does not place: they join the recency list at its end, and a later
// plane of the chain places them by rank. The first plane places the first of its two new shapes
// only; the second plane places both, the other one first.
TEST(ThirdGenerationTest, ShapesAddedButNotPlacedReachTheLaterPlanes) {
  const Shape bar{5, 2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  const Shape hook{3, 3, {1, 1, 1, 0, 0, 1, 0, 0, 1}};
  const uint32_t width = 40;
  const auto draw = [&](const std::vector<std::pair<const Shape*, Placement>>& at) {
    ByteBuffer plane(size_t{width} * 20, ShapeLayer::Paper);
    for (const auto& [s, p] : at) {
      for (uint32_t y = 0; y < s->height; ++y) {
        for (uint32_t x = 0; x < s->width; ++x) {
          if (s->pixels[size_t{y} * s->width + x] != 0) {
            plane[(p.bottom + 1 - s->height + y) * width + p.left + x] = ShapeLayer::Ink;
          }
        }
      }
    }
    return plane;
  };
  ShapePlan first;
  first.newShapes = {bar, hook};
  first.placements = {{0, 2, 4}, {0, 12, 4}};
  ShapePlan second;
  second.placements = {{1, 3, 10}, {0, 10, 10}, {1, 20, 10}, {0, 30, 15}};
  const std::vector<ByteBuffer> planes = {
      draw({{&bar, first.placements[0]}, {&bar, first.placements[1]}}),
      draw({{&hook, second.placements[0]},
            {&bar, second.placements[1]},
            {&hook, second.placements[2]},
            {&bar, second.placements[3]}})};
  const std::vector<ByteBuffer> payloads = encodeChain(planes, width, {&first, &second});
  EXPECT_TRUE(decodesBack(planes, width, payloads));
  // Without its plan, the second plane costs more: its pixels are coded one by one.
  const std::vector<ByteBuffer> unplanned = encodeChain(planes, width, {&first});
  EXPECT_LT(payloads[1].size(), unplanned[1].size());
}

// The third generation places a plane's new shapes first in the order they were added (a first
// placement is one decision); a plan that places a later one first cannot be coded, and the plane
// goes without its placements, as any plan the codec refuses.
TEST(ThirdGenerationTest, NewShapesPlacedOutOfOrderAreRefused) {
  const Shape dot{2, 2, {1, 1, 1, 1}};
  const Shape bar{4, 1, {1, 1, 1, 1}};
  const uint32_t width = 24;
  ByteBuffer plane(size_t{width} * 6, ShapeLayer::Paper);
  for (uint32_t k = 0; k < 4; ++k) plane[1 * width + 2 + k] = ShapeLayer::Ink;  // bar at (2, 1)
  for (uint32_t y = 3; y < 5; ++y) {
    for (uint32_t x = 10; x < 12; ++x) plane[y * width + x] = ShapeLayer::Ink;  // dot at (10, 4)
  }
  ShapePlan ordered;
  ordered.newShapes = {bar, dot};
  ordered.placements = {{0, 2, 1}, {1, 10, 4}};
  ShapePlan reversed;
  reversed.newShapes = {dot, bar};
  reversed.placements = {{1, 2, 1}, {0, 10, 4}};
  const std::vector<ByteBuffer> placed = encodeChain({plane}, width, {&ordered});
  const std::vector<ByteBuffer> refused = encodeChain({plane}, width, {&reversed});
  const std::vector<ByteBuffer> none = encodeChain({plane}, width, {nullptr});
  EXPECT_TRUE(decodesBack({plane}, width, placed));
  EXPECT_NE(placed[0], none[0]);
  const ShapePlan empty;
  EXPECT_EQ(refused[0], encodeChain({plane}, width, {&empty})[0]);
  EXPECT_TRUE(decodesBack({plane}, width, refused));
}

}  // namespace
}  // namespace drel
