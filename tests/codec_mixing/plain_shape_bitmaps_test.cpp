// The plain decoder of new shapes' pixels, written from the model's document alone, against the
// library's model: a table of shapes coded one after another by the library comes back pixel for
// pixel, the plain encoding side makes the library's bytes, payloads of random bytes decode to
// the same pixels on both sides, stopping at the same shape, and the plain mixing decoder's shape
// layer, given this model for its new shapes, pastes a page's glyphs as the library's layer
// coded them.
#include "support/plain_shape_bitmaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec_mixing/shape_bitmap_model.h"
#include "codec_mixing/shape_layer.h"
#include "support/coder_sides.h"
#include "support/glyph_lines.h"
#include "support/plain_mixing_decoder.h"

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

// Ink with chance 1 in `oneIn`, the box made tight (ink in the first and last rows and columns)
// when asked.
Shape noise(uint32_t width, uint32_t height, uint32_t seed, uint32_t oneIn, bool tight) {
  std::mt19937 rng(seed);
  Shape shape{width, height, {}};
  for (uint32_t k = 0; k < width * height; ++k) {
    shape.pixels.push_back(rng() % oneIn == 0 ? 1 : 0);
  }
  if (tight) {
    shape.pixels[rng() % width] = 1;
    shape.pixels[size_t{height - 1} * width + rng() % width] = 1;
    shape.pixels[size_t{rng() % height} * width] = 1;
    shape.pixels[size_t{rng() % height} * width + width - 1] = 1;
  }
  return shape;
}

Shape box(uint32_t width, uint32_t height, bool filled) {
  Shape shape{width, height, std::vector<uint8_t>(size_t{width} * height, filled ? 1 : 0)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (y == 0 || x == 0 || y == height - 1 || x == width - 1) {
        shape.pixels[size_t{y} * width + x] = 1;
      }
    }
  }
  return shape;
}

// Shapes of every kind the model meets, in an order that has it carry what it learnt from one to
// the next: single pixels, thin lines both ways, glyphs (and the same glyphs again), boxes wider
// and taller than the wide context reaches, boxes that are not tight (where the model takes paper
// for sure ink), and noise of several densities.
std::vector<Shape> table() {
  std::vector<Shape> shapes = {
      shapeOf({"#"}),
      shapeOf({"#"}),
      shapeOf({"##"}),
      shapeOf({"#", "#"}),
      shapeOf({"##########"}),
      shapeOf({"#", "#", "#", "#", "#", "#", "#"}),
      shapeOf({"#...", ".#..", "..#.", "...#"}),
      shapeOf({"...#", "..#.", ".#..", "#..."}),
      shapeOf({"..##..", ".#..#.", "#....#", "######", "#....#", "#....#"}),
      shapeOf({"#####.", "#....#", "#####.", "#....#", "#####."}),
      shapeOf({".####", "#....", "#....", "#....", ".####"}),
      shapeOf({"##.", "...", "..."}),
      shapeOf({".#", ".#", ".."}),
      shapeOf({"...", "...", "..."}),
      shapeOf({"."}),
      shapeOf({".", "#"}),
      box(1, 90, true),
      box(120, 1, true),
      box(2, 50, false),
      box(64, 48, false),
      box(37, 29, true),
      box(200, 9, false),
  };
  for (const test::FontGlyph& g : test::glyphFont(24, 7)) {
    shapes.push_back(Shape{g.width, g.height, g.pixels});
  }
  for (const test::FontGlyph& g : test::glyphFont(24, 7)) {
    shapes.push_back(Shape{g.width, g.height, g.pixels});
  }
  shapes.push_back(noise(40, 3, 1, 3, false));
  shapes.push_back(noise(3, 40, 2, 2, false));
  shapes.push_back(noise(23, 17, 3, 5, true));
  shapes.push_back(noise(70, 60, 4, 2, true));
  shapes.push_back(noise(31, 33, 5, 40, true));
  for (size_t k = 8; k < 13; ++k) shapes.push_back(shapes[k]);
  return shapes;
}

ByteBuffer libraryEncode(const std::vector<Shape>& shapes) {
  ByteBuffer bytes;
  Encoding side;
  side.coder.init(bytes);
  ShapeBitmapModel model;
  for (const Shape& given : shapes) {
    Shape shape{given.width, given.height, {}};
    EXPECT_TRUE(model.code(side, shape, &given));
  }
  side.coder.finish();
  return bytes;
}

TEST(PlainShapeBitmapsTest, DecodesEveryShapeTheLibraryCoded) {
  const std::vector<Shape> shapes = table();
  const ByteBuffer bytes = libraryEncode(shapes);
  test::plain_mixing::ArithmeticDecoder coder(bytes);
  test::PlainShapeBitmaps model;
  for (size_t n = 0; n < shapes.size(); ++n) {
    SCOPED_TRACE(n);
    const std::optional<std::vector<uint8_t>> pixels =
        model.decode(coder, shapes[n].width, shapes[n].height);
    ASSERT_TRUE(pixels.has_value());
    ASSERT_EQ(*pixels, shapes[n].pixels);
  }
  EXPECT_FALSE(coder.exhausted());
}

// The plain side's probabilities, coded by the library's arithmetic coder, are the library
// model's bytes exactly: every pixel's probability agrees, not only its decoded value.
TEST(PlainShapeBitmapsTest, ItsEncodingSideMakesTheLibrarysBytes) {
  const std::vector<Shape> shapes = table();
  ByteBuffer bytes;
  ArithmeticEncoder coder;
  coder.init(bytes);
  test::PlainShapeBitmaps model;
  for (const Shape& shape : shapes) {
    model.code(shape.pixels, shape.width, shape.height,
               [&](int bit, uint32_t p) { coder.encode(static_cast<uint32_t>(bit), p); });
  }
  coder.finish();
  EXPECT_EQ(bytes, libraryEncode(shapes));
}

// Random bytes, read as shapes of the table's sizes over and over: both sides decode the same
// pixels, and stop at the same shape when the bytes run out.
TEST(PlainShapeBitmapsTest, RandomBytesDecodeTheSameOnBothSides) {
  const std::vector<Shape> shapes = table();
  for (const size_t length : {size_t{40}, size_t{700}, size_t{5000}}) {
    SCOPED_TRACE(length);
    std::mt19937 rng(static_cast<uint32_t>(length));
    ByteBuffer bytes(length);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());

    Decoding library;
    library.coder.init(bytes.data(), bytes.size());
    ShapeBitmapModel libraryModel;
    test::plain_mixing::ArithmeticDecoder coder(bytes);
    test::PlainShapeBitmaps plainModel;
    size_t decoded = 0;
    bool stopped = false;
    while (!stopped && decoded < 100 * shapes.size()) {
      SCOPED_TRACE(decoded);
      const Shape& size = shapes[decoded % shapes.size()];
      Shape shape{size.width, size.height, {}};
      const bool whole = libraryModel.code(library, shape, nullptr);
      const std::optional<std::vector<uint8_t>> pixels =
          plainModel.decode(coder, size.width, size.height);
      ASSERT_EQ(pixels.has_value(), whole);
      stopped = !whole;
      if (whole) {
        ASSERT_EQ(*pixels, shape.pixels);
        ++decoded;
      }
    }
    EXPECT_TRUE(stopped);
    EXPECT_GT(decoded, 0u);
  }
}

// A chain of two pages of glyphs, each its own font: its font as new shapes and every whole copy
// placed, coded by the library's third-generation shape layer, the second page going on from the
// first; the plain mixing decoder of that generation, its new shapes' pixels decoded by one plain
// model along the chain, makes the same pixels known on each page, each as the page holds it.
TEST(PlainShapeBitmapsTest, ThePlainShapeLayerDecodesANewShapesPixelsWithIt) {
  ShapeLayer encoder(true);
  test::PlainShapeBitmaps model;
  test::PlainMixingDecoder decoder(3);
  decoder.decodeNewShapePixelsWith(
      [&model](test::plain_mixing::ArithmeticDecoder& coder, uint32_t width, uint32_t height) {
        return model.decode(coder, width, height);
      });
  // The same layer with the second generation's nested-16 slots for the pixels.
  test::PlainMixingDecoder withoutModel(3);
  withoutModel.decodeNewShapePixelsWith(nullptr);
  uint32_t dictionary = 0;
  for (const uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    const test::GlyphPage page = test::glyphPage(160, 64, seed);
    const test::Bitmap& bitmap = page.bitmap;
    const PixelLayout layout{uint64_t{bitmap.width} * bitmap.height, bitmap.width, bitmap.height};
    // The font's glyphs as new shapes in the order of their first placement, those placed
    // nowhere after them.
    ShapePlan plan;
    std::vector<uint32_t> order;
    for (const test::GlyphPlacement& placed : page.placements) {
      if (placed.exact && std::find(order.begin(), order.end(), placed.glyph) == order.end()) {
        order.push_back(placed.glyph);
      }
    }
    for (uint32_t g = 0; g < page.font.size(); ++g) {
      if (std::find(order.begin(), order.end(), g) == order.end()) order.push_back(g);
    }
    std::vector<uint32_t> index(page.font.size());
    for (uint32_t k = 0; k < order.size(); ++k) {
      const test::FontGlyph& g = page.font[order[k]];
      plan.newShapes.push_back({g.width, g.height, g.pixels});
      index[order[k]] = dictionary + k;
    }
    for (const test::GlyphPlacement& placed : page.placements) {
      if (placed.exact) {
        plan.placements.push_back({index[placed.glyph], placed.left, placed.bottom});
      }
    }
    dictionary += static_cast<uint32_t>(page.font.size());
    ASSERT_GT(plan.placements.size(), 20u);
    std::vector<uint8_t> plane(layout.pixels);
    for (uint64_t k = 0; k < layout.pixels; ++k) {
      plane[k] = bitmap.pixels[k] != 0 ? ShapeLayer::Ink : ShapeLayer::Paper;
    }

    KnownPixels known(layout.pixels, layout.width);
    ASSERT_TRUE(encoder.accepts(plan, plane.data(), layout, known));
    ByteBuffer bytes;
    Encoding in;
    in.coder.init(bytes);
    ASSERT_TRUE(encoder.code(in, plan, layout, known, nullptr));
    in.coder.finish();

    const PlaneShape shape{0, bitmap.width, static_cast<uint32_t>(layout.pixels)};
    const ByteBuffer decoded = decoder.decode(shape, bytes);
    const std::vector<uint8_t>& decodedKnown = decoder.knownPixels();
    uint64_t count = 0;
    for (uint64_t k = 0; k < layout.pixels; ++k) {
      if (decodedKnown[k] == 0) continue;
      ++count;
      // The plane holds ink as 0.
      ASSERT_EQ(decoded[k], bitmap.pixels[k] != 0 ? 0 : 1) << k;
    }
    EXPECT_EQ(count, known.size());

    // The nested-16 slots in its place read other pixels from the same bytes.
    EXPECT_NE(withoutModel.decode(shape, bytes), decoded);
  }
}

}  // namespace
}  // namespace drel
