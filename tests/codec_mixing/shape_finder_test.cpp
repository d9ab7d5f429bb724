// The shape finder against the plane: every placement pasted back is exactly one 8-connected
// component (found here by a plain flood fill), inside the plane; copies are found on a plane and
// across planes through the dictionary; what does not pay (singletons, halftone dots) stays out;
// placements run in text-line order; the plan is a function of the plane and the dictionary.
#include "codec_mixing/shape_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace drel {
namespace {

// A plane under test: one byte 0 or 1 per pixel, rows of `width`, the last possibly partial.
struct Plane {
  uint64_t width;
  std::vector<uint8_t> pixels;
  uint64_t rows() const { return (pixels.size() + width - 1) / width; }
  bool inside(int64_t r, int64_t c) const {
    if (r < 0 || c < 0 || c >= static_cast<int64_t>(width)) return false;
    return static_cast<uint64_t>(r) * width + static_cast<uint64_t>(c) < pixels.size();
  }
  uint8_t at(int64_t r, int64_t c) const {
    return inside(r, c) ? pixels[static_cast<size_t>(r) * width + static_cast<size_t>(c)] : 0;
  }
  void set(uint64_t r, uint64_t c) { pixels.at(r * width + c) = 1; }
};

Plane blankPlane(uint64_t width, uint64_t height) {
  return {width, std::vector<uint8_t>(width * height, 0)};
}

// Draws `art` ('#' black, anything else white) with its top-left pixel at (row, column).
void stamp(Plane& plane, const std::vector<std::string>& art, uint64_t row, uint64_t column) {
  for (size_t y = 0; y < art.size(); ++y) {
    for (size_t x = 0; x < art[y].size(); ++x) {
      if (art[y][x] == '#') plane.set(row + y, column + x);
    }
  }
}

// Component number of every pixel by flood fill, -1 for white.
std::vector<int> floodLabels(const Plane& plane, int* count) {
  std::vector<int> label(plane.pixels.size(), -1);
  int next = 0;
  for (size_t start = 0; start < plane.pixels.size(); ++start) {
    if (plane.pixels[start] == 0 || label[start] >= 0) continue;
    std::vector<size_t> stack{start};
    label[start] = next;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      const int64_t r = static_cast<int64_t>(i / plane.width);
      const int64_t c = static_cast<int64_t>(i % plane.width);
      for (int64_t dr = -1; dr <= 1; ++dr) {
        for (int64_t dc = -1; dc <= 1; ++dc) {
          if (!plane.at(r + dr, c + dc)) continue;
          const size_t j = static_cast<size_t>(r + dr) * plane.width + static_cast<size_t>(c + dc);
          if (label[j] < 0) {
            label[j] = next;
            stack.push_back(j);
          }
        }
      }
    }
    ++next;
  }
  *count = next;
  return label;
}

const Shape& shapeOf(const ShapePlan& plan, uint32_t base, uint32_t index,
                     const std::vector<Shape>& earlier) {
  return index < base ? earlier.at(index) : plan.newShapes.at(index - base);
}

// Checks that each placement is one whole component of the plane, in a box inside the plane and
// tight around it, and that no component is placed twice. Returns the components placed.
std::vector<int> checkPlacements(const Plane& plane, const ShapePlan& plan, uint32_t base = 0,
                                 const std::vector<Shape>& earlier = {}) {
  int count = 0;
  const std::vector<int> label = floodLabels(plane, &count);
  std::vector<int> placed;
  std::vector<uint8_t> seen(static_cast<size_t>(count), 0);
  for (size_t n = 0; n < plan.placements.size(); ++n) {
    SCOPED_TRACE("placement " + std::to_string(n));
    const Placement& p = plan.placements[n];
    const Shape& s = shapeOf(plan, base, p.shape, earlier);
    EXPECT_EQ(s.pixels.size(), size_t{s.width} * s.height);
    if (s.width == 0 || s.height == 0 || s.pixels.size() != size_t{s.width} * s.height) continue;
    // The box in the plane: left column, bottom row, the bottom-right pixel present.
    EXPECT_LE(p.left + s.width, plane.width);
    EXPECT_GE(p.bottom + 1, s.height);
    const int64_t top = static_cast<int64_t>(p.bottom) - s.height + 1;
    EXPECT_TRUE(
        plane.inside(static_cast<int64_t>(p.bottom), static_cast<int64_t>(p.left + s.width - 1)));
    // Tight: the shape's first and last rows and columns hold a black pixel.
    bool topRow = false, bottomRow = false, leftColumn = false, rightColumn = false;
    int component = -1;
    bool oneComponent = true;
    for (uint32_t y = 0; y < s.height; ++y) {
      for (uint32_t x = 0; x < s.width; ++x) {
        const int64_t r = top + y;
        const int64_t c = static_cast<int64_t>(p.left) + x;
        const bool black = s.pixels[size_t{y} * s.width + x] != 0;
        if (black) {
          topRow |= y == 0;
          bottomRow |= y + 1 == s.height;
          leftColumn |= x == 0;
          rightColumn |= x + 1 == s.width;
          if (!plane.at(r, c)) {
            ADD_FAILURE() << "shape pixel " << y << "," << x << " white in the plane";
            return placed;
          }
          const int l = label[static_cast<size_t>(r) * plane.width + static_cast<size_t>(c)];
          if (component < 0) component = l;
          oneComponent &= l == component;
        } else if (plane.at(r, c)) {
          // A black plane pixel under a white shape pixel must belong to another component.
          const int l = label[static_cast<size_t>(r) * plane.width + static_cast<size_t>(c)];
          EXPECT_NE(l, component) << "component pixel " << y << "," << x << " missing";
        }
      }
    }
    EXPECT_TRUE(topRow && bottomRow && leftColumn && rightColumn) << "box not tight";
    EXPECT_TRUE(oneComponent) << "shape spans several components";
    if (component < 0) {
      ADD_FAILURE() << "shape without black pixels";
      return placed;
    }
    // The whole component: its ring in the plane is white, i.e. every black 8-neighbour of a
    // shape pixel is a shape pixel.
    for (uint32_t y = 0; y < s.height; ++y) {
      for (uint32_t x = 0; x < s.width; ++x) {
        if (!s.pixels[size_t{y} * s.width + x]) continue;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int64_t sy = int64_t{y} + dy, sx = int64_t{x} + dx;
            const bool inShape =
                sy >= 0 && sx >= 0 && sy < s.height && sx < s.width &&
                s.pixels[static_cast<size_t>(sy) * s.width + static_cast<size_t>(sx)] != 0;
            if (!inShape) {
              EXPECT_FALSE(plane.at(top + sy, static_cast<int64_t>(p.left) + sx))
                  << "ring pixel black next to shape pixel " << y << "," << x;
            }
          }
        }
      }
    }
    EXPECT_FALSE(seen[static_cast<size_t>(component)]) << "component placed twice";
    seen[static_cast<size_t>(component)] = 1;
    placed.push_back(component);
  }
  return placed;
}

// Pastes the placements onto a blank plane of the same shape.
Plane pasted(const Plane& plane, const ShapePlan& plan) {
  Plane out{plane.width, std::vector<uint8_t>(plane.pixels.size(), 0)};
  for (const Placement& p : plan.placements) {
    const Shape& s = plan.newShapes.at(p.shape);
    for (uint32_t y = 0; y < s.height; ++y) {
      for (uint32_t x = 0; x < s.width; ++x) {
        if (s.pixels[size_t{y} * s.width + x]) out.set(p.bottom - s.height + 1 + y, p.left + x);
      }
    }
  }
  return out;
}

ShapePlan findIn(const ShapeFinder& finder, const Plane& plane) {
  return finder.find(plane.pixels.data(), plane.width, plane.pixels.size());
}

// Glyph-like shapes: several runs, a dozen pixels and more, with holes and diagonals.
const std::vector<std::string> GlyphA = {
    ".###.", "#...#", "#...#", "#####", "#...#", "#...#",
};
const std::vector<std::string> GlyphO = {
    ".##.", "#..#", "#..#", "#..#", ".##.",
};
const std::vector<std::string> GlyphX = {
    "#...#", ".#.#.", "..#..", ".#.#.", "#...#",
};
const std::vector<std::string> GlyphZ = {
    "######", "....#.", "...#..", "..#...", ".#....", "######",
};

TEST(ShapeFinder, CopiesPastedBackAreTheirComponents) {
  // Copies of glyphs at every edge of the plane (left column, right column, top row, last row),
  // in planes whose width makes the last row partial or not.
  struct Case {
    const char* name;
    uint64_t width;
    uint64_t height;
    int64_t cut;  // pixels taken off the end of the plane (a partial last row)
  };
  const Case cases[] = {
      {"whole rows", 40, 20, 0}, {"partial last row", 41, 20, 7}, {"narrow", 9, 40, 0},
      {"odd width", 63, 17, 30}, {"width 8", 8, 50, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane plane = blankPlane(c.width, c.height);
    std::mt19937 random(7);
    // Glyphs in cells 8 pixels wide and 16 high (rows as far apart as lines of text), a white
    // column and row between them at least, clear of
    // the corner below: Z at the top-left corner, each row's last against the right edge, two
    // cells in turn of each glyph so that every one is a copy (the Z below pairs an odd last).
    const std::vector<std::string>* glyphs[] = {&GlyphZ, &GlyphA, &GlyphO, &GlyphX};
    std::vector<std::pair<uint64_t, uint64_t>> cells;
    for (uint64_t cy = 0; cy * 16 + 7 <= c.height - 9; ++cy) {
      for (uint64_t cx = 0; cx * 8 + 7 <= c.width; ++cx) cells.emplace_back(cy, cx);
    }
    for (size_t n = 0; n < cells.size(); ++n) {
      const auto [cy, cx] = cells[n];
      const uint64_t dy = n == 0 ? 0 : random() % 2;
      const uint64_t dx = n == 0 ? 0 : random() % 2;
      const bool odd = n + 1 == cells.size() && n % 2 == 0;
      const auto& g = odd ? GlyphZ : *glyphs[(n / 2) % 4];
      const bool lastCell = n > 0 && (cx + 1) * 8 + 7 > c.width;
      stamp(plane, g, cy * 16 + dy, lastCell ? c.width - g[0].size() : cx * 8 + dx);
    }
    plane.pixels.resize(plane.pixels.size() - static_cast<size_t>(c.cut));
    // A copy of Z whose bottom row is the last row, partial or not, in a cleared corner.
    const uint64_t lastRow = plane.rows() - 1;
    for (uint64_t y = lastRow - 6; y <= lastRow; ++y) {
      for (uint64_t x = 0; x < 7; ++x) {
        if (plane.inside(static_cast<int64_t>(y), static_cast<int64_t>(x))) {
          plane.pixels[y * c.width + x] = 0;
        }
      }
    }
    ASSERT_GE(plane.pixels.size() - lastRow * c.width, 7u);
    stamp(plane, GlyphZ, lastRow - 5, 0);
    const ShapePlan plan = findIn(ShapeFinder(), plane);
    checkPlacements(plane, plan);
    // The copies at the edges are among the placements.
    bool corner = false, right = false, last = false;
    for (const Placement& p : plan.placements) {
      const Shape& s = plan.newShapes.at(p.shape);
      corner |= p.left == 0 && p.bottom + 1 == s.height;
      right |= p.left + s.width == c.width;
      last |= p.left == 0 && p.bottom == plane.rows() - 1;
    }
    EXPECT_TRUE(corner && right && last) << corner << right << last;
  }
}

TEST(ShapeFinder, EightNeighboursJoinAComponent) {
  // Each shape occurs twice, far apart; the placed shape must be the whole of what is drawn.
  struct Case {
    const char* name;
    std::vector<std::string> art;
    size_t components;  // of one copy
  };
  const Case cases[] = {
      {"diagonal steps", {"#.....", ".#....", "..#...", "...###", "...#.#", "...###"}, 1},
      {"anti-diagonal", {".....#", "....#.", "...#..", "..#...", ".#....", "#....."}, 1},
      {"knight's move apart", {"###..", "###..", "###..", ".....", "...##", "...##", "...##"}, 2},
      {"corner touch only", {"###...", "#.#...", "###...", "...###", "...#.#", "...###"}, 1},
      {"ring and inner dot",
       {"#######", "#.....#", "#.###.#", "#.###.#", "#.###.#", "#.....#", "#######"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane plane = blankPlane(40, 24);
    stamp(plane, c.art, 1, 1);
    stamp(plane, c.art, 12, 25);
    const ShapePlan plan = findIn(ShapeFinder(), plane);
    const std::vector<int> placed = checkPlacements(plane, plan);
    EXPECT_EQ(placed.size(), 2 * c.components);
    EXPECT_EQ(plan.newShapes.size(), c.components);
    EXPECT_EQ(pasted(plane, plan).pixels, plane.pixels);
  }
}

TEST(ShapeFinder, PlacesCopiesAndLeavesWhatDoesNotPay) {
  Plane plane = blankPlane(120, 60);
  // Copies of three glyphs, one singleton glyph, and a field of 2x2 halftone dots.
  for (uint64_t x = 2; x < 100; x += 8) stamp(plane, x % 16 == 2 ? GlyphA : GlyphO, 2, x);
  stamp(plane, GlyphX, 12, 2);
  stamp(plane, GlyphZ, 12, 20);
  stamp(plane, GlyphZ, 12, 40);
  for (uint64_t y = 30; y + 2 <= 60; y += 3) {
    for (uint64_t x = 0; x + 2 <= 120; x += 3) stamp(plane, {"##", "##"}, y, x);
  }
  const ShapePlan plan = findIn(ShapeFinder(), plane);
  checkPlacements(plane, plan);
  // A, O and Z placed (13 + 2 copies), in three new shapes; no dot, no X.
  EXPECT_EQ(plan.placements.size(), 15u);
  ASSERT_EQ(plan.newShapes.size(), 3u);
  for (const Shape& s : plan.newShapes) {
    EXPECT_GT(s.width * s.height, 4u) << "a dot was placed";
  }
  for (const Placement& p : plan.placements) EXPECT_LT(p.bottom, 30u) << "a dot was placed";
  for (const Placement& p : plan.placements) {
    EXPECT_FALSE(p.bottom == 16 && p.left == 2) << "the singleton X was placed";
  }
}

TEST(ShapeFinder, DotFieldsAndNoisePlaceNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> dot;
    uint64_t pitch;
  };
  const Case cases[] = {
      {"single pixels", {"#"}, 2},
      {"2x2 dots", {"##", "##"}, 3},
      {"3x3 cross dots", {".#.", "###", ".#."}, 4},
      {"2x1 dashes", {"##"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane plane = blankPlane(200, 150);
    for (uint64_t y = 0; y + c.dot.size() <= 150; y += c.pitch) {
      for (uint64_t x = (y / c.pitch) % 2; x + c.dot[0].size() <= 200; x += c.pitch) {
        stamp(plane, c.dot, y, x);
      }
    }
    EXPECT_TRUE(findIn(ShapeFinder(), plane).placements.empty());
  }
  // Noise: many small random components, a few of them equal by chance.
  Plane noise = blankPlane(97, 80);
  std::mt19937 random(11);
  for (uint8_t& p : noise.pixels) p = random() % 5 == 0;
  const ShapePlan plan = findIn(ShapeFinder(), noise);
  checkPlacements(noise, plan);
}

TEST(ShapeFinder, PlanesWithoutComponents) {
  struct Case {
    const char* name;
    uint64_t width;
    std::vector<uint8_t> pixels;
  };
  const Case cases[] = {
      {"no pixels", 5, {}},
      {"white", 7, std::vector<uint8_t>(70, 0)},
      {"one row, width 0", 0, {1, 1, 0, 1, 1, 1, 0, 1, 1}},
      {"width beyond the pixels", 50, {1, 0, 1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShapePlan plan = ShapeFinder().find(c.pixels.data(), c.width, c.pixels.size());
    EXPECT_TRUE(plan.placements.empty());
    EXPECT_TRUE(plan.newShapes.empty());
  }
  // A full plane is one component, alone: nothing to copy.
  std::vector<uint8_t> full(64 * 30, 1);
  EXPECT_TRUE(ShapeFinder().find(full.data(), 64, full.size()).placements.empty());
}

TEST(ShapeFinder, BoxesOfAPlaneCoverAtMostItsPixels) {
  // Two long parallel diagonals: one shape twice, each box nearly the whole plane. Placing both
  // would cover more boxes than the plane has pixels.
  const uint64_t n = 30;
  Plane plane = blankPlane(n + 3, n);
  for (uint64_t i = 0; i < n; ++i) {
    plane.set(i, i);
    plane.set(i, i + 3);
  }
  const ShapePlan plan = findIn(ShapeFinder(), plane);
  checkPlacements(plane, plan);
  uint64_t area = 0;
  for (const Placement& p : plan.placements) {
    const Shape& s = plan.newShapes.at(p.shape);
    area += uint64_t{s.width} * s.height;
  }
  EXPECT_LE(area, plane.pixels.size());
}

// Three lines of text made of four glyphs; line 2 is shifted and holds descending glyphs.
Plane textPlane() {
  Plane plane = blankPlane(90, 52);
  const std::vector<std::string>* line1[] = {&GlyphA, &GlyphO, &GlyphX, &GlyphA, &GlyphZ, &GlyphO};
  const std::vector<std::string>* line2[] = {&GlyphZ, &GlyphA, &GlyphA, &GlyphX, &GlyphO};
  const std::vector<std::string>* line3[] = {&GlyphO, &GlyphX, &GlyphZ, &GlyphO, &GlyphA};
  uint64_t x = 3;
  for (const auto* g : line1) {
    stamp(plane, *g, 8 - g->size(), x);  // bottoms on row 7
    x += g->at(0).size() + 2;
  }
  x = 5;
  for (size_t i = 0; i < std::size(line2); ++i) {
    const auto* g = line2[i];
    stamp(plane, *g, 28 - g->size() + (i % 2), x);  // bottoms on rows 27 and 28
    x += g->at(0).size() + 3;
  }
  x = 2;
  for (const auto* g : line3) {
    stamp(plane, *g, 46 - g->size(), x);
    x += g->at(0).size() + 1;
  }
  return plane;
}

TEST(ShapeFinder, PlacementsInTextLineOrder) {
  const Plane plane = textPlane();
  const ShapePlan plan = findIn(ShapeFinder(), plane);
  checkPlacements(plane, plan);
  ASSERT_EQ(plan.placements.size(), 16u);
  EXPECT_EQ(pasted(plane, plan).pixels, plane.pixels);
  // Lines top to bottom, each left to right.
  const uint64_t lineBottoms[] = {7, 28, 45};
  const size_t lineSizes[] = {6, 5, 5};
  size_t n = 0;
  for (size_t line = 0; line < 3; ++line) {
    for (size_t k = 0; k < lineSizes[line]; ++k, ++n) {
      SCOPED_TRACE("placement " + std::to_string(n));
      const Placement& p = plan.placements[n];
      EXPECT_LE(p.bottom, lineBottoms[line]);
      EXPECT_GE(p.bottom + 1, lineBottoms[line]);
      if (k > 0) {
        EXPECT_GT(p.left, plan.placements[n - 1].left);
      }
    }
  }
  // New shapes are numbered in the order of their first placement.
  uint32_t nextNew = 0;
  for (const Placement& p : plan.placements) {
    EXPECT_LE(p.shape, nextNew);
    if (p.shape == nextNew) ++nextNew;
  }
  EXPECT_EQ(nextNew, plan.newShapes.size());
}

TEST(ShapeFinder, CopiesAcrossPlanesThroughTheDictionary) {
  ShapeFinder finder;
  // Plane 1: A twice, O twice.
  Plane first = blankPlane(40, 12);
  stamp(first, GlyphA, 2, 2);
  stamp(first, GlyphO, 2, 10);
  stamp(first, GlyphA, 2, 20);
  stamp(first, GlyphO, 3, 30);
  const ShapePlan plan1 = findIn(finder, first);
  ASSERT_EQ(plan1.newShapes.size(), 2u);
  EXPECT_EQ(finder.dictionarySize(), 0u) << "find changed the dictionary";
  finder.commit(plan1);
  EXPECT_EQ(finder.dictionarySize(), 2u);

  // Plane 2: Z twice (new), X once (a singleton), A once (in the dictionary), and a line of O
  // (in the dictionary), so that copies are most of what the plane holds.
  const uint32_t shapeOfA = plan1.placements[0].shape;
  const uint32_t shapeOfO = plan1.placements[1].shape;
  auto lineOfO = [](Plane& plane, uint64_t row) {
    for (uint64_t x = 2; x + 4 <= plane.width; x += 7) stamp(plane, GlyphO, row, x);
  };
  Plane second = blankPlane(70, 26);
  stamp(second, GlyphZ, 4, 1);
  stamp(second, GlyphX, 4, 10);
  stamp(second, GlyphA, 4, 20);
  stamp(second, GlyphZ, 4, 30);
  lineOfO(second, 16);
  const ShapePlan plan2 = findIn(finder, second);
  checkPlacements(second, plan2, 2, plan1.newShapes);
  ASSERT_EQ(plan2.newShapes.size(), 1u);
  EXPECT_EQ(plan2.newShapes[0].height, GlyphZ.size());
  ASSERT_EQ(plan2.placements.size(), 13u);
  EXPECT_EQ(plan2.placements[0].shape, 2u);
  EXPECT_EQ(plan2.placements[1].shape, shapeOfA);
  EXPECT_EQ(plan2.placements[2].shape, 2u);
  for (size_t n = 3; n < 13; ++n) EXPECT_EQ(plan2.placements[n].shape, shapeOfO);
  finder.commit(plan2);
  EXPECT_EQ(finder.dictionarySize(), 3u);

  // Plane 3: X once, Z once: Z from the dictionary, X still a singleton.
  Plane third = blankPlane(70, 24);
  stamp(third, GlyphX, 2, 2);
  stamp(third, GlyphZ, 2, 12);
  lineOfO(third, 14);
  const ShapePlan plan3 = findIn(finder, third);
  EXPECT_TRUE(plan3.newShapes.empty());
  ASSERT_EQ(plan3.placements.size(), 11u);
  EXPECT_EQ(plan3.placements[0].shape, 2u);
  EXPECT_EQ(plan3.placements[0].left, 12u);
  EXPECT_EQ(plan3.placements[0].bottom, 7u);
}

TEST(ShapeFinder, PagesOfFewCopiesPlaceNothing) {
  // Ten distinct blobs (as on a scan, where no two glyphs are equal) beside copies of a glyph: the
  // copies are placed where they are nine in ten of the page's shapes, or three in four on a
  // clean page; copies of a ring with a speck inside (a screened glyph) make a page unclean.
  const std::vector<std::string> ringWithSpeck = {"#######", "#.....#", "#.....#", "#..#..#",
                                                  "#.....#", "#.....#", "#######"};
  struct Case {
    const char* name;
    const std::vector<std::string>* glyph;
    uint64_t copies;
    bool placed;
  };
  const Case cases[] = {
      {"copies outnumbered", &GlyphA, 4, false},
      {"clean, a little short of three in four", &GlyphA, 29, false},
      {"clean, three in four", &GlyphA, 30, true},
      {"screened, three in four", &ringWithSpeck, 30, false},
      {"screened, a little short of nine in ten", &ringWithSpeck, 89, false},
      {"screened, nine in ten", &ringWithSpeck, 90, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane plane = blankPlane(400, 140);
    // Blob n: a 4 x 4 square with a tail of n + 1 pixels, so no two are equal.
    for (uint64_t n = 0; n < 10; ++n) {
      stamp(plane, {"####", "####", "####", "####"}, 2, 2 + 20 * n);
      for (uint64_t t = 0; t <= n; ++t) plane.set(6, 2 + 20 * n + t);
    }
    // Copies at uneven steps, their lines far apart: no periodic pattern.
    for (uint64_t n = 0; n < c.copies; ++n) {
      stamp(plane, *c.glyph, 12 + 20 * (n / 36), 2 + 10 * (n % 36) + n % 3);
    }
    const ShapePlan plan = findIn(ShapeFinder(), plane);
    EXPECT_EQ(!plan.placements.empty(), c.placed);
    checkPlacements(plane, plan);
  }
}

TEST(ShapeFinder, PatternsStayWithThePixelModelRowsOfLeadersDoNot) {
  const std::vector<std::string> dot = {"###", "###", "###"};
  // A tint: a lattice of equal dots, in rows and columns.
  Plane tint = blankPlane(120, 80);
  for (uint64_t y = 2; y + 3 <= 80; y += 6) {
    for (uint64_t x = 2; x + 3 <= 120; x += 6) stamp(tint, dot, y, x);
  }
  EXPECT_TRUE(findIn(ShapeFinder(), tint).placements.empty());
  // Text lines with rows of leader dots between their words, the lines far apart: the dots have
  // no equal shape above or below within their reach, and are placed.
  Plane leaders = blankPlane(200, 60);
  for (uint64_t line = 0; line < 3; ++line) {
    const uint64_t bottom = 8 + 20 * line;
    stamp(leaders, GlyphA, bottom - 5, 2);
    for (uint64_t x = 12; x < 160; x += 8) stamp(leaders, dot, bottom - 2, x);
    stamp(leaders, GlyphZ, bottom - 5, 170);
  }
  const ShapePlan plan = findIn(ShapeFinder(), leaders);
  checkPlacements(leaders, plan);
  EXPECT_EQ(plan.placements.size(), 3u * 21);

  // Text with a small tinted patch beside it: the text is placed, the patch's dots are not.
  Plane mixed = blankPlane(200, 80);
  const std::vector<std::string>* glyphs[] = {&GlyphA, &GlyphO, &GlyphX, &GlyphZ};
  for (uint64_t line = 0; line < 3; ++line) {
    for (uint64_t n = 0, x = 2; n < 8; ++n) {
      const auto& g = *glyphs[(n + line) % 4];
      stamp(mixed, g, 8 + 24 * line - g.size(), x);
      x += g[0].size() + 2 + n % 2;
    }
  }
  for (uint64_t y = 2; y + 3 <= 14; y += 6) {
    for (uint64_t x = 150; x + 3 <= 162; x += 6) stamp(mixed, dot, y, x);
  }
  const ShapePlan text = findIn(ShapeFinder(), mixed);
  checkPlacements(mixed, text);
  EXPECT_EQ(text.placements.size(), 24u);
  // A larger patch, a third of the copies: what would be left of it costs as much as the patch,
  // and the page places nothing.
  for (uint64_t y = 2; y + 3 <= 26; y += 6) {
    for (uint64_t x = 150; x + 3 <= 174; x += 6) stamp(mixed, dot, y, x);
  }
  EXPECT_TRUE(findIn(ShapeFinder(), mixed).placements.empty());
  for (const Shape& s : text.newShapes) EXPECT_NE(s.width * s.height, 9u) << "a dot was placed";
}

TEST(ShapeFinder, PlanDependsOnlyOnThePlaneAndTheDictionary) {
  std::mt19937 random(3);
  Plane plane = textPlane();
  for (int n = 0; n < 30; ++n) {
    // One draw after the other: the order of a call's arguments is the compiler's.
    const auto column = random() % 90;
    const auto row = random() % 40;
    plane.set(row, column);
  }
  auto same = [](const ShapePlan& a, const ShapePlan& b) {
    if (a.newShapes.size() != b.newShapes.size()) return false;
    if (a.placements.size() != b.placements.size()) return false;
    for (size_t i = 0; i < a.newShapes.size(); ++i) {
      if (a.newShapes[i].width != b.newShapes[i].width ||
          a.newShapes[i].height != b.newShapes[i].height ||
          a.newShapes[i].pixels != b.newShapes[i].pixels) {
        return false;
      }
    }
    for (size_t i = 0; i < a.placements.size(); ++i) {
      if (a.placements[i].shape != b.placements[i].shape ||
          a.placements[i].left != b.placements[i].left ||
          a.placements[i].bottom != b.placements[i].bottom) {
        return false;
      }
    }
    return true;
  };
  // The same finder twice, a fresh one, and one moved: the same plan.
  ShapeFinder finder;
  const ShapePlan plan = findIn(finder, plane);
  EXPECT_FALSE(plan.placements.empty());
  EXPECT_TRUE(same(plan, findIn(finder, plane)));
  EXPECT_TRUE(same(plan, findIn(ShapeFinder(), plane)));
  ShapeFinder moved = std::move(finder);
  EXPECT_TRUE(same(plan, findIn(moved, plane)));
  // The same plane held with ink as 0 and paper as 1, in rows that end mid-word and a partial
  // last row: the same plan.
  for (const long cut : {0L, 5L, 37L}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> inked(plane.pixels.begin(), plane.pixels.end() - cut);
    const ShapePlan wanted = ShapeFinder().find(inked.data(), plane.width, inked.size());
    for (uint8_t& p : inked) p = static_cast<uint8_t>(1 - p);
    EXPECT_TRUE(same(wanted, ShapeFinder().find(inked.data(), plane.width, inked.size(), 0)));
  }
  // Two finders with the same history give the same plan for the next plane.
  ShapeFinder a, b;
  a.commit(plan);
  b.commit(plan);
  Plane next = textPlane();
  stamp(next, GlyphX, 33, 60);
  EXPECT_TRUE(same(findIn(a, next), findIn(b, next)));
}

}  // namespace
}  // namespace drel
