// Neighbour reads shared by the default and text codecs' pixel contexts (the mixing codec reads
// its neighbours through row windows of its own).
#pragma once

#include <cstdint>

namespace drel {

// First pixel position that gets the full context in the default and text codecs: H + 3W + 5,
// computed without 32-bit wrap-around so that a huge width simply keeps every pixel in the start-up
// zone.
constexpr uint64_t fullContextStart(uint32_t headerSize, uint32_t width) {
  return uint64_t{headerSize} + 3 * uint64_t{width} + 5;
}

// Plane byte r rows up and c columns right of the pixel at i in a plane of width w, for
// contexts formed at i >= fullContextStart(H, w). A position at or after i (possible only for
// w < 4) reads as 0: the encoder has the pixels from i on too but the decoder has written only up
// to i - 1, so both directions must agree on 0, and no read may pass the plane's end. Use it where
// w < 4; for w >= 4 every neighbour lies before i and may be read directly.
inline uint32_t neighbourOrZero(const uint8_t* x, uint64_t i, uint32_t w, uint32_t r, int32_t c) {
  const int64_t back = static_cast<int64_t>(r) * w - c;
  return back > 0 ? x[i - static_cast<uint64_t>(back)] : 0u;
}

}  // namespace drel
