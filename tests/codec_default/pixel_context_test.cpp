// Pixel context: each neighbour's place in the page index, row index and column, at plane sizes
// on both sides of every page index bound; narrow widths; the lazy page table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "codec_default/context_layout.h"
#include "codec_default/context_page_table.h"
#include "codec_default/sliding_context.h"
#include "codec_default/uniform_rows_above.h"
#include "common/byte_buffer.h"
#include "common/uniform_rows.h"

namespace drel {
namespace {

// Smallest plane size above which a page index bit is in use (0: always).
uint32_t boundOfPageBit(uint32_t bit) {
  if (bit <= 7) return 0;
  if (bit <= 10) return 1u << 19;
  if (bit <= 13) return 1u << 21;
  return 1u << 23;
}

uint32_t enabledPageBits(uint32_t planeSize) {
  uint32_t mask = 0;
  for (uint32_t bit = 0; bit < 16; ++bit) {
    if (planeSize > boundOfPageBit(bit)) mask |= 1u << bit;
  }
  return mask;
}

// What one set neighbour alone must give, written out from the context layout.
struct Expected {
  uint32_t rowsUp;
  int32_t column;
  uint32_t pageBits;
  uint32_t rowBits;
  uint32_t column4;  // contribution to the column
};

const Expected Layout[] = {
    {0, -1, 0, 1u << 0, 4},  {0, -2, 0, 1u << 3, 1},
    {0, -3, 0, 1u << 4, 1},  {0, -4, 1u << 7 | 1u << 8, 0, 0},
    {1, -4, 1u << 10, 0, 0}, {1, -3, 1u << 1, 0, 1},
    {1, -2, 0, 1u << 5, 1},  {1, -1, 0, 1u << 2, 1},
    {1, 0, 0, 1u << 1, 1},   {1, 1, 0, 1u << 7, 1},
    {1, 2, 1u << 3, 0, 1},   {1, 3, 1u << 6, 0, 1},
    {2, -4, 1u << 12, 0, 0}, {2, -3, 1u << 9, 0, 0},
    {2, -2, 1u << 2, 0, 0},  {2, -1, 1u << 0, 0, 1},
    {2, 0, 0, 1u << 6, 1},   {2, 1, 1u << 4, 0, 0},
    {2, 2, 1u << 5, 0, 0},   {2, 3, 1u << 11, 0, 0},
    {3, -3, 1u << 14, 0, 0}, {3, -2, 1u << 14, 0, 0},
    {3, -1, 1u << 13, 0, 0}, {3, 0, 1u << 13, 0, 0},
    {3, 1, 1u << 15, 0, 0},  {3, 2, 1u << 15, 0, 0},
};

const uint32_t PlaneSizes[] = {1000,           1u << 19, (1u << 19) + 1, 1u << 21,
                               (1u << 21) + 1, 1u << 23, (1u << 23) + 1, 0xFFFFFFFF};

TEST(PixelContextTest, PageIndexMaskBounds) {
  for (uint32_t n : PlaneSizes) EXPECT_EQ(pageIndexMask(n), enabledPageBits(n)) << n;
  EXPECT_EQ(pageIndexMask(0), 0xFFu);
}

// A plane with one neighbour of pixel i set, read at i. i is taken at the start of a row (the
// left neighbours are then the previous row's last pixels) and in the middle of one.
TEST(PixelContextTest, EachNeighbourAlone) {
  const uint32_t width = 10;
  const uint32_t headerSize = 3;
  for (uint32_t n : PlaneSizes) {
    SCOPED_TRACE(n);
    const uint32_t mask = pageIndexMask(n);
    for (uint64_t i : {uint64_t{headerSize} + 4 * width, uint64_t{headerSize} + 5 * width + 6}) {
      SCOPED_TRACE(i);
      ASSERT_GE(i, fullContextStart(headerSize, width));
      for (const Expected& e : Layout) {
        SCOPED_TRACE(testing::Message() << "(" << e.rowsUp << ", " << e.column << ")");
        std::vector<uint8_t> plane(i + 1);
        plane[i - e.rowsUp * width + static_cast<uint64_t>(e.column)] = 1;
        const PixelContext ctx = contextOf(gatherNeighbourhood(plane.data(), i, width), mask);
        EXPECT_EQ(ctx.page, e.pageBits & enabledPageBits(n));
        EXPECT_EQ(ctx.row, e.rowBits);
        EXPECT_EQ(ctx.column, e.column4);
      }
    }
  }
}

// Page bit 8 is (0, -4) again: always equal to bit 7 once enabled.
TEST(PixelContextTest, PageBitEightFollowsBitSeven) {
  for (uint32_t n : PlaneSizes) {
    for (uint32_t left = 0; left < 16; ++left) {
      const PixelContext ctx = contextOf(Neighbourhood{left, 0, 0, 0}, pageIndexMask(n));
      if (n > (1u << 19)) {
        EXPECT_EQ((ctx.page >> 8) & 1, (ctx.page >> 7) & 1) << n << " " << left;
      } else {
        EXPECT_EQ(ctx.page >> 8, 0u);
      }
    }
  }
}

// Every neighbour set: all page and row bits in use, and the column capped at 14.
TEST(PixelContextTest, FullNeighbourhood) {
  for (uint32_t n : PlaneSizes) {
    const PixelContext ctx = contextOf(Neighbourhood{0xF, 0xFF, 0xFF, 0x3F}, pageIndexMask(n));
    EXPECT_EQ(ctx.page, pageIndexMask(n));
    EXPECT_EQ(ctx.row, 0xFFu);
    EXPECT_EQ(ctx.column, 14u);
  }
  // 4 + 1 + 1 + 7 + 2 = 15 without the cap; one neighbour less gives 14 exactly.
  EXPECT_EQ(contextOf(Neighbourhood{0xF, 0xFE, 0xFF, 0x3F}, 0xFF).column, 14u);
  EXPECT_EQ(contextOf(Neighbourhood{0xE, 0xFF, 0xFF, 0x3F}, 0xFF).column, 11u);
  // Bits above a window's width do not count.
  EXPECT_EQ(contextOf(Neighbourhood{0xFFFFFFF0, 0xFFFFFF00, 0xFFFFFF00, 0xFFFFFFC0}, 0xFFFF).page,
            0u);
}

// The ORed page bits: either pixel of the pair sets the bit, both together set it once.
TEST(PixelContextTest, OredPairs) {
  struct Pair {
    uint32_t up3Bits;
    uint32_t pageBit;
  };
  // up3 holds (3, +2) .. (3, -3) in bits 0-5.
  for (const Pair& p : {Pair{0b000011, 15}, Pair{0b001100, 13}, Pair{0b110000, 14}}) {
    const PixelContext both = contextOf(Neighbourhood{0, 0, 0, p.up3Bits}, 0xFFFF);
    EXPECT_EQ(both.page, 1u << p.pageBit);
    EXPECT_EQ(both.column, 0u);
  }
}

// Below width 4 some neighbours lie at or after i. They read 0: what the plane holds there (the
// encoder sees it, the decoder has not written it) must not change the context.
TEST(PixelContextTest, NarrowWidthsIgnorePixelsNotYetCoded) {
  for (uint32_t width = 0; width < 4; ++width) {
    SCOPED_TRACE(width);
    const uint32_t headerSize = 2;
    const uint64_t first = fullContextStart(headerSize, width);
    for (uint64_t i = first; i < first + 6; ++i) {
      SCOPED_TRACE(i);
      std::vector<uint8_t> coded(i + 4, 0);
      for (uint64_t k = headerSize; k < i; ++k) coded[k] = static_cast<uint8_t>((k * 5 / 3) & 1);
      std::vector<uint8_t> seenByEncoder(coded);
      for (uint64_t k = i; k < seenByEncoder.size(); ++k) seenByEncoder[k] = 1;
      // The decoder's buffer ends at i: nothing from i on may be read.
      const std::vector<uint8_t> decoderView(coded.begin(),
                                             coded.begin() + static_cast<std::ptrdiff_t>(i));
      const Neighbourhood fromEncoder = gatherNeighbourhood(seenByEncoder.data(), i, width);
      const Neighbourhood fromDecoder = gatherNeighbourhood(decoderView.data(), i, width);
      EXPECT_EQ(fromEncoder.left, fromDecoder.left);
      EXPECT_EQ(fromEncoder.up1, fromDecoder.up1);
      EXPECT_EQ(fromEncoder.up2, fromDecoder.up2);
      EXPECT_EQ(fromEncoder.up3, fromDecoder.up3);
    }
  }
  // Width 3: (1, +3) is the current pixel itself and reads 0; (1, +2) is the previous pixel.
  std::vector<uint8_t> plane(40, 1);
  const Neighbourhood nb = gatherNeighbourhood(plane.data(), 30, 3);
  EXPECT_EQ(nb.up1 & 1, 0u);
  EXPECT_EQ((nb.up1 >> 1) & 1, 1u);
}

// The context of the pixel at i written the plain way, straight from the layout table: every
// neighbour read afresh, a neighbour at or after i read as 0.
PixelContext plainContext(const std::vector<uint8_t>& x, uint64_t i, uint32_t width,
                          uint32_t planeSize) {
  uint32_t page = 0;
  uint32_t row = 0;
  uint32_t column = 0;
  for (const Expected& e : Layout) {
    const int64_t back = int64_t{e.rowsUp} * width - e.column;
    if (back <= 0 || x[i - static_cast<uint64_t>(back)] == 0) continue;
    page |= e.pageBits;
    row |= e.rowBits;
    column += e.column4;
  }
  return {page & enabledPageBits(planeSize), row, std::min(column, 14u)};
}

// Seeded planes of short runs, so that every window value occurs at some widths.
std::vector<uint8_t> seededPlane(uint32_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> x(size);
  uint8_t value = 0;
  for (uint32_t k = 0; k < size; ++k) {
    if (rng() % 5 == 0) value ^= 1;
    x[k] = value;
  }
  return x;
}

// The sliding windows against the plain context, at every pixel of seeded planes of widths 4 to
// 70, with the page index of each plane size on both sides of every bound.
TEST(SlidingContextTest, MatchesThePlainContext) {
  const uint32_t headerSize = 3;
  for (uint32_t n : PlaneSizes) {
    SCOPED_TRACE(n);
    const ContextKey keyMask = contextKeyMask(n);
    for (uint32_t width = 4; width <= 70; ++width) {
      SCOPED_TRACE(width);
      const auto planeSize = static_cast<uint32_t>(headerSize + 9 * width + 40);
      const std::vector<uint8_t> x = seededPlane(planeSize, width * 31 + n % 97);
      const uint64_t first = fullContextStart(headerSize, width);
      SlidingContext sliding(x.data(), first, width, keyMask);
      for (uint64_t i = first; i < planeSize; ++i) {
        // The hot loop looks up the row of the key as it comes, before the cap of the column.
        const ContextKey uncapped = sliding.next(x[i - 1]);
        const PixelContext fast = splitContextKey(context_detail::capColumn(uncapped));
        const PixelContext plain = plainContext(x, i, width, n);
        ASSERT_EQ(uncapped >> ContextRowShift, contextKeyOf(plain) >> ContextRowShift) << i;
        ASSERT_EQ(fast.page, plain.page) << i;
        ASSERT_EQ(fast.row, plain.row) << i;
        ASSERT_EQ(fast.column, plain.column) << i;
      }
    }
  }
}

// Below width 4 the codec gathers every context afresh; the plain form agrees there too.
TEST(SlidingContextTest, NarrowWidthsMatchThePlainContext) {
  const uint32_t headerSize = 2;
  for (uint32_t n : PlaneSizes) {
    for (uint32_t width = 0; width < 4; ++width) {
      SCOPED_TRACE(testing::Message() << n << " width " << width);
      const std::vector<uint8_t> x = seededPlane(300, width + 7);
      for (uint64_t i = fullContextStart(headerSize, width); i < x.size(); ++i) {
        const PixelContext gathered =
            contextOf(gatherNeighbourhood(x.data(), i, width), pageIndexMask(n));
        const PixelContext plain = plainContext(x, i, width, n);
        ASSERT_EQ(gathered.page, plain.page) << i;
        ASSERT_EQ(gathered.row, plain.row) << i;
        ASSERT_EQ(gathered.column, plain.column) << i;
      }
    }
  }
}

// The keys the sliding zone compares against to find a uniform neighbourhood: the context of 26
// neighbours of one value, before the cap of the column (15 for all ones, which the cap makes 14).
TEST(SlidingContextTest, UniformKeys) {
  for (uint32_t n : PlaneSizes) {
    SCOPED_TRACE(n);
    for (const uint32_t value : {0u, 1u}) {
      const uint32_t all = 0u - value;
      const PixelContext plain = contextOf({all, all, all, all}, pageIndexMask(n));
      const ContextKey uncapped = uncappedUniformKey(value, contextKeyMask(n));
      EXPECT_EQ(context_detail::capColumn(uncapped), contextKeyOf(plain));
      EXPECT_EQ(uncapped & ContextColumnMask, value != 0 ? 15u : 0u);
    }
    const PixelContext ones = contextOf({~0u, ~0u, ~0u, ~0u}, pageIndexMask(n));
    EXPECT_EQ(ones.page, pageIndexMask(n));
    EXPECT_EQ(ones.row, 0xFFu);
    EXPECT_EQ(ones.column, 14u);
    EXPECT_EQ(uncappedUniformKey(0, contextKeyMask(n)), 0u);
  }
}

// Bytes of one value counted until the first other byte or the limit, across the word steps.
TEST(SameValueRunTest, CountsUntilAByteDiffers) {
  for (uint32_t value : {0u, 1u}) {
    SCOPED_TRACE(value);
    const std::vector<uint8_t> same(40, static_cast<uint8_t>(value));
    EXPECT_EQ(sameValueRun(same.data(), 40, value), 40u);
    EXPECT_EQ(sameValueRun(same.data(), 13, value), 13u);
    EXPECT_EQ(sameValueRun(same.data(), 0, value), 0u);
    for (uint32_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 31u, 37u, 39u}) {
      SCOPED_TRACE(at);
      std::vector<uint8_t> x(same);
      x[at] = static_cast<uint8_t>(value ^ 1);
      if (at + 2 < x.size()) x[at + 2] = static_cast<uint8_t>(value ^ 1);  // later: no matter
      EXPECT_EQ(sameValueRun(x.data(), 40, value), at);
      EXPECT_EQ(sameValueRun(x.data(), at, value), at);  // the limit comes first
    }
  }
}

// Columns counted from -4 until one of the three rows above differs from the value; the count
// stops at the limit, and nothing at or after i is read (the buffer ends at i).
TEST(UniformColumnsTest, CountsUntilARowDiffers) {
  const uint32_t width = 40;
  const uint64_t i = 4 * width + 4 + 10;
  for (uint32_t value : {0u, 1u}) {
    SCOPED_TRACE(value);
    const auto fill = static_cast<uint8_t>(value);
    const auto other = static_cast<uint8_t>(value ^ 1);
    std::vector<uint8_t> x(i, fill);
    EXPECT_EQ(uniformColumnsAbove(x.data(), i - 4, width, width + 3, value), width + 3);
    EXPECT_EQ(uniformColumnsAbove(x.data(), i - 4, width, 5, value), 5u);
    EXPECT_EQ(uniformColumnsAbove(x.data(), i - 4, width, 0, value), 0u);
    // A differing byte in each row above, at several columns (word and byte steps). Columns
    // from the width on are the next row's first ones (the plane has no row edges), so only the
    // nearest row reaches the last column, width + 2.
    for (uint32_t rowsUp = 1; rowsUp <= 3; ++rowsUp) {
      for (uint32_t column : {0u, 3u, 7u, 8u, 9u, 17u, width - 1, width + 2}) {
        if (column >= width && rowsUp > 1) continue;
        SCOPED_TRACE(testing::Message() << "row " << rowsUp << " column " << column);
        std::vector<uint8_t> y(x);
        y[i - rowsUp * width - 4 + column] = other;
        EXPECT_EQ(uniformColumnsAbove(y.data(), i - 4, width, width + 3, value), column);
      }
    }
    // The current row and the rows further up do not count.
    std::vector<uint8_t> z(x);
    z[i - 1] = other;
    z[i - 4 * width - 4] = other;
    EXPECT_EQ(uniformColumnsAbove(z.data(), i - 4, width, width + 3, value), width + 3);
  }
}

// The measured extent of the rows above: from i - 4 up to the first differing position or the
// limit; kept for later pixels (a position is examined once: changing a byte already measured
// changes nothing), extended when the limit grows, and measured afresh for the other value or
// once the pixels have passed it.
TEST(UniformRowsAboveTest, MeasuresOnceAndExtends) {
  const uint32_t width = 40;
  const uint64_t i = 4 * width + 20;
  std::vector<uint8_t> x(i + 30, 0);
  const uint64_t differing = i + 20;  // a position in the row above the current one
  x[differing - 2 * width] = 1;       // in the second row up
  UniformRowsAbove above;
  EXPECT_EQ(above.extent(x.data(), i, width, i + 5, 0), i + 5);  // the limit
  x[i - width] = 1;                                              // already measured: not seen again
  EXPECT_EQ(above.extent(x.data(), i + 2, width, i + width - 1, 0), differing);
  EXPECT_EQ(above.extent(x.data(), i + 3, width, i + width - 1, 0), differing);
  // The other value: measured afresh from (i + 10) - 4, where the rows hold 0.
  EXPECT_EQ(above.extent(x.data(), i + 10, width, i + width - 1, 1), i + 6);
  // Past the differing position: measured afresh, and the byte changed above counts now.
  x[i - width] = 0;
  const uint64_t later = i + 30;
  std::vector<uint8_t> y(later, 0);
  y[later - 4 - width] = 1;
  UniformRowsAbove fresh;
  EXPECT_EQ(fresh.extent(y.data(), later, width, later + width - 1, 0), later - 4);
  // From later - 3 on, up to the same byte seen as the second row up of position
  // later - 4 + width (the plane has no row edges).
  EXPECT_EQ(fresh.extent(y.data(), later + 1, width, later + width, 0), later - 4 + width);
}

// The table keeps one state byte per row key: the column must follow from the page and the row.
// Random neighbourhoods, all four window values at random, at the widest page index.
TEST(ContextPageTableTest, ColumnFollowsThePageAndTheRow) {
  std::mt19937 rng(11);
  std::map<uint32_t, uint32_t> columnOfRow;
  const uint32_t pageMask = pageIndexMask((1u << 23) + 1);
  for (uint32_t k = 0; k < 200000; ++k) {
    const auto bits = static_cast<uint32_t>(rng());
    const Neighbourhood n{bits & 0xF, bits >> 4 & 0xFF, bits >> 12 & 0xFF, bits >> 20 & 0x3F};
    const ContextKey key = contextKeyOf(contextOf(n, pageMask));
    const auto [at, fresh] = columnOfRow.emplace(key >> ContextRowShift, key & ContextColumnMask);
    ASSERT_EQ(at->second, key & ContextColumnMask) << key;
  }
  // Of the 2^23 row keys (page bits 7 and 8 always alike), a good share was seen.
  EXPECT_GT(columnOfRow.size(), 150000u);
}

TEST(ContextPageTableTest, StatesAppearOnFirstUseZero) {
  ContextPageTable pages((1u << 23) + 1);
  EXPECT_EQ(pages.pageCount(), 1u);
  const RowKey last = 0xFFFF << 8 | 255;
  uint8_t* state = &pages.rowState(last);
  EXPECT_EQ(*state, 0);
  EXPECT_EQ(pages.pageCount(), 2u);
  *state = 7;
  EXPECT_EQ(&pages.rowState(last), state);
  EXPECT_EQ(&pages.stateByte(contextKeyOf({0xFFFF, 255, 14})), state);
  EXPECT_EQ(pages.pageCount(), 2u);
  // Another row of the same page: a new state, zero, but no new page.
  uint8_t& other = pages.rowState(0xFFFF << 8 | 3);
  EXPECT_NE(&other, state);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(pages.pageCount(), 2u);
  EXPECT_EQ(pages.rowCount(), 2u);
}

// Header node 0 is also the state of page 0's row 0, which starts with what the header left;
// the other nodes and the start-up zone's context of a predecessor 1 are bytes of their own.
// In every kind of table: flat, hashed rows, and hashed rows moved into whole pages.
TEST(ContextPageTableTest, HeaderNodesAndStartUpContexts) {
  enum class Kind { Flat, Rows, WholePages };
  for (const Kind kind : {Kind::Flat, Kind::Rows, Kind::WholePages}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ContextPageTable pages(kind == Kind::Flat ? 1u << 19 : (1u << 23) + 1);
    ASSERT_EQ(pages.flatStates() != nullptr, kind == Kind::Flat);
    uint8_t* nodes = pages.headerNodes();
    for (uint32_t k = 0; k < ContextPageTable::HeaderNodeBytes; ++k) nodes[k] = uint8_t(40 + k);
    pages.beginPixels();
    if (kind == Kind::WholePages) {
      // Dense rows on other pages move the table to whole pages before page 0 is used.
      for (uint32_t page = 1; !pages.inWholePages(); ++page) {
        for (uint32_t row = 0; row < 32 && !pages.inWholePages(); ++row) {
          pages.rowState(page << 8 | row) = 1;
        }
      }
    }
    EXPECT_EQ(pages.stateByte(0), 40);
    EXPECT_EQ(&pages.stateByte(0), &pages.rowState(0));
    uint8_t& one = pages.stateByte(StartupOneKey);
    EXPECT_EQ(one, 0);
    one = 9;
    // Row 1's pixel context (column 4) is not the start-up one.
    EXPECT_EQ(pages.stateByte(contextKeyOf({0, 1, 4})), 0);
    EXPECT_EQ(pages.stateByte(StartupOneKey), 9);
    EXPECT_EQ(pages.stateByte(0), 40);
  }
}

// Planes up to 2^23 bytes keep one flat array over their whole context space: every row key
// of the plane's page indexes has its own state byte, zero at first, at the same address for
// good, the last one included. One byte more and the plane's 65536 pages are hashed.
TEST(ContextPageTableTest, FlatTablesCoverTheirContextSpace) {
  EXPECT_FALSE(ContextPageTable::flatFor((1u << 23) + 1));
  for (const uint32_t planeSize : {1u, 1u << 19, (1u << 19) + 1, (1u << 21) + 1, 1u << 23}) {
    SCOPED_TRACE(planeSize);
    ASSERT_TRUE(ContextPageTable::flatFor(planeSize));
    ContextPageTable pages(planeSize);
    pages.beginPixels();
    const RowKey rowCount = (pageIndexMask(planeSize) + 1) * ContextPageTable::PageSize;
    uint8_t* flat = pages.flatStates();
    ASSERT_NE(flat, nullptr);
    for (RowKey rowKey = 0; rowKey < rowCount; ++rowKey) {
      uint8_t& state = pages.rowState(rowKey);
      ASSERT_EQ(&state, flat + rowKey);
      ASSERT_EQ(state, 0) << rowKey;
      state = static_cast<uint8_t>(rowKey * 7 + 1);
    }
    EXPECT_EQ(pages.stateByte(contextKeyOf({pageIndexMask(planeSize), 255, 14})),
              static_cast<uint8_t>((rowCount - 1) * 7 + 1));
    EXPECT_EQ(pages.stateByte(StartupOneKey), 0);
  }
}

// Many rows, in an order that makes keys collide in the hash table and forces it to grow
// several times: every state keeps its address and its value, and the pages are counted once.
TEST(ContextPageTableTest, StatesSurviveTheTableGrowing) {
  ContextPageTable pages((1u << 23) + 1);
  // States move when the table grows: they are known by row key, and each counts the times it
  // was taken.
  std::map<RowKey, uint32_t> times;
  std::vector<bool> pageSeen(65536, false);
  pageSeen[0] = true;
  uint32_t pageCount = 1;
  std::mt19937 rng(5);
  for (uint32_t k = 0; k < 40000; ++k) {
    // Half the rows on a few pages, half spread over all of them.
    const uint32_t page = k % 2 == 0 ? rng() % 8 : rng() % 65536;
    const RowKey rowKey = page << 8 | rng() % 256;
    uint8_t& state = pages.rowState(rowKey);
    state = static_cast<uint8_t>(state + 1);
    // Without a row made in between, the address stays.
    ASSERT_EQ(&pages.rowState(rowKey), &state);
    ++times[rowKey];
    if (!pageSeen[page]) {
      pageSeen[page] = true;
      ++pageCount;
    }
  }
  EXPECT_FALSE(pages.inWholePages());
  EXPECT_EQ(pages.pageCount(), pageCount);
  for (const auto& [rowKey, count] : times)
    ASSERT_EQ(pages.rowState(rowKey), count % 256) << rowKey;
  EXPECT_EQ(pages.rowCount(), times.size());
}

// Rows that fill their pages densely move into the flat array, once, keeping every state; the
// table then goes on flat (new pages and new rows alike, zero).
TEST(ContextPageTableTest, DenseRowsMoveToWholePages) {
  ContextPageTable pages((1u << 23) + 1);  // rows of pages 0-255 only
  std::map<RowKey, uint8_t> written;       // row key -> value
  uint32_t made = 0;
  for (uint32_t page = 0; page < 256 && !pages.inWholePages(); ++page) {
    for (uint32_t row = 0; row < 40 && !pages.inWholePages(); ++row) {
      const RowKey rowKey = page << 8 | row * 5 % 256;
      pages.rowState(rowKey) = static_cast<uint8_t>(page * 7 + row + 1);
      written[rowKey] = static_cast<uint8_t>(page * 7 + row + 1);
      ++made;
    }
  }
  ASSERT_TRUE(pages.inWholePages());
  // 4096 rows at least, and 16 per page in use on average.
  EXPECT_GE(made, 4096u);
  EXPECT_GE(made + 1, ContextPageTable::DenseRowsPerPage * pages.pageCount());
  for (const auto& [rowKey, value] : written) ASSERT_EQ(pages.rowState(rowKey), value) << rowKey;
  // Flat from now on: any row of the context space, zero until written, at one address.
  for (const RowKey rowKey : {RowKey{255 << 8 | 255}, RowKey{0xFFFF << 8 | 255}}) {
    uint8_t* fresh = &pages.rowState(rowKey);
    EXPECT_EQ(*fresh, 0);
    *fresh = 3;
    EXPECT_EQ(fresh, pages.flatStates() + rowKey);
    EXPECT_EQ(&pages.rowState(rowKey), fresh);
  }
}

}  // namespace
}  // namespace drel
