// Arbitrary bytes as an image file through the whole program path in memory: compression with
// either codec, then decompression. Compression is lossless or refused: an accepted file must
// come back byte for byte but for the bits past the width in each image row, which come back 0,
// as an independent reader (sharing no code with the library) finds them; a refused one must be
// one whose conversion really would not give it back.
//
// The first byte chooses: bit 0 the text codec, bit 4 the mixing codec (over bit 0), bit 1 -i,
// bits 2-3 how the file is made: the rest as it stands, or a BMP or PBM header (width from the
// next byte) put before the rest.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "drel/drel.h"
#include "fuzz_input.h"
#include "image/page_stream.h"
#include "image/pixel_plane.h"
#include "support/image_builder.h"
#include "support/independent_reader.h"
#include "support/plane_conversion_reference.h"

namespace {

constexpr uint64_t MaxPlane = 1u << 20;

std::vector<uint8_t> bmpFile(uint32_t width, const uint8_t* data, size_t size) {
  const uint32_t stride = (width + 31) / 32 * 4;
  const uint32_t height = stride == 0 ? 0 : static_cast<uint32_t>(size / stride);
  return drel::test::makeBmpAround(width, height, data, size);
}

std::vector<uint8_t> pbmFile(uint32_t width, const uint8_t* data, size_t size) {
  const uint32_t rowBytes = (width + 7) / 8;
  const uint32_t height = rowBytes == 0 ? 0 : static_cast<uint32_t>(size / rowBytes);
  const std::string header = drel::test::pbmHeader(width, height);
  std::vector<uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), data, data + size);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drel::fuzz::FuzzInput in(data, size);
  const uint32_t selector = in.take(1);
  const drel::Codec codec = (selector & 16) != 0  ? drel::Codec::Mixing
                            : (selector & 1) != 0 ? drel::Codec::Text
                                                  : drel::Codec::Default;
  const bool inverted = (selector & 2) != 0;
  const uint32_t build = (selector >> 2) & 3;
  std::vector<uint8_t> file;
  if (build == 0) {
    file.assign(in.rest(), in.rest() + in.restSize());
  } else {
    const uint32_t width = in.take(1);
    file = build == 1 ? bmpFile(width, in.rest(), in.restSize())
                      : pbmFile(width, in.rest(), in.restSize());
  }

  const auto fileSize = static_cast<uint32_t>(file.size());
  const auto info = drel::recognizeImage(file.data(), fileSize);
  if (!info) return 0;
  if (drel::planeSizeOf(*info, fileSize) > MaxPlane) return 0;

  const drel::Result packed = drel::compress(file, {inverted, codec});
  const std::optional<drel::test::ImageRowsRead> rows = drel::test::readImageRows(file);
  if (!rows) std::abort();  // the independent reader reads whatever drel recognises
  const std::vector<uint8_t> expected = drel::test::zeroBitsPastWidth(file, *rows);
  // A P4 image followed by another one is a document, or refused as one (a page of 0 width or
  // height, another netpbm kind, bytes between pages); the document fuzzer checks those.
  const uint64_t afterImage =
      info->format == drel::FormatPbm
          ? info->headerSize + (uint64_t{info->width} + 7) / 8 * info->height
          : file.size();
  const bool pageFollows = afterImage + 2 < file.size() && file[afterImage] == 'P' &&
                           file[afterImage + 1] >= '1' && file[afterImage + 1] <= '7';
  const bool pageLater =
      afterImage < file.size() &&
      drel::findPbmHeader(std::span(file).subspan(static_cast<size_t>(afterImage))).has_value();
  if (pageFollows || pageLater) {
    if (packed.status == drel::Status::Ok) {
      const drel::Result restored = drel::decompress(packed.data);
      if (restored.status != drel::Status::Ok || restored.data.size() != file.size()) std::abort();
    }
    return 0;
  }
  if (packed.status == drel::Status::UnsupportedImage) {
    // Refused for loss: the conversion there and back must indeed differ from the file.
    if (packed.reason.find("would not come back") == std::string::npos) std::abort();
    drel::ByteBuffer scratch = file;
    const drel::ByteBuffer plane = drel::test::referenceImageToPlane(scratch, *info, inverted);
    const drel::ByteBuffer back = drel::test::referencePlaneToImage(
        plane, info->format, info->headerSize, info->width, inverted);
    if (back == expected) std::abort();
    return 0;
  }
  if (packed.status != drel::Status::Ok) std::abort();
  const drel::Result restored = drel::decompress(packed.data);
  if (restored.status != drel::Status::Ok || !restored.summary.checked) std::abort();
  if (restored.summary.codec != codec) std::abort();
  if (restored.data != expected) std::abort();
  return 0;
}
