// The scan of three rows of plane bytes for a stretch of one value, as both codecs make it
// before coding pixels whose neighbours above are all of that value.
#pragma once

#include <cstdint>

#include "common/byte_order.h"

namespace drel {

// Of the positions k = 0, 1, ... below `limit`, how many in a row hold `value` (0 or 1) in all
// three of row1[k], row2[k] and row3[k]. Eight positions at a time while they last.
inline uint64_t uniformInThreeRows(const uint8_t* row1, const uint8_t* row2, const uint8_t* row3,
                                   uint64_t limit, uint32_t value) {
  const uint64_t pattern = value * uint64_t{0x0101010101010101};
  uint64_t k = 0;
  for (; k + 8 <= limit; k += 8) {
    if (((loadUnaligned64(row1 + k) ^ pattern) | (loadUnaligned64(row2 + k) ^ pattern) |
         (loadUnaligned64(row3 + k) ^ pattern)) != 0) {
      break;
    }
  }
  while (k < limit && ((row1[k] ^ value) | (row2[k] ^ value) | (row3[k] ^ value)) == 0) ++k;
  return k;
}

}  // namespace drel
