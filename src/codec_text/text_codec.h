// Text codec: 16-bit pixel contexts with two adaptive counts, coded with a range coder.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_buffer.h"
#include "common/plane_codec.h"
#include "common/plane_shape.h"

namespace drel {

// A PlaneCodec (common/plane_codec.h).
struct TextCodec {
  static ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
  static void decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                     std::span<uint8_t> packed);
};
static_assert(PlaneCodec<TextCodec>);

}  // namespace drel
