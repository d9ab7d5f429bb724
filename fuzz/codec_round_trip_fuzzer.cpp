// Both codecs on arbitrary planes: what one direction codes, the other gives back exactly, also
// when the payload is followed by a checksum trailer (four zero bytes, then any four), as a
// decoder that knows no trailer reads it.
#include <cstdlib>
#include <vector>

#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"
#include "fuzz_input.h"
#include "support/packed_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drel::fuzz::FuzzInput in(data, size);
  const uint32_t selector = in.take(1);
  const uint32_t width = in.take(1) % 80;
  const uint32_t headerBytes = in.take(1) % 32;
  const uint8_t* rest = in.rest();
  const size_t restSize = in.restSize();

  // Header bytes verbatim, then the remaining bytes' bits as pixels.
  std::vector<uint8_t> plane;
  size_t k = 0;
  for (; k < restSize && plane.size() < headerBytes; ++k) plane.push_back(rest[k]);
  for (; k < restSize; ++k) {
    for (int bit = 7; bit >= 0; --bit) plane.push_back(static_cast<uint8_t>(rest[k] >> bit & 1));
  }
  const auto planeSize = static_cast<uint32_t>(plane.size());
  const uint32_t headerSize = headerBytes < planeSize ? headerBytes : planeSize;

  const drel::PlaneShape shape{headerSize, width, planeSize};
  const bool text = selector & 1;
  const drel::ByteBuffer packed = drel::test::packFixture(plane, shape);
  const drel::ByteBuffer payload =
      text ? drel::TextCodec::encode(shape, packed) : drel::DefaultCodec::encode(shape, packed);

  std::vector<uint8_t> back(packed.size());
  if (text) {
    drel::TextCodec::decode(shape, payload, back);
  } else {
    drel::DefaultCodec::decode(shape, payload, back);
  }
  if (back != packed) std::abort();

  std::vector<uint8_t> withTrailer = payload;
  withTrailer.insert(withTrailer.end(), {0, 0, 0, 0});
  for (uint32_t t = 0; t < 4; ++t)
    withTrailer.push_back(static_cast<uint8_t>(selector * 37 + t * 91));
  std::vector<uint8_t> again(packed.size());
  if (text) {
    drel::TextCodec::decode(shape, withTrailer, again);
  } else {
    drel::DefaultCodec::decode(shape, withTrailer, again);
  }
  if (again != packed) std::abort();
  return 0;
}
