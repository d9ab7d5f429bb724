// Packed plane: a plane held as its image file holds it after preparation, eight pixels a byte,
// and the conversions between it and plane bytes (one byte, 0 or 1, per pixel).
//
// A plane of shape {H, W, N} packed is H header bytes, then the N - H pixels in groups of
// (W + 7) / 8 bytes, one group per row of W pixels, the first pixel in a byte's most significant
// bit; the low 8 - W mod 8 bits of a group's last byte are no pixels (ignored when read, written
// 0). The pixels after the last whole row take as many bytes as they need, a last partly used
// byte closed with 0 bits. Width 0 has no rows: all its pixels follow each other in bytes.
//
// Positions are size_t and row arithmetic is 64-bit, so a width near 2^32 cannot wrap.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/byte_order.h"
#include "common/plane_shape.h"

namespace drel {

static_assert(sizeof(size_t) >= 8, "positions and row lengths are computed in 64 bits");

// Bytes of one row of `width` pixels.
constexpr uint64_t rowBytesOf(uint32_t width) { return (uint64_t{width} + 7) / 8; }

// Plane bytes that `bytes` packed bytes hold: 8 per byte, less the 8 - W mod 8
// bits dropped in the last byte of every complete group of (W + 7) / 8 bytes when W is not a
// multiple of 8.
uint64_t unpackedSizeOf(uint64_t bytes, uint32_t width);

// Packed bytes that hold `pixels` plane bytes; the inverse of unpackedSizeOf.
// A plane that stops inside a byte still gives that byte.
uint64_t packedSizeOf(uint64_t pixels, uint32_t width);

// Bytes of the packed plane of `shape`: its header bytes (at most planeSize of them), then its
// pixels packed.
uint64_t packedSizeOf(const PlaneShape& shape);

// Strips of whole rows: `pixels` pixels from the start of a row (width 0: from the start of a
// byte), `in` and `out` at the first one's byte and plane byte. unpackRows writes exactly
// `pixels` plane bytes; packRows writes packedSizeOf(pixels, width) bytes, the bits that are no
// pixels 0. Both return the packed bytes they cover.
uint64_t unpackRows(const uint8_t* in, uint8_t* out, uint64_t pixels, uint32_t width);
uint64_t packRows(const uint8_t* in, uint8_t* out, uint64_t pixels, uint32_t width);

// The whole plane of `shape` from its packed form into shape.planeSize plane bytes, and back;
// `packed` holds packedSizeOf(shape) bytes, all of which packPlane writes.
void unpackPlane(const PlaneShape& shape, std::span<const uint8_t> packed, uint8_t* plane);
void packPlane(const PlaneShape& shape, const uint8_t* plane, std::span<uint8_t> packed);

namespace packed_detail {

// Row i: the eight plane bytes of source byte i, its bit 7 first.
inline constexpr std::array<std::array<uint8_t, 8>, 256> UnpackTable = [] {
  std::array<std::array<uint8_t, 8>, 256> table{};
  for (size_t byte = 0; byte < 256; ++byte) {
    for (size_t bit = 0; bit < 8; ++bit) table[byte][bit] = (byte >> (7 - bit)) & 1;
  }
  return table;
}();

}  // namespace packed_detail

// The first `count` (up to 8) pixels of a packed byte as plane bytes.
inline void unpackByte(uint8_t byte, uint8_t* out, size_t count) {
  std::memcpy(out, packed_detail::UnpackTable[byte].data(), count);
}

// Lowest bits of `count` plane bytes (up to 8) into one byte, MSB first, low bits left 0.
inline uint8_t packPartial(const uint8_t* in, size_t count) {
  uint32_t byte = 0;
  for (size_t k = 0; k < count; ++k) byte |= uint32_t{in[k] & 1u} << (7 - k);
  return static_cast<uint8_t>(byte);
}

// Lowest bits of 8 plane bytes into one byte, MSB first.
inline uint8_t packByte(const uint8_t* in) {
  if constexpr (std::endian::native == std::endian::little) {
    // Plane byte k lands in bit 8k; the multiplier sends bit 8k to bit 63 - k, each product
    // on its own bit, so no carry reaches the top byte.
    const uint64_t word = loadUnaligned64(in);
    return static_cast<uint8_t>(((word & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
  } else {
    return packPartial(in, 8);
  }
}

}  // namespace drel
