// Test oracle: the conversion through a whole plane of one byte per pixel that the image layer
// made before it worked on the file in place, so that the in-place steps can be held to it byte
// for byte: every plane the codecs saw and every file given back. Its bit and size steps are
// written out here bit by bit, sharing nothing with the packed plane's code that they check.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/byte_buffer.h"
#include "common/image_format.h"
#include "image/pixel_plane.h"
#include "image/plane_steps.h"

namespace drel::test {

// Pixels in the `bytes` bytes from a row's start: 8 per byte, but only W mod 8 in the byte that
// completes a row when W is not a multiple of 8; counted byte by byte.
inline uint64_t referenceUnpackedSize(uint64_t bytes, uint32_t width) {
  const uint64_t rowBytes = (uint64_t{width} + 7) / 8;
  uint64_t pixels = 0;
  for (uint64_t k = 0; k < bytes; ++k) {
    const bool completesRow = width % 8 != 0 && (k + 1) % rowBytes == 0;
    pixels += completesRow ? width % 8 : 8;
  }
  return pixels;
}

// Bytes that hold `pixels` pixels from a row's start, a row's last byte holding what is left of
// it and a plane ending inside a byte taking that byte; counted pixel by pixel.
inline uint64_t referencePackedSize(uint64_t pixels, uint32_t width) {
  uint64_t bytes = 0;
  uint32_t inByte = 0;
  uint64_t inRow = 0;
  for (uint64_t k = 0; k < pixels; ++k) {
    if (inByte == 0) ++bytes;
    inByte = (inByte + 1) % 8;
    if (width != 0 && ++inRow == width) {
      inRow = 0;
      inByte = 0;
    }
  }
  return bytes;
}

// Bit `bit` (0 the most significant) of a byte, as a plane byte.
inline uint8_t referenceBit(uint8_t byte, uint32_t bit) {
  return static_cast<uint8_t>((byte >> (7 - bit)) & 1);
}

inline bool referenceFlipsData(uint32_t format, bool inverted) {
  return inverted != (format == FormatPbm);
}

// Turns source[begin, end) into one plane byte (0 or 1) per bit, MSB first, written from
// plane[begin] on. Rows are counted in pixels: the byte that completes a row of `width`
// pixels gives only the row's remaining bits and the next byte starts a new row. Width 0 and
// multiples of 8 keep every bit. Returns the plane position reached; writes nothing beyond
// begin + referenceUnpackedSize(end - begin, width).
// The row counter, worked out: with W mod 8 = t != 0, the byte that completes a row is always
// the R-th byte of the row, giving t bits. So the stream is whole rows of R bytes, then fewer
// than R bytes that give 8 bits each. With t = 0 no row end falls inside a byte.
inline size_t unpackPixels(const uint8_t* source, uint8_t* plane, size_t begin, size_t end,
                           uint32_t width) {
  if (begin >= end) return begin;
  const uint8_t* in = source + begin;
  size_t left = end - begin;
  uint8_t* out = plane + begin;
  const size_t tailBits = width % 8;
  if (tailBits != 0) {
    const size_t rowBytes = (size_t{width} + 7) / 8;
    for (; left >= rowBytes; left -= rowBytes) {
      for (size_t k = 1; k < rowBytes; ++k, ++in) {
        for (uint32_t b = 0; b < 8; ++b) *out++ = referenceBit(*in, b);
      }
      for (uint32_t b = 0; b < tailBits; ++b) *out++ = referenceBit(*in, b);
      ++in;
    }
  }
  for (; left > 0; --left, ++in) {
    for (uint32_t b = 0; b < 8; ++b) *out++ = referenceBit(*in, b);
  }
  return static_cast<size_t>(out - plane);
}

// The mirror: packs plane[begin, end), each byte read through its lowest bit, into file bytes
// from file[begin] on, MSB first. The byte that completes a row is closed with its remaining
// low bits 0, or 1 with `fillOnes`; a plane ending inside a byte is closed with 0 bits. Returns
// the file position reached; writes nothing beyond begin + referencePackedSize(end - begin,
// width).
inline size_t packPixels(const uint8_t* plane, uint8_t* file, size_t begin, size_t end,
                         uint32_t width, bool fillOnes = false) {
  if (begin >= end) return begin;
  const uint8_t* in = plane + begin;
  size_t left = end - begin;
  uint8_t* out = file + begin;
  // The lowest bits of `count` plane bytes, MSB first, the low bits after them 0.
  const auto packBits = [&in](size_t count) {
    uint32_t byte = 0;
    for (size_t b = 0; b < count; ++b) byte |= uint32_t{*in++ & 1u} << (7 - b);
    return static_cast<uint8_t>(byte);
  };
  const size_t tailBits = width % 8;
  if (tailBits != 0) {
    const size_t rowBytes = (size_t{width} + 7) / 8;
    const auto fill = static_cast<uint8_t>(fillOnes ? (1u << (8 - tailBits)) - 1 : 0u);
    for (; left >= width; left -= width) {
      for (size_t k = 1; k < rowBytes; ++k) *out++ = packBits(8);
      *out++ = static_cast<uint8_t>(packBits(tailBits) | fill);
    }
  }
  for (; left >= 8; left -= 8) *out++ = packBits(8);
  if (left > 0) *out++ = packBits(left);
  return static_cast<size_t>(out - file);
}

// The plane of a recognised file: header bytes, then one byte per pixel. `file` is scratch.
inline ByteBuffer referenceImageToPlane(ByteBuffer& file, const ImageInfo& info, bool inverted) {
  assert(file.size() <= UINT32_MAX);
  const auto size = static_cast<uint32_t>(file.size());
  const size_t headerSize = std::min(info.headerSize, size);
  if (referenceFlipsData(info.format, inverted)) invertBytes(file.data(), headerSize, size);
  if (info.format == FormatBmp) gatherRowPadding(file.data(), size);
  ByteBuffer plane(headerSize + referenceUnpackedSize(size - headerSize, info.width));
  if (headerSize > 0) std::memcpy(plane.data(), file.data(), headerSize);
  [[maybe_unused]] const size_t end =
      unpackPixels(file.data(), plane.data(), headerSize, size, info.width);
  assert(end == plane.size());
  return plane;
}

// The file rebuilt from any plane of `planeSize` bytes and any header values.
inline ByteBuffer referencePlaneToImage(const uint8_t* plane, uint32_t planeSize, uint32_t format,
                                        uint32_t headerSize, uint32_t width, bool inverted) {
  const size_t header = std::min(headerSize, planeSize);
  ByteBuffer file(header + referencePackedSize(planeSize - header, width));
  if (header > 0) std::memcpy(file.data(), plane, header);
  [[maybe_unused]] const size_t end = packPixels(plane, file.data(), header, planeSize, width,
                                                 referenceFlipsData(format, inverted));
  assert(end == file.size());
  if (format == FormatPbm) {
    if (referenceFlipsData(format, inverted)) invertBytes(file.data(), header, file.size());
    return file;
  }
  if (format == FormatBmp) restoreRowPadding(file.data(), file.size());
  if (inverted) invertBytes(file.data(), header, file.size());
  return file;
}

inline ByteBuffer referencePlaneToImage(const ByteBuffer& plane, uint32_t format,
                                        uint32_t headerSize, uint32_t width, bool inverted) {
  return referencePlaneToImage(plane.data(), static_cast<uint32_t>(plane.size()), format,
                               headerSize, width, inverted);
}

// Where a file and the file restored from it differ, ignoring the bits past the width in the last
// pixel byte of each of the image's rows; the first difference in the file is the one told. The
// library finds the same from the prepared file alone.
inline ImageLoss referenceLossOf(std::span<const uint8_t> original,
                                 std::span<const uint8_t> restored, const ImageInfo& info) {
  if (original.size() != restored.size()) return ImageLoss::Elsewhere;
  const uint64_t size = original.size();
  const uint64_t rowBytes = (uint64_t{info.width} + 7) / 8;
  uint64_t first = info.headerSize;
  uint64_t stride = rowBytes;
  uint64_t count = info.height;
  if (info.format == FormatBmp) {
    const auto stored = static_cast<int32_t>(info.height);
    count = stored < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{stored}) : uint64_t(stored);
    stride += rowBytes % 4 == 0 ? 0 : 4 - rowBytes % 4;
  }
  const uint32_t tailBits = info.width % 8;
  const auto ignored = static_cast<uint8_t>(tailBits == 0 ? 0u : (1u << (8 - tailBits)) - 1);
  for (uint64_t at = 0; at < size; ++at) {
    uint8_t mask = 0xFF;
    if (at >= first && stride != 0) {
      const uint64_t offset = at - first;
      if (offset / stride < count && offset % stride == rowBytes - 1) {
        mask = static_cast<uint8_t>(~ignored);
      }
    }
    if (((original[at] ^ restored[at]) & mask) == 0) continue;
    if (at < first || stride == 0) return ImageLoss::Elsewhere;
    const uint64_t offset = at - first;
    if (offset / stride >= count) return ImageLoss::AfterImage;
    return offset % stride >= rowBytes ? ImageLoss::RowPadding : ImageLoss::Elsewhere;
  }
  return ImageLoss::None;
}

}  // namespace drel::test
