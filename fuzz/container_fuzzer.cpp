// A whole compressed file through the decompression path in memory: header, soundness check,
// the decoder its flags choose, and the conversion back to an image file.
#include <vector>

#include "app/container_header.h"
#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"
#include "image/pixel_plane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < drel::ContainerHeaderSize) return 0;
  const drel::ContainerHeader header = drel::loadContainerHeader(data);
  const size_t payloadLength = size - drel::ContainerHeaderSize;
  if (!drel::hasContainerMagic(header) || !drel::isSound(header, payloadLength)) return 0;
  if (header.planeSize > (1u << 18)) return 0;  // sound, but too slow to decode here

  const std::vector<uint8_t> payload(data + drel::ContainerHeaderSize, data + size);
  std::vector<uint8_t> plane(header.planeSize);
  drel::CodecJob job;
  job.input = payload.data();
  job.inputLength = static_cast<uint32_t>(payload.size());
  job.output = plane.data();
  job.outputLength = header.planeSize;
  job.headerSize = header.headerSize;
  job.width = header.width;
  if (header.flags & drel::FlagTextCodec) {
    drel::TextCodec::decompress(job);
  } else {
    drel::DefaultCodec::decompress(job);
  }
  (void)drel::planeToImage(plane.data(), header.planeSize, header.format, header.headerSize,
                           header.width, (header.flags & drel::FlagInverted) != 0);
  return 0;
}
