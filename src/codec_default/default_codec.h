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

  // The most plane bytes a payload byte can stand for; a file that claims more is a
  // decompression bomb, refused before its plane is allocated. Every plane byte, header byte or
  // pixel, costs at least one coded decision, whose probability is at most 255/256: at least
  // about log2(256/255) = 0.0056 bits, some 1400 decisions per payload byte (the coder's
  // rounding of the range makes the likely side a little wider, so real planes get somewhat
  // further). Measured, the cheapest planes are blank and full ones, the same at every width
  // (1, 2, 3, 4, 7, 8, 9, 16, 17, 1728, 65536 and 2^32 - 1, a single row): 2^26 pixels of 0 or 1
  // give 42938 payload bytes (1562.9 plane bytes per payload byte); planes of 2^20 to 2^27
  // bytes never got past 1563. Header bytes cost more: 2^26 of 0 give 1309.0 per payload byte,
  // of 0xFF 120. The limits keep a margin of more than 2x over those (3200 = 2.05 x 1563, 2700 =
  // 2.06 x 1309), so no encoder output is refused, while a 32-byte file claiming a 4 GiB plane
  // is far beyond them. Files crafted to the limit (a plane of header bytes alone, width 1, a
  // single row of 2^32 - 1, payloads of zeros, 0xFF and noise) cost at most 48 us and 3.7 KB of
  // memory per payload byte to decode.
  static constexpr PlaneBound planeBound(uint32_t /*width*/) {
    return {.headerBytes = 2700, .pixels = 3200};
  }
};
static_assert(PlaneCodec<DefaultCodec>);

}  // namespace drel
