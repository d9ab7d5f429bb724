// Image layer: recognition of 1-bit BMP and P4 PBM files, and the reversible conversion
// between an image file's bytes and the PixelPlane that the codecs code.
//
// A PixelPlane is the file's first `headerSize` bytes unchanged, then one byte (0 or 1) per
// pixel in rows of `width` pixels, the first pixel of a row from a byte's most significant bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_buffer.h"
#include "common/image_format.h"
#include "common/plane_shape.h"

namespace drel {

struct ImageInfo {
  uint32_t format = 0;  // ImageFormat
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Decides BMP, PBM or neither from the file's leading bytes. Refuses (nullopt) anything that
// is not a 1-bit BMP or a P4 PBM, and headers whose numbers cannot be trusted to stay inside the
// file (a BMP pixel offset below 54 or past the end; an unreadable PBM width or height, or a PBM
// header cut short). On success headerSize <= size.
std::optional<ImageInfo> recognizeImage(const uint8_t* file, uint32_t size);
// The same; on refusal `reason` says what was found, as the program tells it ("an 8-bit BMP;
// drel reads 1-bit images", "a PNG file, not a BMP or P4 PBM").
std::optional<ImageInfo> recognizeImage(const uint8_t* file, uint32_t size, std::string& reason);

// What a file's first bytes say it is, for the reason of a refusal: "a PNG file", "a P4 PBM
// file", "a drel file", ...; empty when no known signature matches.
std::string_view fileKindOf(const uint8_t* file, size_t size);

// Exact size of the plane that imageToPlane makes from a recognised file of `fileSize` bytes:
// header bytes plus every pixel unpacked from the rest of the file. 64 bits: may exceed 2^32.
uint64_t planeSizeOf(const ImageInfo& info, uint32_t fileSize);

// Compression: turns the file bytes into its PixelPlane. `file` is consumed as scratch (it is
// inverted in place). The result has planeSizeOf(info, file.size()) bytes, which must fit 32 bits.
ByteBuffer imageToPlane(ByteBuffer& file, const ImageInfo& info, bool inverted);
// The same into memory of the caller's, which must hold planeSizeOf(info, file.size()) bytes;
// every one of them is written.
void imageToPlane(ByteBuffer& file, const ImageInfo& info, bool inverted, uint8_t* plane);

// The same steps in place, for a plane kept packed: the file's own bytes, eight pixels to a byte.
//
// Compression: turns a recognised file into its packed plane of shape
// {headerSize, width, planeSizeOf(info, file.size())}, which has the file's size: inverted when
// the format and -i say so, a BMP's row padding gathered behind its rows. The bits past the width
// in each row's last byte keep whatever the file had; a codec does not read them.
void prepareImage(std::span<uint8_t> file, const ImageInfo& info, bool inverted);

// Decompression: turns a packed plane of `shape`, packedSizeOf its pixels after
// min(headerSize, planeSize) header bytes, into the image file in place, as planeToImage turns the
// unpacked plane into it: whatever the bits that are no pixels hold, those past the width in the
// last byte of each complete row come back 0 and those past the plane's last pixel as a plane
// ending inside a byte leaves them. Any header and pixel values are accepted; format 1 or 2.
void finishImage(std::span<uint8_t> packed, const PlaneShape& shape, uint32_t format,
                 bool inverted);

// Decompression: rebuilds the image file from a decoded plane of `planeSize` bytes, using the
// stored format, header size, width and inversion flag. Any plane content is accepted; bytes
// from `headerSize` on are read through their lowest bit. Requires headerSize <= planeSize and
// format 1 or 2. The bits that imageToPlane dropped (past the width in the last byte of each
// row's worth of data) come back 0 in the file, whatever the format and the inversion: in the
// image rows that is what PBM and BMP writers put there.
ByteBuffer planeToImage(const uint8_t* plane, uint32_t planeSize, uint32_t format,
                        uint32_t headerSize, uint32_t width, bool inverted);

// Where a file and the file restored from its plane differ, ignoring the bits that need not
// come back: those past the width in the last pixel byte of each of the image's rows (a PBM's
// `height` rows, a BMP's |biHeight| rows of R + P bytes). Anything else differs only when the
// width is not a multiple of 8 and dropped bits that were not 0 lay in a BMP's row padding or in
// bytes after the image rows.
enum class ImageLoss { None, RowPadding, AfterImage, Elsewhere };
ImageLoss lossOf(std::span<const uint8_t> original, std::span<const uint8_t> restored,
                 const ImageInfo& info);

}  // namespace drel
