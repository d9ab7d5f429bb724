// Uniform runs of the default codec: how far the rows above a pixel keep one value, so
// that the pixels below can be coded in one context without forming it.
#pragma once

#include <cassert>
#include <cstdint>

#include "codec_default/context_layout.h"
#include "common/uniform_rows.h"

namespace drel {

// Uniform runs: where all 26 neighbours hold the same value the key is the same at every
// pixel, and on a fax sheet most pixels lie in such runs (white paper, which is 1 in a plane
// from a PBM file, and solid black). The driver codes them without moving the windows, after
// measuring how far the three rows above keep that value.
//
// Columns are counted as positions p of the current row: position p stands for the plane bytes
// p - width, p - 2 * width and p - 3 * width above it. Of the positions from `from` on, how many
// in a row hold `value` (0 or 1) in all three rows, counting at most `limit`.
inline uint32_t uniformColumnsAbove(const uint8_t* x, uint64_t from, uint32_t width, uint64_t limit,
                                    uint32_t value) {
  assert(width >= 4 && from >= 3 * uint64_t{width} && limit <= width + 3 && value <= 1);
  const uint8_t* row1 = x + (from - width);
  return static_cast<uint32_t>(
      uniformInThreeRows(row1, row1 - width, row1 - 2 * uint64_t{width}, limit, value));
}

// How far the rows above keep one value, remembered from one run to the next: a run that
// a differing pixel of the current row ends early leaves the rows above it measured, so that no
// position is examined twice and a dotted row costs no more than a blank one.
class UniformRowsAbove {
 public:
  // The end of the positions [i - ReachLeftAbove, end) that hold `value` in the three rows
  // above, at most `limit`; `limit` <= i + width - 1, so that only bytes before the pixel at i
  // are read. Calls come with growing i. Pixel j sees a uniform neighbourhood above when
  // j + ReachRightAbove < end.
  uint64_t extent(const uint8_t* x, uint64_t i, uint32_t width, uint64_t limit, uint32_t value) {
    assert(limit <= i + width - 1);
    if (value != value_ || end_ <= i - ReachLeftAbove) {
      value_ = value;
      end_ = i - ReachLeftAbove;
      complete_ = false;
    }
    if (!complete_ && end_ < limit) {
      const uint64_t count = uniformColumnsAbove(x, end_, width, limit - end_, value);
      complete_ = end_ + count < limit;  // stopped at a differing byte
      end_ += count;
    }
    return end_;
  }

 private:
  uint32_t value_ = 2;  // none yet
  uint64_t end_ = 0;
  bool complete_ = false;  // end_ is a differing position, not just where measuring stopped
};

}  // namespace drel
