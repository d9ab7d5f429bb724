// Image recognition: tells a 1-bit BMP or a P4 PBM from its leading bytes and reads its
// header size, width and height.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/byte_order.h"
#include "image/bmp_layout.h"
#include "image/pixel_plane.h"

namespace drel {
namespace {

// Anything shorter that is not a BMP is refused before the PBM test.
constexpr uint32_t MinimumFileSize = 16;
constexpr uint32_t PbmMagicSize = 3;  // "P4\n"

bool isPbmSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// First position at or after `pos` that is neither white space nor inside a '#' comment.
// A comment runs up to the next line feed or carriage return. May return `size`.
size_t skipSpaceAndComments(const uint8_t* file, size_t size, size_t pos) {
  while (pos < size) {
    if (isPbmSpace(file[pos])) {
      ++pos;
    } else if (file[pos] == '#') {
      while (pos < size && file[pos] != '\n' && file[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// Reads the decimal digit run at `pos` and moves `pos` past it. No digits, or a value above
// 2^32 - 1 (leading zeros do not count), is unreadable.
std::optional<uint32_t> readNumber(const uint8_t* file, size_t size, size_t& pos) {
  const size_t first = pos;
  uint64_t value = 0;
  while (pos < size && file[pos] >= '0' && file[pos] <= '9') {
    value = value * 10 + static_cast<uint64_t>(file[pos] - '0');
    if (value > UINT32_MAX) return std::nullopt;
    ++pos;
  }
  if (pos == first) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The header is measured as it stands in the file, comments and extra white space included,
// so that no header byte is ever taken for pixel data. It ends with the single byte that
// closes the height, whatever that byte is; the scan may run past the file's first bytes.
std::optional<ImageInfo> recognizePbm(const uint8_t* file, uint32_t size) {
  size_t pos = skipSpaceAndComments(file, size, PbmMagicSize);
  const std::optional<uint32_t> width = readNumber(file, size, pos);
  if (!width) return std::nullopt;
  pos = skipSpaceAndComments(file, size, pos);
  const std::optional<uint32_t> height = readNumber(file, size, pos);
  if (!height || pos >= size) return std::nullopt;
  return ImageInfo{FormatPbm, static_cast<uint32_t>(pos + 1), *width, *height};
}

// The pixel offset is the header size, so it must leave the 54 header bytes whole (the row
// length is read back from biWidth on decompression) and must not point past the file.
std::optional<ImageInfo> recognizeBmp(const uint8_t* file, uint32_t size) {
  if (file[BmpBitCountAt] != 1) return std::nullopt;
  const uint32_t offBits = bmpOffBits(file);
  if (offBits < BmpHeadersSize || offBits > size) return std::nullopt;
  return ImageInfo{FormatBmp, offBits, bmpWidth(file), loadLe32(file + BmpHeightAt)};
}

}  // namespace

std::optional<ImageInfo> recognizeImage(const uint8_t* file, uint32_t size) {
  // A file starting "BM" can never pass the PBM test, so a BMP refusal is final.
  if (size >= BmpHeadersSize && file[0] == 'B' && file[1] == 'M') return recognizeBmp(file, size);
  if (size < MinimumFileSize) return std::nullopt;
  if (file[0] == 'P' && file[1] == '4' && file[2] == '\n') return recognizePbm(file, size);
  return std::nullopt;
}

}  // namespace drel
