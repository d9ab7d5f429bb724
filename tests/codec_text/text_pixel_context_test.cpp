// Pixel context: which neighbour lands in which bit, and what narrow widths read.
#include "codec_text/text_pixel_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/text_context_reference.h"

namespace drel {
namespace {

using test::ContextNeighbour;
using test::TextContextNeighbours;
using test::TextRowCursors;

// Sets neighbour n of the pixel at i to 1 and returns its position.
int64_t setNeighbour(std::vector<uint8_t>& plane, uint64_t i, uint32_t w,
                     const ContextNeighbour& n) {
  const int64_t at = test::neighbourPosition(i, w, n);
  EXPECT_GE(at, 0);
  plane.at(static_cast<size_t>(std::max<int64_t>(at, 0))) = 1;
  return at;
}

uint32_t cursorContext(const uint8_t* x, uint64_t i, uint32_t w) {
  const TextRowCursors at{{x + i, x + i - w, x + i - 2 * w, x + i - 3 * w}};
  return formTextContext(x[i - 1], at);
}

TEST(TextPixelContext, EachNeighbourLightsExactlyItsBits) {
  constexpr uint32_t H = 2;
  for (uint32_t w : {4u, 5u, 8u, 16u, 37u}) {
    // A pixel well inside the full zone, at the plane's last byte.
    const uint64_t i = fullContextStart(H, w) + 2 * w + 1;
    for (const ContextNeighbour& n : TextContextNeighbours) {
      SCOPED_TRACE("width " + std::to_string(w) + " neighbour (" + std::to_string(n.rowsUp) + ", " +
                   std::to_string(n.columns) + ")");
      std::vector<uint8_t> plane(i + 1, 0);
      const int64_t at = setNeighbour(plane, i, w, n);
      // At narrow widths two offsets can name one position (w = 4: (0, -1) is (1, +3)).
      uint32_t expected = 0;
      for (const ContextNeighbour& m : TextContextNeighbours) {
        if (test::neighbourPosition(i, w, m) == at) expected |= 1u << m.bit;
      }
      EXPECT_EQ(cursorContext(plane.data(), i, w), expected);
    }
  }
}

TEST(TextPixelContext, BitsEightAndFifteenAreOrs) {
  constexpr uint32_t w = 9;
  const uint64_t i = fullContextStart(0, w) + 3;
  struct Case {
    std::vector<ContextNeighbour> set;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {{{3, 0, 0}, {0, -5, 0}}, 1u << 8},
      {{{2, -4, 0}}, 1u << 15},
      {{{2, -4, 0}, {1, -3, 0}}, 1u << 15 | 1u << 7},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> plane(i + 1, 0);
    for (const ContextNeighbour& n : c.set) setNeighbour(plane, i, w, n);
    EXPECT_EQ(cursorContext(plane.data(), i, w), c.expected);
  }
}

TEST(TextPixelContext, CursorsMatchTheReferenceOnSeededPlanes) {
  std::mt19937 rng(11);
  for (uint32_t w = 4; w <= 20; ++w) {
    for (uint32_t H : {0u, 3u}) {
      std::vector<uint8_t> plane(H + 12 * w + 7);
      for (uint8_t& b : plane) b = static_cast<uint8_t>(rng() & 1);
      for (uint64_t i = fullContextStart(H, w); i < plane.size(); ++i) {
        ASSERT_EQ(cursorContext(plane.data(), i, w), test::referenceContext(plane.data(), i, H, w))
            << "width " << w << " header " << H << " pixel " << i;
      }
    }
  }
}

TEST(TextPixelContext, NarrowWidthsReadZeroAtAndAfterThePixel) {
  std::mt19937 rng(5);
  for (uint32_t w = 0; w < 4; ++w) {
    for (uint32_t H : {0u, 3u}) {
      const uint64_t start = fullContextStart(H, w);
      for (uint64_t i = start; i < start + 12; ++i) {
        SCOPED_TRACE("width " + std::to_string(w) + " header " + std::to_string(H) + " pixel " +
                     std::to_string(i));
        // The pixel itself is 1 and is the plane's last byte: reading it sets a wrong bit,
        // reading beyond it leaves the heap block.
        std::vector<uint8_t> plane(i + 1);
        for (uint8_t& b : plane) b = static_cast<uint8_t>(rng() & 1);
        plane[i] = 1;
        const uint32_t c = formTextContext(plane[i - 1], TextNarrowNeighbours{plane.data(), i, w});
        EXPECT_EQ(c, test::referenceContext(plane.data(), i, H, w));
        // Width 3: (1, +3) is the pixel itself, bit 11.
        if (w == 3) {
          EXPECT_EQ(c & 1u << 11, 0u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace drel
