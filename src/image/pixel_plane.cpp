// Pixel plane conversion: image file bytes to the plane the codecs code, and back.
#include "image/pixel_plane.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "image/plane_steps.h"

namespace drel {
namespace {

// A PBM stores ink as 1, and the plane wants it as 0; -i inverts once more. Inverting twice
// is nothing, so each direction makes one pass or none.
bool flipsData(uint32_t format, bool inverted) { return inverted != (format == FormatPbm); }

}  // namespace

uint64_t planeSizeOf(const ImageInfo& info, uint32_t fileSize) {
  const uint32_t headerSize = std::min(info.headerSize, fileSize);
  return headerSize + unpackedSizeOf(fileSize - headerSize, info.width);
}

void imageToPlane(ByteBuffer& file, const ImageInfo& info, bool inverted, uint8_t* plane) {
  assert(file.size() <= UINT32_MAX);
  const uint32_t size = static_cast<uint32_t>(file.size());
  const size_t headerSize = std::min(info.headerSize, size);
  // For a BMP the inversion comes before the padding is gathered, which moves bytes from
  // headerSize = bfOffBits on only, so the order does not matter for a recognised file.
  if (flipsData(info.format, inverted)) invertBytes(file.data(), headerSize, size);
  if (info.format == FormatBmp) gatherRowPadding(file.data(), size);

  if (headerSize > 0) std::memcpy(plane, file.data(), headerSize);
  [[maybe_unused]] const size_t end =
      unpackPixels(file.data(), plane, headerSize, size, info.width);
  assert(end == planeSizeOf(info, size));
}

ByteBuffer imageToPlane(ByteBuffer& file, const ImageInfo& info, bool inverted) {
  assert(file.size() <= UINT32_MAX);
  // Sized from the data, never from the header's height: the plane is exactly N bytes.
  ByteBuffer plane(planeSizeOf(info, static_cast<uint32_t>(file.size())));
  imageToPlane(file, info, inverted, plane.data());
  return plane;
}

ByteBuffer planeToImage(const uint8_t* plane, uint32_t planeSize, uint32_t format,
                        uint32_t headerSize, uint32_t width, bool inverted) {
  // A sound container has headerSize <= planeSize; clamping keeps every access inside anyway.
  const size_t header = std::min(headerSize, planeSize);
  ByteBuffer file(header + packedSizeOf(planeSize - header, width));
  if (header > 0) std::memcpy(file.data(), plane, header);
  [[maybe_unused]] const size_t end = packPixels(plane, file.data(), header, planeSize, width);
  assert(end == file.size());

  if (format == FormatPbm) {
    if (flipsData(format, inverted)) invertBytes(file.data(), header, file.size());
    return file;
  }
  // The padding geometry comes from the restored header's own biWidth and bfOffBits; a
  // damaged payload may make them anything, and restoreRowPadding stays inside the file.
  if (format == FormatBmp) restoreRowPadding(file.data(), file.size());
  if (inverted) invertBytes(file.data(), header, file.size());
  return file;
}

}  // namespace drel
