// The scans of plane bytes for a run of one value, as the codecs make them: of three rows before
// coding pixels whose neighbours above are all of that value (the default and text codecs), and
// of one row: the pixels that a run codes at once, or (the mixing codec) the rows above that
// bound a run's extent.
#pragma once

#include <bit>
#include <cstdint>

#include "common/byte_order.h"

namespace drel {

// Of the positions k = 0, 1, ... below `limit`, how many in a row hold `value` in all three of
// row1[k], row2[k] and row3[k]; every byte is 0 or 1. Eight positions at a time while they last.
inline uint64_t uniformInThreeRows(const uint8_t* row1, const uint8_t* row2, const uint8_t* row3,
                                   uint64_t limit, uint32_t value) {
  const uint64_t pattern = value * uint64_t{0x0101010101010101};
  uint64_t k = 0;
  for (; k + 8 <= limit; k += 8) {
    const uint64_t a = loadUnaligned64(row1 + k);
    const uint64_t b = loadUnaligned64(row2 + k);
    const uint64_t c = loadUnaligned64(row3 + k);
    // A byte of `differ` is 1 where some row does not hold `value`.
    const uint64_t differ = (value != 0 ? a & b & c : a | b | c) ^ pattern;
    if (differ != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return k + static_cast<uint64_t>(std::countr_zero(differ)) / 8;
      }
      break;
    }
  }
  while (k < limit && uint32_t{row1[k]} + row2[k] + row3[k] == 3 * value) ++k;
  return k;
}

// Of the bytes p[0], p[1], ... below `limit`, how many in a row equal `value` (0 or 1). Eight
// bytes at a time while they last.
inline uint64_t sameValueRun(const uint8_t* p, uint64_t limit, uint32_t value) {
  const uint64_t pattern = value * uint64_t{0x0101010101010101};
  uint64_t k = 0;
  for (; k + 8 <= limit; k += 8) {
    const uint64_t differ = loadUnaligned64(p + k) ^ pattern;
    if (differ != 0) {
      // The first differing byte is the lowest one on a little-endian host.
      if constexpr (std::endian::native == std::endian::little) {
        return k + static_cast<uint64_t>(std::countr_zero(differ)) / 8;
      }
      break;
    }
  }
  while (k < limit && p[k] == value) ++k;
  return k;
}

}  // namespace drel
