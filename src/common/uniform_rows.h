// The scan of three rows of plane bytes for a stretch of one value, as both codecs make it
// before coding pixels whose neighbours above are all of that value.
#pragma once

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
    if ((value != 0 ? a & b & c : a | b | c) != pattern) break;
  }
  while (k < limit && uint32_t{row1[k]} + row2[k] + row3[k] == 3 * value) ++k;
  return k;
}

}  // namespace drel
