// The stronger model of new shapes' pixels: a table of shapes (a pixel, a row, a column, glyphs,
// boxes that are not tight, noise) coded one after another by one model comes back from another,
// the same bytes every time; a cut payload stops decoding.
#include "codec_mixing/shape_bitmap_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec_mixing/shape_layer.h"

#include "support/coder_sides.h"

namespace drel {
namespace {

using test::Decoding;
using test::Encoding;

// Rows of '#' (ink) and '.'.
Shape shapeOf(const std::vector<std::string>& rows) {
  Shape shape;
  shape.height = static_cast<uint32_t>(rows.size());
  shape.width = static_cast<uint32_t>(rows[0].size());
  for (const std::string& row : rows) {
    for (const char c : row) shape.pixels.push_back(c == '#' ? 1 : 0);
  }
  return shape;
}

Shape noise(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  Shape shape{width, height, {}};
  for (uint32_t k = 0; k < width * height; ++k) shape.pixels.push_back(rng() % 3 == 0 ? 1 : 0);
  return shape;
}

std::vector<Shape> table() {
  std::vector<Shape> shapes = {
      shapeOf({"#"}),
      shapeOf({"##########"}),
      shapeOf({"#", "#", "#", "#", "#", "#", "#"}),
      shapeOf({"..##..", ".#..#.", "#....#", "######", "#....#", "#....#"}),
      shapeOf({"#####.", "#....#", "#####.", "#....#", "#####."}),
      shapeOf({"..##..", ".#..#.", "#....#", "######", "#....#", "#....#"}),  // again
      shapeOf({".####", "#....", "#....", "#....", ".####"}),
      shapeOf({"#......#", ".#....#.", "..#..#..", "...##...", "..#..#..", ".#....#.", "#......#"}),
      // Boxes that are not tight, where the last row or column holds no ink: the pixels the
      // model takes for sure ink are paper here, and still come back.
      shapeOf({"##.", "...", "..."}),
      shapeOf({".#", ".#", ".."}),
      shapeOf({"...", "...", "..."}),
      noise(40, 3, 1),
      noise(3, 40, 2),
      noise(23, 17, 3),
  };
  for (uint32_t k = 0; k < 5; ++k) shapes.push_back(shapes[3 + k]);  // glyphs seen before
  return shapes;
}

ByteBuffer encode(const std::vector<Shape>& shapes) {
  ByteBuffer bytes;
  Encoding side;
  side.coder.init(bytes);
  ShapeBitmapModel model;
  for (const Shape& given : shapes) {
    Shape shape{given.width, given.height, {}};
    EXPECT_TRUE(model.code(side, shape, &given));
    EXPECT_EQ(shape.pixels, given.pixels);
  }
  side.coder.finish();
  return bytes;
}

TEST(ShapeBitmapModelTest, ATableOfShapesComesBackTheSameBytesEveryTime) {
  const std::vector<Shape> shapes = table();
  const ByteBuffer bytes = encode(shapes);
  EXPECT_EQ(encode(shapes), bytes);

  Decoding side;
  side.coder.init(bytes.data(), bytes.size());
  ShapeBitmapModel model;
  for (size_t n = 0; n < shapes.size(); ++n) {
    SCOPED_TRACE(n);
    Shape shape{shapes[n].width, shapes[n].height, {}};
    ASSERT_TRUE(model.code(side, shape, nullptr));
    EXPECT_EQ(shape.pixels, shapes[n].pixels);
  }
  EXPECT_FALSE(side.exhausted());
}

// Glyphs seen before cost less the second time: the model learns across the shapes it codes.
TEST(ShapeBitmapModelTest, RepeatedShapesCostLess) {
  const std::vector<Shape> glyphs = {table()[3], table()[4], table()[6], table()[7]};
  std::vector<Shape> twice = glyphs;
  twice.insert(twice.end(), glyphs.begin(), glyphs.end());
  const size_t once = encode(glyphs).size();
  EXPECT_LT(encode(twice).size() - once, once / 2);
}

// A payload cut short stops decoding instead of running on zeros through a large shape.
TEST(ShapeBitmapModelTest, ACutPayloadStops) {
  const std::vector<Shape> shapes = {noise(200, 200, 4)};
  const ByteBuffer bytes = encode(shapes);
  Decoding side;
  side.coder.init(bytes.data(), bytes.size() / 2);
  ShapeBitmapModel model;
  Shape shape{200, 200, {}};
  EXPECT_FALSE(model.code(side, shape, nullptr));
}

// The shape layer with and without the stronger model: the plane's shapes come back pasted where
// they were either way, and the switch changes the bytes (the stronger model is what codes them).
TEST(ShapeBitmapModelTest, TheShapeLayerCodesItsNewShapesWithItWhereAsked) {
  const std::vector<Shape> glyphs = {table()[3], table()[4], table()[6], table()[7],
                                     noise(9, 7, 5)};
  const PixelLayout layout{64 * 24, 64, 24};
  ShapePlan plan;
  plan.newShapes = glyphs;
  std::vector<uint8_t> plane(layout.pixels, ShapeLayer::Paper);
  uint64_t left = 1;
  for (uint32_t n = 0; n < 10; ++n) {
    const Shape& shape = glyphs[n % glyphs.size()];
    const uint64_t bottom = n < 5 ? 9 : 21;
    if (n == 5) left = 2;
    plan.placements.push_back({n % static_cast<uint32_t>(glyphs.size()), left, bottom});
    for (uint32_t y = 0; y < shape.height; ++y) {
      for (uint32_t x = 0; x < shape.width; ++x) {
        if (shape.pixels[size_t{y} * shape.width + x] != 0) {
          plane[(bottom + 1 - shape.height + y) * layout.width + left + x] = ShapeLayer::Ink;
        }
      }
    }
    left += shape.width + 3;
  }
  ByteBuffer payloads[2];
  for (const bool stronger : {false, true}) {
    SCOPED_TRACE(stronger);
    ShapeLayer encoder(stronger);
    KnownPixels known(layout.pixels, layout.width);
    ASSERT_TRUE(encoder.accepts(plan, plane.data(), layout, known));
    ByteBuffer& bytes = payloads[stronger ? 1 : 0];
    Encoding in;
    in.coder.init(bytes);
    ASSERT_TRUE(encoder.code(in, plan, layout, known, nullptr));
    in.coder.finish();

    ShapeLayer decoder(stronger);
    KnownPixels decodedKnown(layout.pixels, layout.width);
    std::vector<uint8_t> decoded(layout.pixels, 2);
    Decoding out;
    out.coder.init(bytes.data(), bytes.size());
    ASSERT_TRUE(decoder.code(out, ShapePlan{}, layout, decodedKnown, decoded.data()));
    EXPECT_EQ(decoder.dictionarySize(), glyphs.size());
    EXPECT_EQ(decodedKnown.size(), known.size());
    uint64_t ink = 0;
    for (uint64_t k = 0; k < layout.pixels; ++k) {
      if (decoded[k] != 2) {
        ASSERT_EQ(decoded[k], plane[k]) << k;
        ink += decoded[k] == ShapeLayer::Ink ? 1u : 0u;
      }
    }
    EXPECT_EQ(ink, static_cast<uint64_t>(std::count(plane.begin(), plane.end(), ShapeLayer::Ink)));
  }
  EXPECT_NE(payloads[0], payloads[1]);
}

}  // namespace
}  // namespace drel
