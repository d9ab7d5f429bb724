// Pixel neighbourhoods of the mixing codec: per-row bit windows that slide along with the pixel,
// and the templates (sets of neighbours) read out of them, declared once as data.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace drel {

// Rows above the current one that the windows hold, and how far right of the pixel they reach.
inline constexpr uint32_t WindowRows = 12;
inline constexpr int32_t WindowLookahead = 16;
// The leftmost column a window holds: 63 bits left of the lookahead.
inline constexpr int32_t WindowReach = WindowLookahead - 63;

// Bit of a window holding column offset d from the pixel (d in [WindowReach, WindowLookahead]).
constexpr uint32_t windowBit(int32_t d) { return static_cast<uint32_t>(WindowLookahead - d); }

// bits[k], k = 1..WindowRows: row r - k around the pixel at (r, c), bit windowBit(d) = column
// c + d. bits[0]: the current row, the same layout for d <= -1 (bits from windowBit(-1) up);
// its lower bits are 0. A pixel outside the plane (before row 0, left of column 0, at or past
// the row's width) reads as 0.
struct RowWindows {
  std::array<uint64_t, WindowRows + 1> bits{};
};

// A run of neighbours in one row: columns c + from .. c + to of row r - row.
struct Span {
  uint8_t row;
  int8_t from;
  int8_t to;
};

template <size_t N>
using Template = std::array<Span, N>;

template <size_t N>
constexpr uint32_t templateSize(const Template<N>& spans) {
  uint32_t n = 0;
  for (const Span& s : spans) n += static_cast<uint32_t>(s.to - s.from + 1);
  return n;
}

// Every neighbour is in a window and already coded: in the current row only left of the pixel.
template <size_t N>
constexpr bool isCausal(const Template<N>& spans) {
  for (const Span& s : spans) {
    if (s.row > WindowRows || s.from > s.to || s.from < WindowReach) return false;
    if (s.row == 0 ? s.to > -1 : s.to > WindowLookahead) return false;
  }
  return true;
}

// The context value of a template: its spans concatenated, the first span in the highest bits;
// within a span the leftmost column is the highest bit.
template <const auto& Spans>
[[gnu::always_inline]] inline uint64_t gatherTemplate(const RowWindows& w) {
  static_assert(isCausal(Spans) && templateSize(Spans) <= 64);
  uint64_t value = 0;
  [&]<size_t... K>(std::index_sequence<K...>) __attribute__((always_inline)) {
    ((value = (value << (Spans[K].to - Spans[K].from + 1)) |
              ((w.bits[Spans[K].row] >> windowBit(Spans[K].to)) &
               ((uint64_t{1} << (Spans[K].to - Spans[K].from + 1)) - 1))),
     ...);
  }
  (std::make_index_sequence<Spans.size()>{});
  return value;
}

// The window bits a template reads in each row, less the west pixel, which picks the slot within
// a hashed table's pair and is not known when the pair is looked up.
using RowMasks = std::array<uint64_t, WindowRows + 1>;

template <size_t N>
constexpr RowMasks rowMasks(const Template<N>& spans) {
  RowMasks masks{};
  for (const Span& s : spans) {
    for (int32_t d = s.from; d <= s.to; ++d) masks[s.row] |= uint64_t{1} << windowBit(d);
  }
  masks[0] &= ~(uint64_t{1} << windowBit(-1));
  return masks;
}

// For each row's mask, a left rotation that moves it onto bits that no earlier row's rotated
// mask holds (the first that does, from 0 up), so that the rotated rows pack the template's
// pixels into one word without overlap; 64 where no rotation does (see packsIntoOneWord).
constexpr RowMasks packingRotations(const RowMasks& masks) {
  RowMasks rotations{};
  uint64_t used = 0;
  for (size_t k = 0; k < masks.size(); ++k) {
    if (masks[k] == 0) continue;
    uint32_t r = 0;
    while (r < 64 && (std::rotl(masks[k], static_cast<int>(r)) & used) != 0) ++r;
    rotations[k] = r;
    if (r < 64) used |= std::rotl(masks[k], static_cast<int>(r));
  }
  return rotations;
}

constexpr bool packsIntoOneWord(const RowMasks& masks) {
  const RowMasks rotations = packingRotations(masks);
  for (size_t k = 0; k < masks.size(); ++k) {
    if (masks[k] != 0 && rotations[k] == 64) return false;
  }
  return true;
}

// The multiplier of every context hash: 2^64 divided by the golden ratio, rounded down (an odd
// number), so that the product's top bits depend on all of the word's bits.
inline constexpr uint64_t TemplateHashMultiplier = 0x9E3779B97F4A7C15;

// A 64-bit hash of the pixels that `Masks` selects: each row's selected window bits rotated to
// their packing place, the rows OR-ed into one word (which is thus the template's pixels, each in
// a bit of its own), times TemplateHashMultiplier. One rotation per row instead of one step per
// span.
template <const RowMasks& Masks>
[[gnu::always_inline]] inline uint64_t hashRows(const RowWindows& w) {
  static_assert(packsIntoOneWord(Masks));
  static constexpr RowMasks Rotations = packingRotations(Masks);
  uint64_t packed = 0;
  [&]<size_t... K>(std::index_sequence<K...>) __attribute__((always_inline)) {
    ((packed |=
      Masks[K] != 0 ? std::rotl(w.bits[K] & Masks[K], static_cast<int>(Rotations[K])) : 0),
     ...);
  }
  (std::make_index_sequence<WindowRows + 1>{});
  return packed * TemplateHashMultiplier;
}

// clang-format off
// The span that ends at the west pixel (row 0, column -1) comes last, so that the west pixel is
// bit 0 of every context: the rest is known one pixel ahead (see endsAtWest).
// Nested templates, each containing the one before: 10, 16, 25 and 36 neighbours.
inline constexpr Template<3> Nested10Template = {{{2, -1, 1}, {1, -2, 2}, {0, -2, -1}}};
inline constexpr Template<3> Nested16Template = {{{2, -2, 2}, {1, -3, 3}, {0, -4, -1}}};
inline constexpr Template<4> Nested25Template = {{{3, -1, 1}, {2, -3, 3}, {1, -4, 4}, {0, -6, -1}}};
inline constexpr Template<5> Nested36Template = {{{4, -1, 1}, {3, -2, 2}, {2, -4, 4}, {1, -5, 5},
                                          {0, -8, -1}}};
// Wide: three rows, 6 left in the current row and 10 and 8 either side in the two rows above
// (strokes and serifs).
inline constexpr Template<3> WideTemplate = {{{2, -8, 8}, {1, -10, 10}, {0, -6, -1}}};
// Tall: a narrow column 12 rows up (vertical strokes, the height of a glyph).
inline constexpr Template<13> TallTemplate = {{{12, 0, 0}, {11, 0, 0}, {10, 0, 0}, {9, 0, 0}, {8, 0, 0},
                                       {7, 0, 0}, {6, -1, 1}, {5, -1, 1}, {4, -1, 1}, {3, -1, 1},
                                       {2, -1, 1}, {1, -1, 1}, {0, -2, -1}}};
// Far-horizontal: sparse taps out to 16 either side (character pitch, baselines).
inline constexpr Template<19> FarHorizontalTemplate = {{
    {1, -16, -16}, {1, -14, -14}, {1, -11, -11}, {1, -8, -8}, {1, -6, -6}, {1, -4, -4},
    {1, -1, 1}, {1, 4, 4}, {1, 6, 6}, {1, 8, 8}, {1, 11, 11}, {1, 14, 14}, {1, 16, 16},
    {0, -16, -16}, {0, -13, -13}, {0, -10, -10}, {0, -7, -7}, {0, -5, -5}, {0, -3, -1}}};
// Diagonal: both diagonals and the column through the pixel, 7 rows up.
inline constexpr Template<19> DiagonalTemplate = {{
    {7, -7, -7}, {7, 7, 7}, {6, -6, -6}, {6, 0, 0}, {6, 6, 6}, {5, -5, -5}, {5, 0, 0},
    {5, 5, 5}, {4, -4, -4}, {4, 0, 0}, {4, 4, 4}, {3, -3, -3}, {3, 0, 0}, {3, 3, 3},
    {2, -2, -2}, {2, 0, 0}, {2, 2, 2}, {1, -1, 1}, {0, -2, -1}}};
// Sparse: a grid of single pixels 3 and 6 columns apart over rows 3 to 12 (the shape of a glyph
// at the scale of its strokes).
inline constexpr Template<27> SparseTemplate = {{
    {12, -6, -6}, {12, 0, 0}, {12, 6, 6}, {11, -3, -3}, {11, 3, 3}, {10, -6, -6}, {10, 0, 0},
    {10, 6, 6}, {9, -3, -3}, {9, 3, 3}, {8, -6, -6}, {8, 0, 0}, {8, 6, 6}, {7, -3, -3}, {7, 3, 3},
    {6, -6, -6}, {6, 0, 0}, {6, 6, 6}, {5, -3, -3}, {5, 3, 3}, {4, -6, -6}, {4, 0, 0}, {4, 6, 6},
    {3, -3, -3}, {3, 3, 3}, {0, -6, -6}, {0, -3, -1}}};
// Sparse-wide: a grid 4 and 8 columns apart over rows 2 to 12, coarser than the sparse one.
inline constexpr Template<16> SparseWideTemplate = {{
    {12, -8, -8}, {12, 0, 0}, {12, 8, 8}, {9, -4, -4}, {9, 4, 4}, {6, -8, -8}, {6, 0, 0},
    {6, 8, 8}, {4, -4, -4}, {4, 4, 4}, {3, -8, -8}, {3, 8, 8}, {2, -4, -4}, {2, 4, 4},
    {0, -8, -8}, {0, -4, -1}}};
// clang-format on

// Whether the template's last span ends at the west pixel, which is then the context's bit 0.
template <size_t N>
constexpr bool endsAtWest(const Template<N>& spans) {
  return spans[N - 1].row == 0 && spans[N - 1].to == -1;
}

static_assert(endsAtWest(Nested10Template) && endsAtWest(Nested16Template) &&
              endsAtWest(Nested25Template) && endsAtWest(Nested36Template) &&
              endsAtWest(WideTemplate) && endsAtWest(TallTemplate) &&
              endsAtWest(FarHorizontalTemplate) && endsAtWest(DiagonalTemplate) &&
              endsAtWest(SparseTemplate) && endsAtWest(SparseWideTemplate));
// The hashed templates' row masks.
inline constexpr RowMasks Nested25Rows = rowMasks(Nested25Template);
inline constexpr RowMasks Nested36Rows = rowMasks(Nested36Template);
inline constexpr RowMasks WideRows = rowMasks(WideTemplate);
inline constexpr RowMasks TallRows = rowMasks(TallTemplate);
inline constexpr RowMasks FarHorizontalRows = rowMasks(FarHorizontalTemplate);
inline constexpr RowMasks DiagonalRows = rowMasks(DiagonalTemplate);
inline constexpr RowMasks SparseRows = rowMasks(SparseTemplate);
inline constexpr RowMasks SparseWideRows = rowMasks(SparseWideTemplate);

static_assert(templateSize(Nested10Template) == 10 && templateSize(Nested16Template) == 16);
static_assert(templateSize(Nested25Template) == 25 && templateSize(Nested36Template) == 36);
static_assert(templateSize(WideTemplate) == 44 && templateSize(TallTemplate) == 26);
static_assert(templateSize(FarHorizontalTemplate) == 23 && templateSize(DiagonalTemplate) == 22);
static_assert(templateSize(SparseTemplate) == 29 && templateSize(SparseWideTemplate) == 19);

}  // namespace drel
