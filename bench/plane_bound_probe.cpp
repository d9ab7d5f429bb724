// Decompression-bomb bounds: the plane bytes per payload byte of the cheapest planes each codec
// codes, the figures that every codec's bound is derived from. Uniform planes of pixels 0 and 1
// at narrow, page and unbounded widths, and planes of header bytes 0x00 and 0xFF.
//
//     drel_plane_bound_probe [log2 of the plane size, default 24]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec_default/default_codec.h"
#include "codec_mixing/mixing_codec.h"
#include "codec_text/text_codec.h"
#include "common/packed_plane.h"

namespace {

using drel::ByteBuffer;
using drel::PlaneShape;

// A plane of `size` bytes, the first `headerSize` of them `headerByte`, the pixels `pixel`.
ByteBuffer packedUniform(const PlaneShape& shape, uint8_t headerByte, uint8_t pixel) {
  ByteBuffer plane(shape.planeSize, pixel);
  for (uint32_t k = 0; k < shape.headerSize; ++k) plane[k] = headerByte;
  ByteBuffer packed(drel::packedSizeOf(shape));
  drel::packPlane(shape, plane.data(), packed);
  return packed;
}

template <class Codec>
double ratio(const PlaneShape& shape, uint8_t headerByte, uint8_t pixel) {
  const ByteBuffer payload = Codec::encode(shape, packedUniform(shape, headerByte, pixel));
  return static_cast<double>(shape.planeSize) / static_cast<double>(payload.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int log2Size = argc > 1 ? std::atoi(argv[1]) : 24;
  const auto size = static_cast<uint32_t>(uint64_t{1} << log2Size);
  std::printf("plane bytes per payload byte, planes of 2^%d bytes\n", log2Size);
  std::printf("%-28s %12s %12s %12s\n", "plane", "default", "text", "mixing");
  const auto row = [](const std::string& name, const PlaneShape& shape, uint8_t header,
                      uint8_t pixel) {
    std::printf("%-28s %12.1f %12.1f %12.1f\n", name.c_str(),
                ratio<drel::DefaultCodec>(shape, header, pixel),
                ratio<drel::TextCodec>(shape, header, pixel),
                ratio<drel::MixingCodec>(shape, header, pixel));
    std::fflush(stdout);
  };
  for (const uint8_t header : {uint8_t{0}, uint8_t{0xFF}}) {
    row("header bytes " + std::to_string(header), {size, 0, size}, header, 0);
  }
  for (const uint32_t width : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 12u, 16u, 17u, 32u, 64u, 1024u, 1025u,
                               1728u, 4096u, 65536u, 0xFFFFFFFFu}) {
    for (const uint8_t pixel : {uint8_t{0}, uint8_t{1}}) {
      row("width " + std::to_string(width) + ", pixels " + std::to_string(pixel), {0, width, size},
          0, pixel);
    }
  }
  return 0;
}
