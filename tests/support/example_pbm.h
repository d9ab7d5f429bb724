// The example several suites share: the 16 x 8 PBM of the file format's description, and the
// container header the program writes for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/image_builder.h"

namespace drel::test {

// Header "P4\n16 8\n" (8 bytes), then seeded noise: a plane of 8 + 16 * 8 = 136 bytes.
inline std::vector<uint8_t> examplePbm() { return makePbm(makeBitmap(16, 8, Pattern::Noise, 7)); }

// "DREL", then payloadSize, planeSize 136, headerSize 8, width 16, height 8 and format 2 (PBM)
// as 32-bit little-endian fields, then the flags and three zero bytes.
inline std::array<uint8_t, 32> examplePbmHeader(uint32_t payloadSize, uint8_t flags) {
  std::array<uint8_t, 32> header{'D', 'R', 'E', 'L'};
  const uint32_t fields[] = {payloadSize, 136, 8, 16, 8, 2};
  for (size_t k = 0; k < std::size(fields); ++k) {
    for (size_t b = 0; b < 4; ++b) header[4 + 4 * k + b] = static_cast<uint8_t>(fields[k] >> 8 * b);
  }
  header[28] = flags;
  return header;
}

}  // namespace drel::test
