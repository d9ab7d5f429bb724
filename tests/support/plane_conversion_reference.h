// Test oracle: the conversion through a whole plane of one byte per pixel that the image layer
// made before it worked on the file in place, kept verbatim, so that the in-place steps can be
// held to it byte for byte: every plane the codecs saw and every file given back.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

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

}  // namespace drel::test
