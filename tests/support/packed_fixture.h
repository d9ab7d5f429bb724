// Packing a byte-plane fixture and unpacking a decoded packed plane, pixel by pixel from the
// layout's definition, sharing no code with the library's conversions that the codecs use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/byte_buffer.h"
#include "common/plane_shape.h"

namespace drel::test {

// Where pixel p (counted from the first one after the header) lies in the packed plane: the
// bit index from the start of the pixel bytes. Row r starts at bit 8 * r * ceil(W / 8).
inline uint64_t packedBitOf(uint64_t p, uint32_t width) {
  if (width == 0) return p;
  const uint64_t rowBits = 8 * ((uint64_t{width} + 7) / 8);
  return p / width * rowBits + p % width;
}

inline uint64_t packedBytesOf(const PlaneShape& shape) {
  const uint32_t header = std::min(shape.headerSize, shape.planeSize);
  const uint64_t pixels = shape.planeSize - header;
  return header + (pixels == 0 ? 0 : packedBitOf(pixels - 1, shape.width) / 8 + 1);
}

// Header bytes as they are, each pixel byte's lowest bit in its place, every other bit 0.
inline ByteBuffer packFixture(const ByteBuffer& plane, const PlaneShape& shape) {
  const uint32_t header = std::min(shape.headerSize, shape.planeSize);
  ByteBuffer packed(packedBytesOf(shape), 0);
  std::copy(plane.begin(), plane.begin() + header, packed.begin());
  for (uint64_t p = 0; p + header < shape.planeSize; ++p) {
    const uint64_t bit = packedBitOf(p, shape.width);
    if ((plane[header + p] & 1) != 0) packed[header + bit / 8] |= uint8_t(0x80u >> (bit % 8));
  }
  return packed;
}

inline ByteBuffer unpackFixture(const ByteBuffer& packed, const PlaneShape& shape) {
  const uint32_t header = std::min(shape.headerSize, shape.planeSize);
  ByteBuffer plane(shape.planeSize);
  std::copy(packed.begin(), packed.begin() + header, plane.begin());
  for (uint64_t p = 0; p + header < shape.planeSize; ++p) {
    const uint64_t bit = packedBitOf(p, shape.width);
    plane[header + p] = (packed[header + bit / 8] >> (7 - bit % 8)) & 1;
  }
  return plane;
}

}  // namespace drel::test
