// Image file bytes to the packed plane the codecs code, and back, in place.
#include "image/pixel_plane.h"

#include <algorithm>
#include <cassert>
#include <optional>

#include "common/packed_plane.h"
#include "image/bmp_layout.h"
#include "image/plane_steps.h"

namespace drel {
namespace {

// A PBM stores ink as 1, and the plane wants it as 0; -i inverts once more. Inverting twice
// is nothing, so each direction makes one pass or none.
bool flipsData(uint32_t format, bool inverted) { return inverted != (format == FormatPbm); }

}  // namespace

uint64_t pbmRasterBytes(const ImageInfo& info) { return info.height * rowBytesOf(info.width); }

uint64_t planeSizeOf(const ImageInfo& info, uint32_t fileSize) {
  const uint32_t headerSize = std::min(info.headerSize, fileSize);
  return headerSize + unpackedSizeOf(fileSize - headerSize, info.width);
}

void prepareImage(std::span<uint8_t> file, const ImageInfo& info, bool inverted) {
  const size_t headerSize = std::min<size_t>(info.headerSize, file.size());
  // For a BMP the inversion comes before the padding is gathered, which moves bytes from
  // headerSize = bfOffBits on only, so the order does not matter for a recognised file.
  if (flipsData(info.format, inverted)) invertBytes(file.data(), headerSize, file.size());
  if (info.format == FormatBmp) gatherRowPadding(file.data(), file.size());
}

void finishImage(std::span<uint8_t> packed, const PlaneShape& shape, uint32_t format,
                 bool inverted) {
  const size_t header = std::min(shape.headerSize, shape.planeSize);
  const uint64_t pixels = shape.planeSize - header;
  const uint32_t width = shape.width;
  assert(packed.size() == packedSizeOf(shape));
  uint8_t* file = packed.data();
  const bool flips = flipsData(format, inverted);

  // The bits that are no pixels: in the last byte of every complete row the value that the
  // inversion below turns into 0, after the last pixel 0 bits.
  uint64_t tailPixels = pixels;
  if (width % 8 != 0) {
    const uint64_t rowBytes = rowBytesOf(width);
    const uint64_t rows = pixels / width;
    const auto unused = static_cast<uint8_t>((1u << (8 - width % 8)) - 1);
    const auto keep = static_cast<uint8_t>(~unused);
    for (uint64_t y = 0; y < rows; ++y) {
      uint8_t& last = file[header + (y + 1) * rowBytes - 1];
      last = flips ? static_cast<uint8_t>(last | unused) : static_cast<uint8_t>(last & keep);
    }
    tailPixels = pixels % width;
  }
  if (tailPixels % 8 != 0) {
    file[packed.size() - 1] &= static_cast<uint8_t>(0xFF00u >> (tailPixels % 8));
  }

  if (format == FormatPbm) {
    if (flips) invertBytes(file, header, packed.size());
    return;
  }
  // The padding geometry comes from the restored header's own biWidth and bfOffBits; a
  // damaged payload may make them anything, and restoreRowPadding stays inside the file.
  if (format == FormatBmp) restoreRowPadding(file, packed.size());
  if (inverted) invertBytes(file, header, packed.size());
}

namespace {

// The image rows of a recognised file: where the first begins, how far apart they lie, how many
// bytes of pixels each has, and how many there are.
struct ImageRows {
  uint64_t first = 0;
  uint64_t stride = 0;
  uint64_t bytes = 0;
  uint64_t count = 0;
};

ImageRows imageRowsOf(const ImageInfo& info) {
  const BmpRowGeometry geometry = bmpRowGeometry(info.width);
  ImageRows rows{info.headerSize, geometry.rowBytes, geometry.rowBytes, info.height};
  if (info.format == FormatBmp) {
    // A top-down BMP stores -rows; the magnitude is the row count either way.
    const auto stored = static_cast<int32_t>(info.height);
    rows.count =
        stored < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{stored}) : uint64_t(stored);
    rows.stride += geometry.paddingBytes;
  }
  return rows;
}

ImageLoss lossAt(uint64_t position, const ImageRows& rows) {
  if (position < rows.first || rows.stride == 0) return ImageLoss::Elsewhere;
  const uint64_t offset = position - rows.first;
  if (offset / rows.stride >= rows.count) return ImageLoss::AfterImage;
  return offset % rows.stride >= rows.bytes ? ImageLoss::RowPadding : ImageLoss::Elsewhere;
}

}  // namespace

ImageLoss lossOfPrepared(std::span<const uint8_t> prepared, const ImageInfo& info, bool inverted) {
  const uint32_t tailBits = info.width % 8;
  if (tailBits == 0) return ImageLoss::None;
  // Finishing changes only the bits past the width in the last byte of each complete row of the
  // plane: they come back 0. Where such a bit was not 0, the file loses it, unless the byte is
  // the last pixel byte of one of the image's rows.
  const size_t size = prepared.size();
  const size_t header = std::min<size_t>(info.headerSize, size);
  const uint64_t rowBytes = rowBytesOf(info.width);
  const uint64_t groups = (size - header) / rowBytes;
  const auto unused = static_cast<uint8_t>((1u << (8 - tailBits)) - 1);
  // The bits as the file had them, before the inversion.
  const auto flip = static_cast<uint8_t>(flipsData(info.format, inverted) ? 0xFF : 0);
  const GatheredPositions positions =
      info.format == FormatBmp ? GatheredPositions(prepared.data(), size) : GatheredPositions();
  const ImageRows rows = imageRowsOf(info);
  std::optional<uint64_t> first;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint64_t last = header + (g + 1) * rowBytes - 1;
    if (((prepared[last] ^ flip) & unused) == 0) continue;
    const uint64_t at = positions.originalOf(last);
    if (at >= rows.first) {
      const uint64_t offset = at - rows.first;
      if (offset / rows.stride < rows.count && offset % rows.stride == rows.bytes - 1) continue;
    }
    if (!first || at < *first) first = at;
  }
  return first ? lossAt(*first, rows) : ImageLoss::None;
}

}  // namespace drel
