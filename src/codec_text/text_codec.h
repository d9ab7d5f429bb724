// Text codec: 16-bit pixel contexts with two adaptive counts, coded with a range coder.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_buffer.h"
#include "common/plane_shape.h"

namespace drel {

struct TextCodec {
  // The payload of the plane of `shape`, given packed (packedSizeOf(shape) bytes).
  static ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
  // Fills every one of the packedSizeOf(shape) bytes of `packed` with the plane, the bits that
  // are no pixels 0; bytes past the payload's end read as 0. Never fails: a damaged payload
  // gives some plane of the right size.
  static void decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                     std::span<uint8_t> packed);
};

}  // namespace drel
