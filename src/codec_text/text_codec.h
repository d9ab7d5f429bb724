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

  // The most plane bytes a payload byte can stand for; a file that claims more is a
  // decompression bomb, refused before its plane is allocated. A pixel has counts of at least 1
  // against at most about 6000, so it costs at least about log2(5999/5998) bits; a header byte
  // through the 256-symbol table costs far more. Measured, the cheapest planes are blank and
  // full ones, the same at every width (1 to 17, 1728, 65536 and 2^32 - 1, a single row): 2^26
  // pixels of 0 or 1 give 3062 payload bytes (21916.7 plane bytes per payload byte), and planes
  // of 2^20 to 2^27 bytes never got past 21930; 2^26 header bytes of 0 or of 0xFF give 984.2.
  // The limits keep a margin of more than 2x over those (44000 = 2.01 x 21930, 2000 = 2.03 x
  // 984.2), so no encoder output is refused. Files crafted to the limit (a plane of header bytes
  // alone, widths 1 and 1728, a single row of 2^32 - 1, payloads of zeros, 0xFF and noise) cost
  // at most 0.63 ms and 50 KB of memory per payload byte to decode.
  static constexpr PlaneBound planeBound(uint32_t /*width*/) {
    return {.headerBytes = 2000, .pixels = 44000};
  }
};
static_assert(PlaneCodec<TextCodec>);

}  // namespace drel
