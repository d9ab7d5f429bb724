// Image file bytes to the packed plane the codecs code, and back, in place.
#include "image/pixel_plane.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "image/bmp_layout.h"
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
    const uint64_t rowBytes = bmpRowGeometry(width).rowBytes;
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

ImageLoss lossOf(std::span<const uint8_t> original, std::span<const uint8_t> restored,
                 const ImageInfo& info) {
  if (original.size() != restored.size()) return ImageLoss::Elsewhere;
  const uint64_t size = original.size();
  const ImageRows rows = imageRowsOf(info);
  const uint32_t tailBits = info.width % 8;
  // The bits to ignore: the low 8 - W mod 8 of each row's last pixel byte.
  const auto ignored = static_cast<uint8_t>(tailBits == 0 ? 0u : (1u << (8 - tailBits)) - 1);
  const auto firstDifference = [&](uint64_t begin, uint64_t end) -> std::optional<uint64_t> {
    const auto b = static_cast<size_t>(begin);
    const auto n = static_cast<size_t>(end - begin);
    if (std::memcmp(original.data() + b, restored.data() + b, n) == 0) return std::nullopt;
    return std::mismatch(original.begin() + static_cast<ptrdiff_t>(b), original.end(),
                         restored.begin() + static_cast<ptrdiff_t>(b))
               .first -
           original.begin();
  };
  uint64_t compared = 0;
  if (ignored != 0 && rows.stride != 0) {
    for (uint64_t y = 0; y < rows.count; ++y) {
      const uint64_t last = rows.first + y * rows.stride + rows.bytes - 1;
      if (last >= size) break;
      if (const auto at = firstDifference(compared, last)) return lossAt(*at, rows);
      if (((original[last] ^ restored[last]) & ~ignored) != 0) return lossAt(last, rows);
      compared = last + 1;
    }
  }
  if (const auto at = firstDifference(compared, size)) return lossAt(*at, rows);
  return ImageLoss::None;
}

}  // namespace drel
