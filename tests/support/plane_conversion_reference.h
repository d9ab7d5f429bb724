// Test oracle: the conversion through a whole plane of one byte per pixel that the image layer
// made before it worked on the file in place, kept verbatim, so that the in-place steps can be
// held to it byte for byte: every plane the codecs saw and every file given back.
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

inline bool referenceFlipsData(uint32_t format, bool inverted) {
  return inverted != (format == FormatPbm);
}

// The plane of a recognised file: header bytes, then one byte per pixel. `file` is scratch.
inline ByteBuffer referenceImageToPlane(ByteBuffer& file, const ImageInfo& info, bool inverted) {
  assert(file.size() <= UINT32_MAX);
  const auto size = static_cast<uint32_t>(file.size());
  const size_t headerSize = std::min(info.headerSize, size);
  if (referenceFlipsData(info.format, inverted)) invertBytes(file.data(), headerSize, size);
  if (info.format == FormatBmp) gatherRowPadding(file.data(), size);
  ByteBuffer plane(headerSize + unpackedSizeOf(size - headerSize, info.width));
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
  ByteBuffer file(header + packedSizeOf(planeSize - header, width));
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
