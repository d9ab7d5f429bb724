// Runs of the mixing codec: where a uniform area lets a few decisions stand for many pixels, how
// long a run may be there (its extent), and how its length is coded.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "codec_mixing/bit_model.h"
#include "codec_mixing/row_windows.h"
#include "common/uniform_rows.h"

namespace drel {

// A run may start at a pixel whose RunCurrentReach left neighbours and the pixels from
// RunLeftReach left to RunAhead right in each of the two rows above all hold one value. Its
// extent, the most pixels it may cover, reaches as far right as the two rows above keep that
// value RunAhead pixels ahead, cut at MaxRunExtent. An extent below MinRunExtent makes no run:
// the pixel goes to the pixel model.
inline constexpr uint32_t RunCurrentReach = 8;
inline constexpr int32_t RunLeftReach = 6;
inline constexpr int32_t RunAhead = 6;
inline constexpr uint32_t MinRunExtent = 8;
inline constexpr uint64_t MaxRunExtent = 1024;

// The value all the pixels that may start a run hold (0 or 1), or -1 where they differ.
[[gnu::always_inline]] inline int32_t uniformValue(const RowWindows& w) {
  constexpr uint64_t CurrentMask = ((uint64_t{1} << RunCurrentReach) - 1) << windowBit(-1);
  constexpr uint64_t AboveMask = ((uint64_t{1} << (RunAhead + RunLeftReach + 1)) - 1)
                                 << windowBit(RunAhead);
  const uint64_t current = w.bits[0] & CurrentMask;
  const uint64_t above1 = w.bits[1] & AboveMask;
  const uint64_t above2 = w.bits[2] & AboveMask;
  if ((current | above1 | above2) == 0) return 0;
  if (current == CurrentMask && above1 == AboveMask && above2 == AboveMask) return 1;
  return -1;
}

// The extents of the runs of one row. The first column past the rows above's uniform part is
// remembered: the rows above do not change while the row is coded.
class RunExtents {
 public:
  // The extent of a run of `value` at `column` of the current row of g, `rowLength` long.
  uint64_t at(const RowGeometry& g, uint64_t column, uint64_t rowLength, uint32_t value) {
    const uint64_t end = uniformAboveEnd(g, column + RunAhead + 1, value);
    const uint64_t reach = end == Unbounded ? rowLength : std::min(end - RunAhead, rowLength);
    return std::min(reach - column, MaxRunExtent);
  }

 private:
  static constexpr uint64_t Unbounded = ~uint64_t{0};

  // First column from `from` on where row `rowsUp` does not hold `value` (columns past the
  // width read 0); Unbounded where the whole rest of the row and beyond holds it. Out of line:
  // inlined into the row loop, it costs the loop registers and every pixel more instructions.
  [[gnu::noinline]] static uint64_t firstDifferent(const RowGeometry& g, uint64_t rowsUp,
                                                   uint64_t from, uint32_t value) {
    if (rowsUp > g.row) return value == 0 ? Unbounded : from;
    if (from >= g.width) return value == 0 ? Unbounded : from;
    const uint64_t c = from + sameValueRun(g.rowData(rowsUp) + from, g.width - from, value);
    if (c < g.width) return c;
    return value == 0 ? Unbounded : c;
  }

  // First column from `from` on where either row above does not hold `value`.
  uint64_t uniformAboveEnd(const RowGeometry& g, uint64_t from, uint32_t value) {
    if (value_ != static_cast<int32_t>(value) || from < from_ || from > end_) {
      value_ = static_cast<int32_t>(value);
      from_ = from;
      end_ = std::min(firstDifferent(g, 1, from, value), firstDifferent(g, 2, from, value));
    }
    return end_;
  }

  uint64_t from_ = 0;
  uint64_t end_ = 0;
  int32_t value_ = -1;
};

// A run length L in [0, E] for an extent E: "L == E" first; else L + 1 in Elias-gamma form, its
// bit length as a unary count capped at E's bit length, then the bits below the top one. Each
// decision has its bit model per run value and bit length (and bit position).
class RunLengthModel {
 public:
  // Bit lengths of any 64-bit length + 1: 0..33 index the models, though extents use few.
  static constexpr uint32_t LengthBits = 34;
  static_assert(std::bit_width(MaxRunExtent) < LengthBits);

  // Codes a run length of `value` in [0, extent] (the encoder's is `length`); returns it. Out
  // of the row loop, as firstDifferent is.
  template <class Side>
  [[gnu::noinline]] uint64_t code(Side& side, uint32_t value, uint64_t extent, uint64_t length) {
    const auto extentBits = static_cast<uint32_t>(std::bit_width(extent));
    if (side.codeBit(length == extent, whole_[value][extentBits]) != 0) return extent;
    const uint64_t m = length + 1;  // 1..extent
    const auto mBits = static_cast<uint32_t>(std::bit_width(m));
    uint32_t bits = 1;
    while (bits < extentBits && side.codeBit(mBits > bits, longer_[value][bits]) != 0) ++bits;
    uint64_t decoded = 1;
    for (uint32_t j = bits - 1; j-- > 0;) {
      decoded = decoded << 1 | side.codeBit((m >> j) & 1, mantissa_[value][bits][j]);
    }
    // Only a damaged payload gives a run past the extent; the decoder keeps within it.
    return std::min(decoded - 1, extent - 1);
  }

 private:
  std::array<std::array<BitModel, LengthBits>, 2> whole_{};
  std::array<std::array<BitModel, LengthBits>, 2> longer_{};
  std::array<std::array<std::array<BitModel, LengthBits - 1>, LengthBits>, 2> mantissa_{};
};

}  // namespace drel
