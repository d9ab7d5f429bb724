// Default codec: each pixel predicted from up to 26 coded neighbours through bit-history states
// and adaptive probabilities, coded with a binary arithmetic coder.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_buffer.h"
#include "common/plane_codec.h"
#include "common/plane_shape.h"

namespace drel {

// A PlaneCodec (common/plane_codec.h).
struct DefaultCodec {
  static ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
  static void decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                     std::span<uint8_t> packed);
};
static_assert(PlaneCodec<DefaultCodec>);

}  // namespace drel
