// Text codec: 16-bit pixel contexts with two adaptive counts, coded with a range coder.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_buffer.h"
#include "common/plane_shape.h"

namespace drel {

struct TextCodec {
  // The payload of the plane's shape.planeSize bytes.
  static ByteBuffer encode(const PlaneShape& shape, const uint8_t* plane);
  // Fills exactly shape.planeSize bytes of `plane`; bytes past the payload's end read as 0.
  // Never fails: a damaged payload gives some plane of the right size.
  static void decode(const PlaneShape& shape, std::span<const uint8_t> payload, uint8_t* plane);
};

}  // namespace drel
