// BMP layout: the header fields the image layer reads, and the row geometry behind them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"
#include "common/packed_plane.h"

namespace drel {

// Offsets into BITMAPFILEHEADER + BITMAPINFOHEADER; all fields little-endian.
inline constexpr size_t BmpOffBitsAt = 10;      // bfOffBits, 4 bytes: where the pixel rows begin
inline constexpr size_t BmpInfoSizeAt = 14;     // biSize, 4 bytes: the info header's own size
inline constexpr size_t BmpWidthAt = 18;        // biWidth, 4 bytes, read unsigned
inline constexpr size_t BmpHeightAt = 22;       // biHeight, 4 bytes, read unsigned
inline constexpr size_t BmpBitCountAt = 28;     // low byte of biBitCount; 1 for a bi-level image
inline constexpr size_t BmpCompressionAt = 30;  // biCompression, 4 bytes: 0 (or 3) for rows
inline constexpr uint32_t BmpHeadersSize = 54;

// OS/2 1.x BMPs have a 12-byte BITMAPCOREHEADER instead: 16-bit width and height at 18 and 20,
// the bit count at 24, and 3-byte palette entries from 26 on, where the fields above do not lie.
inline constexpr uint32_t BmpCoreInfoSize = 12;
inline constexpr size_t BmpCoreBitCountAt = 24;

// Rows of a 1-bit BMP: R bytes of pixels, then P padding bytes up to a multiple of 4.
// 64 bits: a negative biWidth read unsigned lies near 2^32, where W + 7 wraps in 32 bits
// and would give R = 0.
struct BmpRowGeometry {
  uint64_t rowBytes = 0;      // R = (W + 7) / 8
  uint64_t paddingBytes = 0;  // P = 4 - R mod 4, or 0 when R is a multiple of 4
};

constexpr BmpRowGeometry bmpRowGeometry(uint32_t width) {
  const uint64_t rowBytes = rowBytesOf(width);
  const uint64_t k = rowBytes % 4;
  return {rowBytes, k == 0 ? 0 : 4 - k};
}

inline uint32_t bmpOffBits(const uint8_t* file) { return loadLe32(file + BmpOffBitsAt); }
inline uint32_t bmpWidth(const uint8_t* file) { return loadLe32(file + BmpWidthAt); }

}  // namespace drel
