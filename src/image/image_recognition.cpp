// Image recognition: tells a 1-bit BMP or a P4 PBM from its leading bytes and reads its
// header size, width and height; for anything else, says what the file seems to be.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/byte_order.h"
#include "common/size_limits.h"
#include "image/bmp_layout.h"
#include "image/page_stream.h"
#include "image/pixel_plane.h"

namespace drel {
namespace {

constexpr size_t PbmMagicSize = 2;  // "P4", then white space or a comment

bool isPbmSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }

bool startsWith(const uint8_t* file, size_t size, std::string_view prefix) {
  return size >= prefix.size() &&
         std::string_view(reinterpret_cast<const char*>(file), prefix.size()) == prefix;
}

// A netpbm magic: "P", a digit, then white space or a comment, as netpbm's readers take it.
bool hasNetpbmMagic(const uint8_t* file, size_t size, char digit) {
  return size > PbmMagicSize && file[0] == 'P' && file[1] == digit &&
         (isPbmSpace(file[2]) || file[2] == '#');
}

// First position at or after `pos` that is neither white space nor inside a '#' comment.
// A comment runs up to the next line feed or carriage return. May return `size`.
size_t skipSpaceAndComments(const uint8_t* file, size_t size, size_t pos) {
  while (pos < size) {
    if (isPbmSpace(file[pos])) {
      ++pos;
    } else if (file[pos] == '#') {
      while (pos < size && !isLineEnd(file[pos])) ++pos;
    } else {
      break;
    }
  }
  return pos;
}

enum class NumberRead { Ok, NoDigits, TooLarge };

// Reads the decimal digit run at `pos` and moves `pos` past it. No digits, or a value above
// 2^32 - 1 (leading zeros do not count), is unreadable.
NumberRead readNumber(const uint8_t* file, size_t size, size_t& pos, uint32_t& number) {
  const size_t first = pos;
  uint64_t value = 0;
  while (pos < size && file[pos] >= '0' && file[pos] <= '9') {
    value = value * 10 + static_cast<uint64_t>(file[pos] - '0');
    if (value > UINT32_MAX) return NumberRead::TooLarge;
    ++pos;
  }
  if (pos == first) return NumberRead::NoDigits;
  number = static_cast<uint32_t>(value);
  return NumberRead::Ok;
}

// "a" or "an" before a number said aloud: an 8, an 11, an 18, an 80, an 11000.
std::string withArticle(uint32_t number) {
  const std::string digits = std::to_string(number);
  const bool vowel = digits[0] == '8' || (digits.size() % 3 == 2 &&
                                          (digits.starts_with("11") || digits.starts_with("18")));
  return (vowel ? "an " : "a ") + digits;
}

std::optional<ImageInfo> refuse(std::string& reason, std::string text) {
  reason = std::move(text);
  return std::nullopt;
}

}  // namespace

// The header is measured as it stands in the file, comments and extra white space included,
// so that no header byte is ever taken for pixel data. It ends with the single byte that closes
// the height, whatever that byte is; a comment right after the height's digits belongs to the
// header, and the line end that closes the comment is then the closing byte (as netpbm reads
// it). Only a whole header is accepted: a file may end right after it, or hold no more.
PbmHeaderRead readPbmHeader(const uint8_t* file, size_t size, ImageInfo& info,
                            std::string& reason) {
  uint32_t numbers[2] = {};
  size_t pos = PbmMagicSize;
  for (int k = 0; k < 2; ++k) {
    const char* name = k == 0 ? "width" : "height";
    pos = skipSpaceAndComments(file, size, pos);
    if (pos == size) {
      reason = std::string("a P4 PBM header cut short before its ") + name;
      return PbmHeaderRead::CutShort;
    }
    switch (readNumber(file, size, pos, numbers[k])) {
      case NumberRead::Ok:
        break;
      case NumberRead::NoDigits:
        reason = std::string("a P4 PBM header without a readable ") + name;
        return PbmHeaderRead::Unreadable;
      case NumberRead::TooLarge:
        reason = std::string("a P4 PBM ") + name + " above " + std::to_string(MaxFileSize);
        return PbmHeaderRead::Unreadable;
    }
  }
  if (pos < size && file[pos] == '#') {
    while (pos < size && !isLineEnd(file[pos])) ++pos;
  }
  if (pos >= size) {
    reason = "a P4 PBM header cut short after its height";
    return PbmHeaderRead::CutShort;
  }
  info = ImageInfo{FormatPbm, static_cast<uint32_t>(pos + 1), numbers[0], numbers[1]};
  return PbmHeaderRead::Ok;
}

bool startsPbm(const uint8_t* bytes, size_t size) { return hasNetpbmMagic(bytes, size, '4'); }

namespace {

std::optional<ImageInfo> recognizePbm(const uint8_t* file, size_t size, std::string& reason) {
  ImageInfo info;
  if (readPbmHeader(file, size, info, reason) != PbmHeaderRead::Ok) return std::nullopt;
  return info;
}

// The pixel offset is the header size, so it must leave the 54 header bytes whole (the row
// length is read back from biWidth on decompression) and must not point past the file.
std::optional<ImageInfo> recognizeBmp(const uint8_t* file, uint32_t size, std::string& reason) {
  if (file[BmpBitCountAt] != 1) {
    const uint32_t bitCount = uint32_t{file[BmpBitCountAt]} | uint32_t{file[BmpBitCountAt + 1]}
                                                                  << 8;
    return refuse(reason, withArticle(bitCount) + "-bit BMP; drel reads 1-bit images");
  }
  const uint32_t offBits = bmpOffBits(file);
  if (offBits < BmpHeadersSize) {
    return refuse(reason, "a BMP whose pixel data would start at byte " + std::to_string(offBits) +
                              ", inside its 54 header bytes");
  }
  if (offBits > size) {
    return refuse(reason, "a BMP whose pixel data would start at byte " + std::to_string(offBits) +
                              ", past its end at " + std::to_string(size));
  }
  return ImageInfo{FormatBmp, offBits, bmpWidth(file), loadLe32(file + BmpHeightAt),
                   loadLe32(file + BmpCompressionAt)};
}

}  // namespace

std::string_view fileKindOf(const uint8_t* file, size_t size) {
  struct Signature {
    std::string_view magic;
    std::string_view kind;
  };
  static constexpr Signature Signatures[] = {
      {"\x89PNG\r\n\x1a\n", "a PNG file"},
      {"\xFF\xD8\xFF", "a JPEG file"},
      {std::string_view("II*\0", 4), "a TIFF file"},
      {std::string_view("MM\0*", 4), "a TIFF file"},
      {"GIF87a", "a GIF file"},
      {"GIF89a", "a GIF file"},
      {"%PDF-", "a PDF file"},
      {"%!PS", "a PostScript file"},
      {"AT&TFORM", "a DjVu file"},
      {"\x97JB2\r\n\x1a\n", "a JBIG2 file"},
      {"DREL", "a drel file"},
      {"BM", "a BMP file"},
  };
  if (size == 0) return "an empty file";
  for (const Signature& s : Signatures) {
    if (startsWith(file, size, s.magic)) return s.kind;
  }
  static constexpr std::string_view Netpbm[] = {"",
                                                "a plain PBM (P1) file",
                                                "a plain PGM (P2) file",
                                                "a plain PPM (P3) file",
                                                "a P4 PBM file",
                                                "a PGM (P5) file",
                                                "a PPM (P6) file",
                                                "a PAM (P7) file"};
  for (char digit = '1'; digit <= '7'; ++digit) {
    if (hasNetpbmMagic(file, size, digit)) return Netpbm[digit - '0'];
  }
  return {};
}

std::optional<ImageInfo> recognizeImage(const uint8_t* file, uint32_t size, std::string& reason) {
  // A file starting "BM" can never pass the PBM test, so a BMP refusal is final.
  if (startsWith(file, size, "BM")) {
    // An OS/2 BMP's core header puts other fields where the bit count and the sizes are read.
    if (size >= BmpCoreBitCountAt + 2 && loadLe32(file + BmpInfoSizeAt) == BmpCoreInfoSize) {
      const uint32_t bitCount =
          uint32_t{file[BmpCoreBitCountAt]} | uint32_t{file[BmpCoreBitCountAt + 1]} << 8;
      return refuse(reason, withArticle(bitCount) +
                                "-bit OS/2 BMP (12-byte header); drel reads BMPs with the "
                                "40-byte Windows header");
    }
    if (size < BmpHeadersSize) {
      return refuse(reason,
                    "a BMP file cut short: " + std::to_string(size) + " of its 54 header bytes");
    }
    return recognizeBmp(file, size, reason);
  }
  if (hasNetpbmMagic(file, size, '4')) return recognizePbm(file, size, reason);
  if (size == PbmMagicSize && startsWith(file, size, "P4")) {
    return refuse(reason, "a P4 PBM header cut short before its width");
  }
  const std::string_view kind = fileKindOf(file, size);
  return refuse(reason, kind.empty() ? std::string("not a BMP or P4 PBM file")
                                     : std::string(kind) + ", not a BMP or P4 PBM");
}

std::optional<ImageInfo> recognizeImage(const uint8_t* file, uint32_t size) {
  std::string reason;
  return recognizeImage(file, size, reason);
}

}  // namespace drel
