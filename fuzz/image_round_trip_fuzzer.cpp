// Arbitrary bytes as an image file through the whole program path in memory: recognition,
// conversion, either codec both ways, conversion back. The decoded plane must equal the coded
// one, the restored file must have the input's size and give the same pixels again, and it must
// equal the input byte for byte when no bits can be dropped (a width that is a multiple of 8).
//
// The first byte chooses: bit 0 the text codec, bit 1 -i, bits 2-3 how the file is made: the
// rest as it stands, or a BMP or PBM header (width from the next byte) put before the rest.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"
#include "fuzz_input.h"
#include "image/pixel_plane.h"

namespace {

constexpr uint64_t MaxPlane = 1u << 20;

void putLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (size_t k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

std::vector<uint8_t> bmpFile(uint32_t width, const uint8_t* data, size_t size) {
  const uint32_t stride = (width + 31) / 32 * 4;
  const uint32_t height = stride == 0 ? 0 : static_cast<uint32_t>(size / stride);
  std::vector<uint8_t> file(62, 0);
  file[0] = 'B';
  file[1] = 'M';
  putLe32(file, 10, 62);
  putLe32(file, 14, 40);
  putLe32(file, 18, width);
  putLe32(file, 22, height);
  file[26] = 1;
  file[28] = 1;
  file[58] = file[59] = file[60] = 0xFF;
  file.insert(file.end(), data, data + size);
  putLe32(file, 2, static_cast<uint32_t>(file.size()));
  return file;
}

std::vector<uint8_t> pbmFile(uint32_t width, const uint8_t* data, size_t size) {
  const uint32_t rowBytes = (width + 7) / 8;
  const uint32_t height = rowBytes == 0 ? 0 : static_cast<uint32_t>(size / rowBytes);
  const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  std::vector<uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), data, data + size);
  return file;
}

drel::ByteBuffer decodePlane(const drel::ByteBuffer& payload, uint32_t planeSize,
                             uint32_t headerSize, uint32_t width, bool text) {
  drel::ByteBuffer plane(planeSize);
  drel::CodecJob job;
  job.input = payload.data();
  job.inputLength = static_cast<uint32_t>(payload.size());
  job.output = plane.data();
  job.outputLength = planeSize;
  job.headerSize = headerSize;
  job.width = width;
  if (text) {
    drel::TextCodec::decompress(job);
  } else {
    drel::DefaultCodec::decompress(job);
  }
  return plane;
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
  const uint64_t planeSize = drel::planeSizeOf(*info, fileSize);
  if (planeSize > MaxPlane) return 0;
  drel::ByteBuffer scratch = file;
  const drel::ByteBuffer plane = drel::imageToPlane(scratch, *info, inverted);
  if (plane.size() != planeSize) std::abort();

  drel::CodecJob job;
  job.input = plane.data();
  job.inputLength = static_cast<uint32_t>(planeSize);
  job.headerSize = info->headerSize;
  job.width = info->width;
  drel::ByteBuffer payload;
  if (text) {
    drel::TextCodec::compress(job, payload);
  } else {
    drel::DefaultCodec::compress(job, payload);
  }
  const drel::ByteBuffer decoded =
      decodePlane(payload, job.inputLength, info->headerSize, info->width, text);
  if (decoded != plane) std::abort();

  const drel::ByteBuffer back = drel::planeToImage(decoded.data(), job.inputLength, info->format,
                                                   info->headerSize, info->width, inverted);
  if (back.size() != file.size()) std::abort();
  if (info->width % 8 == 0 && back != file) std::abort();
  // Same pixels: the restored file converts to the same plane.
  drel::ByteBuffer again = back;
  if (drel::imageToPlane(again, *info, inverted) != plane) std::abort();
  return 0;
}
