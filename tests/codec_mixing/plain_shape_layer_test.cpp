// The plain decoder's shape layer, from payloads written here decision by decision: the number and
// signed codes, the dictionary and its recency list, followers and remembered pairs, pasting and
// the ring of known pixels, runs that stop short of a known pixel, the rules that stop decoding,
// and what a chain carries from plane to plane. Each case spells out the decisions in the order
// the payload holds them, with models of its own, so a decoder that reads one decision more, one
// less or with another model gives another plane.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/plain_mixing_decoder.h"
#include "support/shape_layer_writer.h"

namespace drel {
namespace {

namespace pm = test::plain_mixing;
using test::LayerWriter;
using test::writing::ArithmeticEncoder;
using test::writing::Number;

using Script = std::function<void(LayerWriter&)>;
using W = LayerWriter;

// Rows of a plane without header bytes: '#' ink (0), '.' paper (1), '-' a pixel not decoded (0).
std::vector<uint8_t> planeOf(const std::vector<std::string>& rows) {
  std::vector<uint8_t> plane;
  for (const std::string& row : rows) {
    for (const char c : row) plane.push_back(c == '.' ? 1 : 0);
  }
  return plane;
}

// A plane's rows as planeOf writes them, every 0 as '#'.
std::vector<std::string> rowsOf(const ByteBuffer& plane, size_t width) {
  std::vector<std::string> rows;
  for (size_t k = 0; k < plane.size(); k += width) {
    std::string row;
    for (size_t c = k; c < std::min(plane.size(), k + width); ++c) row += plane[c] != 0 ? '.' : '#';
    rows.push_back(row);
  }
  return rows;
}

// Rows as rowsOf gives them back: a pixel not decoded is a 0.
std::vector<std::string> asDecoded(std::vector<std::string> rows) {
  for (std::string& row : rows) std::replace(row.begin(), row.end(), '-', '#');
  return rows;
}

PlaneShape shapeOfRows(const std::vector<std::string>& rows) {
  return {0, static_cast<uint32_t>(rows[0].size()), static_cast<uint32_t>(planeOf(rows).size())};
}

TEST(PlainShapeLayerTest, DecodesNumbersAndSignedNumbers) {
  // Worked by hand: 0 is one "longer than 1 bit?" no at one half (split 0x7FFFFFFF), the final
  // byte 0x80; 1 is yes, no, then the mantissa bit 0: low ends at 0x60000000.
  struct HandCase {
    ByteBuffer payload;
    uint64_t number;
  };
  for (const HandCase& c : {HandCase{{0x80}, 0}, HandCase{{0x60}, 1}}) {
    SCOPED_TRACE(c.number);
    pm::ArithmeticDecoder coder(c.payload);
    pm::NumberModel model;
    EXPECT_EQ(model.decode(coder), c.number);
  }

  // One model codes them all in turn, learning as it goes: each bit count's first and last
  // values, both ends of the ranges (39 "longer" decisions and no more for the largest).
  const std::vector<uint64_t> numbers = {0,
                                         1,
                                         2,
                                         3,
                                         6,
                                         7,
                                         8,
                                         1000,
                                         (uint64_t{1} << 20) - 1,
                                         0,
                                         uint64_t{1} << 20,
                                         (uint64_t{1} << 39) - 2,
                                         (uint64_t{1} << 39) - 1,
                                         (uint64_t{1} << 40) - 2,
                                         5,
                                         (uint64_t{1} << 40) - 2};
  ArithmeticEncoder encoder;
  Number written;
  Number writtenSigned;
  const std::vector<int64_t> signedNumbers = {
      0, -1, 1, -2, 2, 1000, -1000, (int64_t{1} << 39) - 1, 1 - (int64_t{1} << 39)};
  for (const uint64_t x : numbers) written.encode(encoder, x);
  for (const int64_t y : signedNumbers) {
    writtenSigned.encode(encoder,
                         y >= 0 ? 2 * static_cast<uint64_t>(y) : 2 * static_cast<uint64_t>(-y) - 1);
  }
  const ByteBuffer payload = encoder.finish();
  pm::ArithmeticDecoder coder(payload);
  pm::NumberModel model;
  pm::SignedModel signedModel;
  for (const uint64_t x : numbers) EXPECT_EQ(model.decode(coder), x);
  for (const int64_t y : signedNumbers) EXPECT_EQ(signedModel.decode(coder), y);
  EXPECT_FALSE(coder.exhausted());

  // The signed numbers in the order their codes run.
  const int64_t order[] = {0, -1, 1, -2, 2, -3, 3};
  for (uint64_t u = 0; u < 7; ++u) EXPECT_EQ(pm::signedOf(u), order[u]) << u;
}

struct LayerCase {
  std::string name;
  std::vector<std::string> expected;  // the plane, every pixel of it known
  Script script;
};

// Planes that the shape layer covers completely, so that no pixel is coded after it: the plane
// must come out as the pastes made it, whole.
TEST(PlainShapeLayerTest, PastesShapesWhereThePlacementsPutThem) {
  const LayerCase cases[] = {
      {"one dot, its ring the whole plane",
       {"...", ".#.", "..."},
       [](W& w) {
         w.number(W::NewShapes, 1);
         w.shape({"#"});
         w.number(W::Placements, 1);
         w.number(W::Rank, 0);
         w.signedNumber(W::LineX, 1);
         w.signedNumber(W::LineY, 1);
       }},
      {"a shape's box from its bottom row up",
       {"##.", "#..", "#.#"},
       [](W& w) {
         w.number(W::NewShapes, 1);
         w.shape({"##.", "#..", "#.#"});
         w.number(W::Placements, 1);
         w.number(W::Rank, 0);
         w.signedNumber(W::LineX, 0);
         w.signedNumber(W::LineY, 2);
       }},
      {"new shapes first in order; a placed shape to the front; gaps after the box",
       {".......", "##.#.##", "......."},
       [](W& w) {
         w.number(W::NewShapes, 2);
         w.shape({"#"});   // A
         w.shape({"##"});  // B; the list: A B
         w.number(W::Placements, 3);
         w.number(W::Rank, 1);  // B; the list: B A
         w.signedNumber(W::LineX, 0);
         w.signedNumber(W::LineY, 1);
         w.number(W::Rank, 1);  // A, no follower of B yet; the list: A B
         w.bit(W::NewLine, 0);  // nothing remembered for (B, A)
         w.signedNumber(W::Gap, 1);
         w.signedNumber(W::Step, 0);
         w.number(W::Rank, 1);  // B
         w.bit(W::NewLine, 0);
         w.signedNumber(W::Gap, 1);
         w.signedNumber(W::Step, 0);
       }},
      {"followers, remembered pairs, a new line from the line before's first box",
       {".......", "##.#.##", ".......", ".......", "#.##.##", "......."},
       [](W& w) {
         w.number(W::NewShapes, 2);
         w.shape({"#"});   // A
         w.shape({"##"});  // B
         w.number(W::Placements, 6);
         w.number(W::Rank, 1);  // B at (0, 1)
         w.signedNumber(W::LineX, 0);
         w.signedNumber(W::LineY, 1);
         w.number(W::Rank, 1);  // A; B is followed by A
         w.bit(W::NewLine, 0);
         w.signedNumber(W::Gap, 1);
         w.signedNumber(W::Step, 0);
         w.number(W::Rank, 1);  // B; A is followed by B
         w.bit(W::NewLine, 0);
         w.signedNumber(W::Gap, 1);
         w.signedNumber(W::Step, 0);
         w.bit(W::FollowerHit, 1);  // A, after B
         w.bit(W::PairHit, 0);      // not (1, 0) after B
         w.bit(W::NewLine, 1);
         w.signedNumber(W::LineX, 0);  // from the line's first box, (0, 1)
         w.signedNumber(W::LineY, 3);
         w.bit(W::FollowerHit, 1);  // B, after A
         w.bit(W::PairHit, 1);      // (1, 0) after A
         w.bit(W::FollowerHit, 0);  // not A after B: the list is B A
         w.number(W::Rank, 0);      // B
         w.bit(W::NewLine, 0);      // nothing remembered for (B, B)
         w.signedNumber(W::Gap, 1);
         w.signedNumber(W::Step, 0);
       }},
      {"a later shape's 0 pixels leave an earlier one's 1 pixels; a gap below 0, a step",
       {"....", "###.", ".#.#", "...."},
       [](W& w) {
         w.number(W::NewShapes, 2);
         w.shape({"###"});
         w.shape({"#.#"});
         w.number(W::Placements, 3);
         w.number(W::Rank, 0);
         w.signedNumber(W::LineX, 0);
         w.signedNumber(W::LineY, 1);
         w.number(W::Rank, 1);
         w.bit(W::NewLine, 0);
         w.signedNumber(W::Gap, -3);
         w.signedNumber(W::Step, 0);
         w.number(W::Rank, 0);  // "#.#" again, nothing remembered after "#.#"
         w.bit(W::NewLine, 0);
         w.signedNumber(W::Gap, -2);
         w.signedNumber(W::Step, 1);
       }},
  };
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    LayerWriter writer;
    c.script(writer);
    const PlaneShape shape = shapeOfRows(c.expected);
    test::PlainMixingDecoder decoder(2);
    const ByteBuffer plane = decoder.decode(shape, writer.finish());
    EXPECT_EQ(rowsOf(plane, shape.width), c.expected);
    EXPECT_EQ(decoder.knownPixels(), std::vector<uint8_t>(plane.size(), 1));
  }
}

// Which pixels a paste makes known: the 1 pixels and their eight neighbours within the plane
// (not the shape's other 0 pixels), clipped at the plane's edges and at a partial last row.
TEST(PlainShapeLayerTest, KnowsTheRingAroundAPastedShape) {
  struct Case {
    std::string name;
    uint32_t width;
    uint32_t pixels;
    std::vector<std::string> shape;
    int64_t x0;
    int64_t y1;
    std::vector<std::string> known;  // 'k' known, '.' not
  };
  const Case cases[] = {
      {"a shape's 0 pixels beyond the ring",
       7,
       21,
       {"#...#"},
       1,
       1,
       {"kkk.kkk", "kkk.kkk", "kkk.kkk"}},
      {"at the top left corner", 5, 15, {"#"}, 0, 0, {"kk...", "kk...", "....."}},
      {"at the right edge, over a partial last row",
       5,
       14,
       {"#", "#"},
       4,
       1,
       {"...kk", "...kk", "...k"}},
      {"a shape's 0 pixels beside its ink",
       6,
       18,
       {"#.#", "..."},
       1,
       2,
       {"kkkkk.", "kkkkk.", "kkkkk."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerWriter writer;
    writer.number(W::NewShapes, 1);
    writer.shape(c.shape);
    writer.number(W::Placements, 1);
    writer.number(W::Rank, 0);
    writer.signedNumber(W::LineX, c.x0);
    writer.signedNumber(W::LineY, c.y1);
    test::PlainMixingDecoder decoder(2);
    const ByteBuffer plane = decoder.decode({0, c.width, c.pixels}, writer.finish());
    std::vector<std::string> known;
    for (const std::string& row : rowsOf(decoder.knownPixels(), c.width)) {
      known.push_back(row);
      for (char& k : known.back()) k = k == '.' ? 'k' : '.';
    }
    EXPECT_EQ(known, c.known);
    // The shape's ink is 0 in the plane, the rest of what it made known paper, 1.
    std::vector<uint8_t> ink(plane.size(), 0);
    for (size_t y = 0; y < c.shape.size(); ++y) {
      for (size_t x = 0; x < c.shape[y].size(); ++x) {
        const auto row = static_cast<size_t>(c.y1) - (c.shape.size() - 1) + y;
        if (c.shape[y][x] == '#') ink[row * c.width + static_cast<size_t>(c.x0) + x] = 1;
      }
    }
    for (size_t k = 0; k < plane.size(); ++k) {
      if (decoder.knownPixels()[k] != 0) {
        EXPECT_EQ(plane[k], 1 - ink[k]) << "pixel " << k;
      }
    }
  }
}

// A run in the row never reaches a known pixel: the row's first 37 pixels, a run of 0s that
// would run to the row's end over the dot and its ring, stop at the ring.
TEST(PlainShapeLayerTest, StopsARunShortOfAKnownPixel) {
  LayerWriter writer;
  writer.number(W::NewShapes, 1);
  writer.shape({"#"});
  writer.number(W::Placements, 1);
  writer.number(W::Rank, 0);
  writer.signedNumber(W::LineX, 38);
  writer.signedNumber(W::LineY, 0);
  writer.wholeRunOfZeros(6);  // an extent of 37
  const ByteBuffer plane = test::plainMixingDecode({0, 40, 40}, writer.finish(), 2);
  EXPECT_EQ(rowsOf(plane, 40), std::vector<std::string>{std::string(37, '#') + ".#."});
}

// Damage stops decoding where it is found: what was pasted before stays, nothing after it is
// decoded or pasted (the decisions written after the damage would paste more), every pixel not
// known is 0.
TEST(PlainShapeLayerTest, StopsAtDamage) {
  const auto dotAtCentre = [](W& w) {
    w.number(W::Rank, 0);
    w.signedNumber(W::LineX, 1);
    w.signedNumber(W::LineY, 1);
  };
  const LayerCase cases[] = {
      {"a new shape wider than the plane",
       {"---", "---", "---"},
       [&](W& w) {
         w.number(W::NewShapes, 2);
         w.shape({"####"});
         w.shape({"#"});
         w.number(W::Placements, 1);
         w.number(W::Rank, 1);
         w.signedNumber(W::LineX, 1);
         w.signedNumber(W::LineY, 1);
       }},
      {"a new shape taller than the plane",
       {"---", "---", "---"},
       [&](W& w) {
         w.number(W::NewShapes, 2);
         w.shape({"#", "#", "#", "#"});
         w.shape({"#"});
         w.number(W::Placements, 1);
         w.number(W::Rank, 1);
         w.signedNumber(W::LineX, 1);
         w.signedNumber(W::LineY, 1);
       }},
      {"new shapes larger than the plane together",
       {"---", "---", "---"},
       [&](W& w) {
         w.number(W::NewShapes, 2);
         w.shape({"...", "...", "..."});
         w.shape({"#"});
         w.number(W::Placements, 1);
         w.number(W::Rank, 1);
         w.signedNumber(W::LineX, 1);
         w.signedNumber(W::LineY, 1);
       }},
      {"a rank beyond the recency list",
       {"...", ".#.", "...", "---", "---", "---"},
       [&](W& w) {
         w.number(W::NewShapes, 1);
         w.shape({"#"});
         w.number(W::Placements, 3);
         dotAtCentre(w);
         w.number(W::Rank, 1);
         w.bit(W::NewLine, 1);
         w.signedNumber(W::LineX, 0);
         w.signedNumber(W::LineY, 3);
         dotAtCentre(w);
       }},
      {"boxes larger than the plane together",
       {"#.-", "...", "-.#"},
       [&](W& w) {
         w.number(W::NewShapes, 2);
         w.shape({"#.", ".."});  // A
         w.shape({"..", ".#"});  // B
         w.number(W::Placements, 3);
         w.number(W::Rank, 0);  // A at (0, 1)
         w.signedNumber(W::LineX, 0);
         w.signedNumber(W::LineY, 1);
         w.number(W::Rank, 1);  // B at (1, 2)
         w.bit(W::NewLine, 1);
         w.signedNumber(W::LineX, 1);
         w.signedNumber(W::LineY, 1);
         w.number(W::Rank, 1);  // A at (1, 2): 12 pixels of boxes in a plane of 9
         w.bit(W::NewLine, 1);
         w.signedNumber(W::LineX, 0);
         w.signedNumber(W::LineY, 0);
       }},
  };
  // Boxes that leave the plane by each of its sides, after a dot at the top left.
  struct Outside {
    std::string side;
    int64_t x;
    int64_t y;
  };
  std::vector<LayerCase> all(std::begin(cases), std::end(cases));
  for (const Outside& o : {Outside{"left", -1, 2}, Outside{"right", 2, 2}, Outside{"top", 0, 0},
                           Outside{"bottom", 0, 4}, Outside{"past the plane's end", 1, 3}}) {
    // A 3-wide plane of 3 rows and 2 pixels: the last row's third column is outside.
    all.push_back({"a box outside the plane: " + o.side, {"#.-", "..-", "---", "--"}, [o](W& w) {
                     w.number(W::NewShapes, 2);
                     w.shape({"#"});
                     w.shape({"##", "##"});
                     w.number(W::Placements, 3);
                     w.number(W::Rank, 0);  // the dot
                     w.signedNumber(W::LineX, 0);
                     w.signedNumber(W::LineY, 0);
                     w.number(W::Rank, 1);  // the 2 by 2 shape, from a new line
                     w.bit(W::NewLine, 1);
                     w.signedNumber(W::LineX, o.x);
                     w.signedNumber(W::LineY, o.y);
                     w.number(W::Rank, 0);
                     w.bit(W::NewLine, 1);
                     w.signedNumber(W::LineX, 1);
                     w.signedNumber(W::LineY, 2);
                   }});
  }
  for (const LayerCase& c : all) {
    SCOPED_TRACE(c.name);
    LayerWriter writer;
    c.script(writer);
    const uint32_t width = static_cast<uint32_t>(c.expected[0].size());
    const ByteBuffer plane = test::plainMixingDecode(
        {0, width, static_cast<uint32_t>(planeOf(c.expected).size())}, writer.finish(), 2);
    EXPECT_EQ(rowsOf(plane, width), asDecoded(c.expected));
  }
}

// Along a chain the dictionary, the followers and the layer's models go on; each plane places
// afresh (no previous placement, its line from 0, 0).
TEST(PlainShapeLayerTest, CarriesTheDictionaryAlongAChain) {
  struct Page {
    std::vector<std::string> expected;
    Script script;
  };
  const std::vector<Page> pages = {
      {{"...", ".#.", "..."},
       [](W& w) {
         w.number(W::NewShapes, 1);
         w.shape({"#"});
         w.number(W::Placements, 1);
         w.number(W::Rank, 0);
         w.signedNumber(W::LineX, 1);
         w.signedNumber(W::LineY, 1);
       }},
      {{"...", ".#.", "...", "...", "#.#", "..."},
       [](W& w) {
         w.number(W::NewShapes, 1);
         w.shape({"#.#"});  // before the dot in the list
         w.number(W::Placements, 2);
         w.number(W::Rank, 1);  // the dot of the page before
         w.signedNumber(W::LineX, 1);
         w.signedNumber(W::LineY, 1);
         w.number(W::Rank, 1);  // "#.#"
         w.bit(W::NewLine, 1);
         w.signedNumber(W::LineX, -1);
         w.signedNumber(W::LineY, 3);
       }},
      {{"...", ".#.", "...", "...", "#.#", "..."},
       [](W& w) {
         w.number(W::NewShapes, 0);
         w.number(W::Placements, 2);
         w.number(W::Rank, 1);  // the dot: the list is "#.#", the dot
         w.signedNumber(W::LineX, 1);
         w.signedNumber(W::LineY, 1);
         w.bit(W::FollowerHit, 1);  // "#.#" after the dot, as on the page before
         w.bit(W::NewLine, 1);
         w.signedNumber(W::LineX, -1);
         w.signedNumber(W::LineY, 3);
       }},
  };
  LayerWriter writer;
  test::PlainMixingDecoder decoder(2);
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k);
    pages[k].script(writer);
    const PlaneShape shape = shapeOfRows(pages[k].expected);
    const ByteBuffer payload = writer.finish();
    const ByteBuffer plane = decoder.decode(shape, payload);
    EXPECT_EQ(rowsOf(plane, shape.width), pages[k].expected);
    if (k > 0) {
      // Alone, the page starts from other models and another dictionary.
      EXPECT_NE(test::plainMixingDecode(shape, payload, 2), plane);
    }
  }
}

}  // namespace
}  // namespace drel
