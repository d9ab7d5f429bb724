// Image layer: recognition of 1-bit BMP and P4 PBM files, and the reversible steps, in place,
// between an image file's bytes and the pixel plane that the codecs code.
//
// The plane is the file's first `headerSize` bytes unchanged, then its pixels in rows of `width`,
// `planeSize` header bytes and pixels in all. The codecs take it packed (common/packed_plane.h):
// eight pixels to a byte, a row's first pixel in a byte's most significant bit, which is the
// file's own layout once it is inverted as the format says and a BMP's row padding is out of
// the way. So a file is turned into its plane, and a plane into its file, in the file's memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/image_format.h"
#include "common/plane_shape.h"

namespace drel {

struct ImageInfo {
  uint32_t format = 0;  // ImageFormat
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t compression = 0;  // a BMP's biCompression: its pixel data are rows only for 0 and 3
};

// The pixel data bytes that the header announces: a PBM's height rows of (width + 7) / 8
// bytes. 64 bits.
uint64_t pbmRasterBytes(const ImageInfo& info);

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

// Exact plane size (header bytes and pixels) of a recognised file of `fileSize` bytes: every
// bit after the header is a pixel but the bits past the width in the last byte of each
// (W + 7) / 8 bytes, BMP padding gathered. 64 bits: may exceed 2^32.
uint64_t planeSizeOf(const ImageInfo& info, uint32_t fileSize);

// Compression: turns a recognised file into its packed plane in place, of shape
// {headerSize, width, planeSizeOf(info, file.size())}, whose packed size is the file's: the bytes
// after the header inverted when the format and -i say so (a PBM's ink is 1 and the plane's 0;
// -i inverts once more), a BMP's row padding gathered behind its rows. The bits past the width in
// each row's last byte keep what the file had there; the codecs do not read them.
void prepareImage(std::span<uint8_t> file, const ImageInfo& info, bool inverted);

// Decompression: turns a packed plane of `shape` (packedSizeOf(shape) bytes) into the image file
// in place, with the stored format and inversion flag. Any header and pixel values are accepted
// (a damaged payload decodes to anything); format 1 or 2. Whatever the bits that are no pixels
// hold, those past the width in the last byte of each complete row come back 0 in the file,
// whatever the format and the inversion (in the image rows that is what PBM and BMP writers put
// there), and those after the plane's last pixel in its last byte come back as 0 bits inverted
// with the rest.
void finishImage(std::span<uint8_t> packed, const PlaneShape& shape, uint32_t format,
                 bool inverted);

// Compression, a width that is not a multiple of 8: where the file that finishing `prepared`
// would give (prepareImage's result for `info` and `inverted`) differs from the file it was
// prepared from, ignoring the bits that need not come back: those past the width in the last
// pixel byte of each of the image's rows (a PBM's `height` rows, a BMP's |biHeight| rows of R + P
// bytes). Finishing changes only the bits past the width of each of the plane's rows, so their
// values in `prepared` tell it all, and no copy of the file is needed. A loss lies in a BMP's row
// padding or in bytes after the image rows; the first in the file is the one told. None for a
// width that is a multiple of 8, where every bit is kept.
enum class ImageLoss { None, RowPadding, AfterImage, Elsewhere };
ImageLoss lossOfPrepared(std::span<const uint8_t> prepared, const ImageInfo& info, bool inverted);

}  // namespace drel
