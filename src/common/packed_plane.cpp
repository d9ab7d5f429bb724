// Packed plane: its size and the conversions between its bytes and plane bytes.
#include "common/packed_plane.h"

#include <algorithm>
#include <cassert>

namespace drel {

// Width 0 passes the multiple-of-8 test, so the division below never sees a rowBytes of 0. Bytes
// after the last whole group cannot include a group's short last byte, so each counts 8 pixels: at
// width 12, 5 bytes give 2 * 12 + 8 = 32.
uint64_t unpackedSizeOf(uint64_t bytes, uint32_t width) {
  if (width % 8 == 0) return 8 * bytes;
  const uint64_t rowBytes = rowBytesOf(width);
  return bytes / rowBytes * width + 8 * (bytes % rowBytes);
}

// Rounds the leftover pixels up to a byte: 32 pixels at width 12 take 2 * 2 + 1 = 5 bytes.
uint64_t packedSizeOf(uint64_t pixels, uint32_t width) {
  if (width % 8 == 0) return (pixels + 7) / 8;
  const uint64_t rowBytes = rowBytesOf(width);
  return pixels / width * rowBytes + (pixels % width + 7) / 8;
}

uint64_t packedSizeOf(const PlaneShape& shape) {
  // Without the clamp, a header size above planeSize would wrap the unsigned subtraction below.
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  return headerSize + packedSizeOf(shape.planeSize - headerSize, shape.width);
}

uint64_t unpackRows(const uint8_t* in, uint8_t* out, uint64_t pixels, uint32_t width) {
  const uint8_t* const start = in;
  const size_t tailBits = width % 8;
  // Widths divisible by 8, 0 included, have no short byte, so the plain loop further down takes
  // all their rows as one stretch.
  if (tailBits != 0) {
    const uint64_t rowBytes = rowBytesOf(width);
    for (; pixels >= width; pixels -= width) {
      for (uint64_t k = 1; k < rowBytes; ++k, out += 8) unpackByte(*in++, out, 8);
      unpackByte(*in++, out, tailBits);
      out += tailBits;
    }
  }
  for (; pixels >= 8; pixels -= 8, out += 8) unpackByte(*in++, out, 8);
  // Writes just the 1 to 7 pixels left, so nothing lands past the output's end.
  if (pixels > 0) unpackByte(*in++, out, pixels);
  return static_cast<uint64_t>(in - start);
}

uint64_t packRows(const uint8_t* in, uint8_t* out, uint64_t pixels, uint32_t width) {
  uint8_t* const start = out;
  const size_t tailBits = width % 8;
  if (tailBits != 0) {
    const uint64_t rowBytes = rowBytesOf(width);
    for (; pixels >= width; pixels -= width) {
      for (uint64_t k = 1; k < rowBytes; ++k, in += 8) *out++ = packByte(in);
      *out++ = packPartial(in, tailBits);
      in += tailBits;
    }
  }
  for (; pixels >= 8; pixels -= 8, in += 8) *out++ = packByte(in);
  // packByte would read eight plane bytes here, beyond the last pixel.
  if (pixels > 0) *out++ = packPartial(in, pixels);
  return static_cast<uint64_t>(out - start);
}

void unpackPlane(const PlaneShape& shape, std::span<const uint8_t> packed, uint8_t* plane) {
  assert(packed.size() == packedSizeOf(shape));
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  if (headerSize > 0) std::memcpy(plane, packed.data(), headerSize);
  unpackRows(packed.data() + headerSize, plane + headerSize, shape.planeSize - headerSize,
             shape.width);
}

void packPlane(const PlaneShape& shape, const uint8_t* plane, std::span<uint8_t> packed) {
  assert(packed.size() == packedSizeOf(shape));
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  if (headerSize > 0) std::memcpy(packed.data(), plane, headerSize);
  // The header is copied byte for byte, so pixels start at the same offset in both forms.
  packRows(plane + headerSize, packed.data() + headerSize, shape.planeSize - headerSize,
           shape.width);
}

}  // namespace drel
