// Arbitrary bytes as an image file through the whole program path in memory: compression with
// either codec, then decompression. The restored file must have the input's size and give the
// same pixels again, and it must equal the input byte for byte when no bits can be dropped (a
// width that is a multiple of 8).
//
// The first byte chooses: bit 0 the text codec, bit 1 -i, bits 2-3 how the file is made: the
// rest as it stands, or a BMP or PBM header (width from the next byte) put before the rest.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "drel/drel.h"
#include "fuzz_input.h"
#include "image/pixel_plane.h"
#include "support/image_builder.h"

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
  const bool text = (selector & 1) != 0;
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

  const drel::Result packed = drel::compress(file, {inverted, text});
  if (packed.status != drel::Status::Ok) std::abort();
  const drel::Result restored = drel::decompress(packed.data);
  if (restored.status != drel::Status::Ok) std::abort();
  const drel::ByteBuffer& back = restored.data;
  if (back.size() != file.size()) std::abort();
  if (info->width % 8 == 0 && back != file) std::abort();
  // Same pixels: the restored file converts to the same plane as the input.
  drel::ByteBuffer original = file;
  drel::ByteBuffer again = back;
  if (drel::imageToPlane(again, *info, inverted) != drel::imageToPlane(original, *info, inverted)) {
    std::abort();
  }
  return 0;
}
