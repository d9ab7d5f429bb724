// Image layer: recognition of 1-bit BMP and P4 PBM files, and the reversible conversion
// between an image file's bytes and the PixelPlane that the codecs code.
//
// A PixelPlane is the file's first `headerSize` bytes unchanged, then one byte (0 or 1) per
// pixel in rows of `width` pixels, the first pixel of a row from a byte's most significant bit.
#pragma once

#include <cstdint>
#include <optional>

#include "common/byte_buffer.h"
#include "common/image_format.h"

namespace drel {

struct ImageInfo {
  uint32_t format = 0;  // ImageFormat
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Decides BMP, PBM or neither from the file's leading bytes. Refuses (nullopt) anything that
// is not a 1-bit BMP or a P4 PBM, and headers whose numbers cannot be trusted to stay inside the
// file (a BMP pixel offset below 54 or past the end; an unreadable PBM width or height).
// On success headerSize <= size.
std::optional<ImageInfo> recognizeImage(const uint8_t* file, uint32_t size);

// Exact size of the plane that imageToPlane makes from a recognised file of `fileSize` bytes:
// header bytes plus every pixel unpacked from the rest of the file. 64 bits: may exceed 2^32.
uint64_t planeSizeOf(const ImageInfo& info, uint32_t fileSize);

// Compression: turns the file bytes into its PixelPlane. `file` is consumed as scratch (it is
// inverted in place). The result has planeSizeOf(info, file.size()) bytes, which must fit 32 bits.
ByteBuffer imageToPlane(ByteBuffer& file, const ImageInfo& info, bool inverted);
// The same into memory of the caller's, which must hold planeSizeOf(info, file.size()) bytes;
// every one of them is written.
void imageToPlane(ByteBuffer& file, const ImageInfo& info, bool inverted, uint8_t* plane);

// Decompression: rebuilds the image file from a decoded plane of `planeSize` bytes, using the
// stored format, header size, width and inversion flag. Any plane content is accepted; bytes
// from `headerSize` on are read through their lowest bit. Requires headerSize <= planeSize and
// format 1 or 2.
ByteBuffer planeToImage(const uint8_t* plane, uint32_t planeSize, uint32_t format,
                        uint32_t headerSize, uint32_t width, bool inverted);

}  // namespace drel
