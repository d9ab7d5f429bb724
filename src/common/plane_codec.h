// Plane codec: the contract every codec keeps, declared once and checked where the API picks a
// codec.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "common/byte_buffer.h"
#include "common/plane_bound.h"
#include "common/plane_shape.h"

namespace drel {

// A plane codec is a type with three static functions:
//
//   ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
//     The payload of the plane of `shape`, given packed (packedSizeOf(shape) bytes).
//
//   void decode(const PlaneShape& shape, std::span<const uint8_t> payload,
//               std::span<uint8_t> packed);
//     Fills every one of the packedSizeOf(shape) bytes of `packed` with the plane, the bits that
//     are no pixels 0. Never fails: bytes past the payload's end read as 0, a damaged payload
//     gives some plane of the right size, and nothing outside the two buffers is touched.
//
//   PlaneBound planeBound(uint32_t width);
//     The most plane bytes of each kind that a payload byte can stand for in a plane of `width`
//     (0: one row), derived from the codec's cheapest planes; a header that claims more is a
//     decompression bomb, refused before its plane is allocated.
//
// decode(shape, encode(shape, packed), out) gives `packed` back, its bits that are no pixels 0.
//
// Inside, each codec writes its model once, for both directions: `template <class Side> void
// codePlane(Side&, ...)` walks the plane (header bytes, then pixels), and an EncodeSide or a
// DecodeSide says where each value comes from: the plane, read and coded, or the payload,
// decoded and written to the plane. encode and decode only make the side, run codePlane and
// finish the coder. Where the pixel loops work on a copy of the side, the packed plane goes to
// codePlane beside it, not in it.
template <class Codec>
concept PlaneCodec = requires(const PlaneShape& shape, std::span<const uint8_t> bytes,
                              std::span<uint8_t> packed) {
  { Codec::encode(shape, bytes) } -> std::same_as<ByteBuffer>;
  { Codec::decode(shape, bytes, packed) } -> std::same_as<void>;
  { Codec::planeBound(uint32_t{}) } -> std::same_as<PlaneBound>;
};

}  // namespace drel
