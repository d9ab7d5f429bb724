// Packed plane: its size and the conversions between its bytes and plane bytes.
#include "common/packed_plane.h"

#include <algorithm>
#include <cassert>

namespace drel {

uint64_t unpackedSizeOf(uint64_t bytes, uint32_t width) {
  if (width % 8 == 0) return 8 * bytes;
  const uint64_t rowBytes = rowBytesOf(width);
  return bytes / rowBytes * width + 8 * (bytes % rowBytes);
}

uint64_t packedSizeOf(uint64_t pixels, uint32_t width) {
  if (width % 8 == 0) return (pixels + 7) / 8;
  const uint64_t rowBytes = rowBytesOf(width);
  return pixels / width * rowBytes + (pixels % width + 7) / 8;
}

uint64_t packedSizeOf(const PlaneShape& shape) {
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  return headerSize + packedSizeOf(shape.planeSize - headerSize, shape.width);
}

// The row counter, worked out: with W mod 8 = t != 0, the byte that completes a row is always
// the R-th byte of the row, giving t bits. So the stream is whole rows of R bytes, then fewer
// than R bytes that give 8 bits each. With t = 0 no row end falls inside a byte.
size_t unpackPixels(const uint8_t* source, uint8_t* plane, size_t begin, size_t end,
                    uint32_t width) {
  if (begin >= end) return begin;
  const uint8_t* in = source + begin;
  size_t left = end - begin;
  uint8_t* out = plane + begin;
  const size_t tailBits = width % 8;
  if (tailBits != 0) {
    const size_t rowBytes = rowBytesOf(width);
    for (; left >= rowBytes; left -= rowBytes) {
      for (size_t k = 1; k < rowBytes; ++k, out += 8) unpackByte(*in++, out, 8);
      unpackByte(*in++, out, tailBits);
      out += tailBits;
    }
  }
  for (; left > 0; --left, out += 8) unpackByte(*in++, out, 8);
  return static_cast<size_t>(out - plane);
}

size_t packPixels(const uint8_t* plane, uint8_t* file, size_t begin, size_t end, uint32_t width,
                  bool fillOnes) {
  if (begin >= end) return begin;
  const uint8_t* in = plane + begin;
  size_t left = end - begin;
  uint8_t* out = file + begin;
  const size_t tailBits = width % 8;
  if (tailBits != 0) {
    const size_t rowBytes = rowBytesOf(width);
    const auto fill = static_cast<uint8_t>(fillOnes ? (1u << (8 - tailBits)) - 1 : 0u);
    for (; left >= width; left -= width) {
      for (size_t k = 1; k < rowBytes; ++k, in += 8) *out++ = packByte(in);
      *out++ = static_cast<uint8_t>(packPartial(in, tailBits) | fill);
      in += tailBits;
    }
  }
  for (; left >= 8; left -= 8, in += 8) *out++ = packByte(in);
  if (left > 0) *out++ = packPartial(in, left);
  return static_cast<size_t>(out - file);
}

uint64_t unpackRows(const uint8_t* in, uint8_t* out, uint64_t pixels, uint32_t width) {
  const uint8_t* const start = in;
  const size_t tailBits = width % 8;
  if (tailBits != 0) {
    const uint64_t rowBytes = rowBytesOf(width);
    for (; pixels >= width; pixels -= width) {
      for (uint64_t k = 1; k < rowBytes; ++k, out += 8) unpackByte(*in++, out, 8);
      unpackByte(*in++, out, tailBits);
      out += tailBits;
    }
  }
  for (; pixels >= 8; pixels -= 8, out += 8) unpackByte(*in++, out, 8);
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
  packRows(plane + headerSize, packed.data() + headerSize, shape.planeSize - headerSize,
           shape.width);
}

}  // namespace drel
