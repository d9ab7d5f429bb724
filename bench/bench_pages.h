// What both benchmarks make of a page file: the plane of one byte per pixel that the codecs'
// byte-plane fixtures use.
#pragma once

#include <cstdint>

#include "common/byte_buffer.h"
#include "common/packed_plane.h"
#include "common/plane_shape.h"
#include "image/pixel_plane.h"

namespace drel::bench {

// The page's plane of one byte per pixel: the file prepared into its packed plane, unpacked.
inline ByteBuffer planeOf(ByteBuffer& file, const ImageInfo& info) {
  prepareImage(file, info, false);
  const PlaneShape shape{
      info.headerSize, info.width,
      static_cast<uint32_t>(planeSizeOf(info, static_cast<uint32_t>(file.size())))};
  ByteBuffer plane(shape.planeSize);
  unpackPlane(shape, file, plane.data());
  return plane;
}

}  // namespace drel::bench
