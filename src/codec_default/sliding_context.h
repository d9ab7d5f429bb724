// Sliding context of the default codec: the keys of consecutive pixels, formed by shifting the
// neighbour windows along the plane.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "codec_default/context_layout.h"

namespace drel {

// The contexts of consecutive pixels for widths of 4 or more, where every neighbour lies before
// the current pixel: each window shifts by one per pixel and takes in one new plane byte per row
// above and the previous pixel, so a pixel costs four reads and four table look-ups instead of
// 26 reads. Gives the same keys as contextOf(gatherNeighbourhood(...)) but for the cap of the
// column.
class SlidingContext {
 public:
  // Starts at the pixel at i >= fullContextStart(H, width) of the plane x; `keyMask` is
  // contextKeyMask(N). Reads nothing at or after i, now or later.
  SlidingContext(const uint8_t* x, uint64_t i, uint32_t width, ContextKey keyMask)
      : above1_(x + (i - width + Up1Window.newestColumn)),
        toAbove2_(-static_cast<ptrdiff_t>(width)),
        toAbove3_(-2 * static_cast<ptrdiff_t>(width) - 1),
        keyMask_(keyMask) {
    assert(width >= 4 && i >= 3 * uint64_t{width} + 5);
    // Each window lacks its newest neighbour until next() brings it in. From width 4 on every
    // neighbour lies before i, so the bytes are read directly (a restart after every uniform
    // run comes here).
    left_ = packBits(x + (i - 4), 3);
    up1_ = packBits(x + (i - width - 4), 7);
    up2_ = packBits(x + (i - 2 * uint64_t{width} - 4), 7);
    up3_ = packBits(x + (i - 3 * uint64_t{width} - 3), 5);
  }

  // The key of the current pixel, whose predecessor is `prev` (0 or 1), before the cap of the
  // column (see uncappedKeyOfWindows); then moves on by one.
  ContextKey next(uint32_t prev) {
    left_ = left_ << 1 | prev;
    up1_ = up1_ << 1 | above1_[0];
    up2_ = up2_ << 1 | above1_[toAbove2_];
    up3_ = up3_ << 1 | above1_[toAbove3_];
    ++above1_;
    return context_detail::uncappedKeyOfWindows(left_, up1_, up2_, up3_, keyMask_);
  }

 private:
  // `count` plane bytes (0 or 1) as bits, the first one highest.
  static uint32_t packBits(const uint8_t* p, uint32_t count) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < count; ++k) bits = bits << 1 | p[k];
    return bits;
  }

  const uint8_t* above1_;  // (1, +3) of the current pixel
  ptrdiff_t toAbove2_;     // from there to (2, +3)
  ptrdiff_t toAbove3_;     // and to (3, +2)
  ContextKey keyMask_;
  uint32_t left_ = 0;
  uint32_t up1_ = 0;
  uint32_t up2_ = 0;
  uint32_t up3_ = 0;
};

}  // namespace drel
