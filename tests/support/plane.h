// A plane as the codec tests and fuzz targets hold it.
#pragma once

#include <cstdint>

#include "common/byte_buffer.h"
#include "common/plane_shape.h"

namespace drel::test {

// Header bytes, then one byte 0/1 per pixel in rows of `width`.
struct Plane {
  ByteBuffer bytes;
  uint32_t headerSize = 0;
  uint32_t width = 0;

  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
  PlaneShape shape() const { return {headerSize, width, size()}; }
};

}  // namespace drel::test
