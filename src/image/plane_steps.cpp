// Conversion steps: inversion, BMP row padding, and unpacking bits into plane bytes and back.
#include "image/plane_steps.h"

#include <array>
#include <bit>
#include <cstring>

#include "common/byte_buffer.h"
#include "common/byte_order.h"
#include "image/bmp_layout.h"

namespace drel {
namespace {

// Row i: the eight plane bytes of source byte i, its bit 7 first.
constexpr std::array<std::array<uint8_t, 8>, 256> UnpackTable = [] {
  std::array<std::array<uint8_t, 8>, 256> table{};
  for (size_t byte = 0; byte < 256; ++byte) {
    for (size_t bit = 0; bit < 8; ++bit) table[byte][bit] = (byte >> (7 - bit)) & 1;
  }
  return table;
}();

inline void unpackByte(uint8_t byte, uint8_t* out, size_t count) {
  std::memcpy(out, UnpackTable[byte].data(), count);
}

// Lowest bits of `count` plane bytes (up to 8) into one byte, MSB first, low bits left 0.
inline uint8_t packPartial(const uint8_t* in, size_t count) {
  uint32_t byte = 0;
  for (size_t k = 0; k < count; ++k) byte |= uint32_t{in[k] & 1u} << (7 - k);
  return static_cast<uint8_t>(byte);
}

inline uint8_t packByte(const uint8_t* in) {
  if constexpr (std::endian::native == std::endian::little) {
    // Plane byte k lands in bit 8k; the multiplier sends bit 8k to bit 63 - k, each product
    // on its own bit, so no carry reaches the top byte.
    const uint64_t word = loadUnaligned64(in);
    return static_cast<uint8_t>(((word & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
  } else {
    return packPartial(in, 8);
  }
}

// Rows that gatherRowPadding moves: row k (from 0) moves when offBits + (k + 1) * (R + P) is
// below the file size, so a row whose padding ends exactly at the end stays in place.
struct PaddedRows {
  size_t offBits = 0;
  size_t rowBytes = 0;
  size_t paddingBytes = 0;
  size_t moved = 0;
};

// Reads the geometry from the file's own header. moved = 0 when nothing moves: no padding,
// a file too short for the header, or bfOffBits at or past the end.
PaddedRows paddedRowsOf(const uint8_t* file, size_t size) {
  PaddedRows rows;
  if (size < BmpHeadersSize) return rows;
  const BmpRowGeometry geometry = bmpRowGeometry(bmpWidth(file));
  rows.offBits = bmpOffBits(file);
  rows.rowBytes = geometry.rowBytes;
  rows.paddingBytes = geometry.paddingBytes;
  if (rows.paddingBytes == 0 || rows.offBits >= size) return rows;
  rows.moved = (size - rows.offBits - 1) / (rows.rowBytes + rows.paddingBytes);
  return rows;
}

}  // namespace

void invertBytes(uint8_t* bytes, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

bool gatherRowPadding(uint8_t* file, size_t size) {
  const PaddedRows rows = paddedRowsOf(file, size);
  if (rows.moved == 0) return false;
  const size_t r = rows.rowBytes;
  const size_t p = rows.paddingBytes;
  // Rows only move towards the front, so one pass in place suffices; the padding is kept
  // aside until the rest has moved.
  ByteBuffer padding(rows.moved * p);
  size_t from = rows.offBits;
  size_t to = rows.offBits;
  for (size_t k = 0; k < rows.moved; ++k) {
    std::memcpy(padding.data() + k * p, file + from + r, p);
    std::memmove(file + to, file + from, r);
    from += r + p;
    to += r;
  }
  std::memmove(file + to, file + from, size - from);
  std::memcpy(file + to + (size - from), padding.data(), padding.size());
  return true;
}

bool restoreRowPadding(uint8_t* file, size_t size) {
  const PaddedRows rows = paddedRowsOf(file, size);
  if (rows.moved == 0) return false;
  const size_t r = rows.rowBytes;
  const size_t p = rows.paddingBytes;
  // The padding sits in the last moved * P bytes; the rows move back towards the end, so they
  // are placed last row first, after the unmoved rest.
  ByteBuffer padding(file + size - rows.moved * p, file + size);
  const size_t restFrom = rows.offBits + rows.moved * r;
  const size_t restTo = rows.offBits + rows.moved * (r + p);
  std::memmove(file + restTo, file + restFrom, size - restTo);
  for (size_t k = rows.moved; k-- > 0;) {
    uint8_t* row = file + rows.offBits + k * (r + p);
    std::memmove(row, file + rows.offBits + k * r, r);
    std::memcpy(row + r, padding.data() + k * p, p);
  }
  return true;
}

uint64_t unpackedSizeOf(uint64_t bytes, uint32_t width) {
  if (width % 8 == 0) return 8 * bytes;
  const uint64_t rowBytes = bmpRowGeometry(width).rowBytes;
  return bytes / rowBytes * width + 8 * (bytes % rowBytes);
}

uint64_t packedSizeOf(uint64_t pixels, uint32_t width) {
  if (width % 8 == 0) return (pixels + 7) / 8;
  const uint64_t rowBytes = bmpRowGeometry(width).rowBytes;
  return pixels / width * rowBytes + (pixels % width + 7) / 8;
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
    const size_t rowBytes = bmpRowGeometry(width).rowBytes;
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
    const size_t rowBytes = bmpRowGeometry(width).rowBytes;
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

}  // namespace drel
