// The windows against the plane: every template read out of slid, loaded or restarted windows,
// and the row hashes of the hashed ones, equal the same read pixel by pixel from the plane with
// explicit bounds.
#include "codec_mixing/row_windows.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

namespace drel {
namespace {

// The context value of `spans` at (row, column), read straight from the plane: the spans in
// order, each from its left end, pixels outside the rows or columns (or not yet coded) as 0.
template <size_t N>
uint64_t referenceContext(const Template<N>& spans, const std::vector<uint8_t>& pixels,
                          uint64_t width, uint64_t row, uint64_t column) {
  uint64_t value = 0;
  for (const Span& s : spans) {
    for (int d = s.from; d <= s.to; ++d) {
      const int64_t r = static_cast<int64_t>(row) - s.row;
      const int64_t c = static_cast<int64_t>(column) + d;
      const bool inside =
          r >= 0 && c >= 0 && c < static_cast<int64_t>(width) && (s.row > 0 || d < 0);
      const uint64_t bit =
          inside ? pixels[static_cast<size_t>(r) * width + static_cast<size_t>(c)] : 0;
      value = value << 1 | bit;
    }
  }
  return value;
}

// The row hash of `spans` at (row, column) from the plane: each row's pixels of the template
// (less the west one) placed at their window bits, rotated by the row's packing rotation, OR-ed,
// times the constant.
template <size_t N>
uint64_t referenceHash(const Template<N>& spans, const std::vector<uint8_t>& pixels, uint64_t width,
                       uint64_t row, uint64_t column) {
  std::array<uint64_t, WindowRows + 1> words{};
  for (const Span& s : spans) {
    for (int d = s.from; d <= s.to; ++d) {
      const int64_t r = static_cast<int64_t>(row) - s.row;
      const int64_t c = static_cast<int64_t>(column) + d;
      const bool west = s.row == 0 && d == -1;
      if (west || r < 0 || c < 0 || c >= static_cast<int64_t>(width)) continue;
      const uint64_t bit = pixels[static_cast<size_t>(r) * width + static_cast<size_t>(c)];
      words[s.row] |= bit << windowBit(d);
    }
  }
  const RowMasks rotations = packingRotations(rowMasks(spans));
  uint64_t packed = 0;
  for (size_t k = 0; k < words.size(); ++k) {
    const uint64_t moved = std::rotl(words[k], static_cast<int>(rotations[k] % 64));
    EXPECT_EQ(packed & moved, 0u) << "rows overlap after packing";
    packed |= moved;
  }
  return packed * 0x9E3779B97F4A7C15;
}

struct Contexts {
  uint64_t values[10];
  bool operator==(const Contexts&) const = default;
};

Contexts fromWindows(const RowWindows& w) {
  return {{gatherTemplate<Nested10Template>(w), gatherTemplate<Nested16Template>(w),
           gatherTemplate<Nested25Template>(w), gatherTemplate<Nested36Template>(w),
           gatherTemplate<WideTemplate>(w), gatherTemplate<TallTemplate>(w),
           gatherTemplate<FarHorizontalTemplate>(w), gatherTemplate<DiagonalTemplate>(w),
           gatherTemplate<SparseTemplate>(w), gatherTemplate<SparseWideTemplate>(w)}};
}

Contexts fromPlane(const std::vector<uint8_t>& p, uint64_t w, uint64_t r, uint64_t c) {
  return {{referenceContext(Nested10Template, p, w, r, c),
           referenceContext(Nested16Template, p, w, r, c),
           referenceContext(Nested25Template, p, w, r, c),
           referenceContext(Nested36Template, p, w, r, c),
           referenceContext(WideTemplate, p, w, r, c), referenceContext(TallTemplate, p, w, r, c),
           referenceContext(FarHorizontalTemplate, p, w, r, c),
           referenceContext(DiagonalTemplate, p, w, r, c),
           referenceContext(SparseTemplate, p, w, r, c),
           referenceContext(SparseWideTemplate, p, w, r, c)}};
}

TEST(RowWindowsTest, TemplatesMatchThePlaneAtEveryPixel) {
  std::mt19937 rng(5);
  // Widths below, at and beyond the windows' reach; a header before the pixels.
  for (const uint64_t width : {1u, 2u, 3u, 7u, 16u, 17u, 18u, 33u, 47u, 48u, 64u, 65u, 130u}) {
    SCOPED_TRACE(width);
    const uint64_t rows = 20;
    const uint64_t headerSize = 5;
    std::vector<uint8_t> plane(headerSize + rows * width);
    for (auto& b : plane) b = static_cast<uint8_t>(rng() & 1);  // header bytes too: ignored
    const std::vector<uint8_t> pixels(plane.begin() + headerSize, plane.end());
    for (uint64_t r = 0; r < rows; ++r) {
      RowGeometry g{plane.data(), headerSize, width, r,
                    static_cast<uint32_t>(std::min<uint64_t>(r, WindowRows))};
      RowWindows slid;
      loadWindows(slid, g, 0);
      for (uint64_t c = 0; c < width; ++c) {
        SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
        RowWindows loaded;
        loadWindows(loaded, g, c);
        ASSERT_EQ(slid.bits, loaded.bits);
        ASSERT_EQ(fromWindows(slid), fromPlane(pixels, width, r, c));
        ASSERT_EQ(hashRows<TallRows>(slid), referenceHash(TallTemplate, pixels, width, r, c));
        ASSERT_EQ(hashRows<SparseRows>(slid), referenceHash(SparseTemplate, pixels, width, r, c));
        ASSERT_EQ(hashRows<SparseWideRows>(slid),
                  referenceHash(SparseWideTemplate, pixels, width, r, c));
        ASSERT_EQ(hashRows<Nested36Rows>(slid),
                  referenceHash(Nested36Template, pixels, width, r, c));
        const uint32_t pixel = pixels[r * width + c];
        if (r >= WindowRows) {
          advanceWindows<true>(slid, g, c, pixel);
        } else {
          advanceWindows<false>(slid, g, c, pixel);
        }
      }
    }
  }
}

TEST(RowWindowsTest, NothingPastThePlaneIsRead) {
  // A partial last row whose missing pixels would lie past the plane's end: the windows read only
  // the rows above there, and nothing at or after the pixel in the current row.
  const uint64_t width = 40;
  std::vector<uint8_t> plane(3 * width + 2, 1);
  RowGeometry g{plane.data(), 0, width, 3, 3};
  RowWindows w;
  loadWindows(w, g, 0);
  advanceWindows<false>(w, g, 0, 1);
  advanceWindows<false>(w, g, 1, 1);
  RowWindows loaded;
  loadWindows(loaded, g, 2);
  EXPECT_EQ(w.bits, loaded.bits);
  // Row 0 holds the two pixels left of column 2, nothing else.
  EXPECT_EQ(w.bits[0], uint64_t{3} << windowBit(-1));
}

}  // namespace
}  // namespace drel
