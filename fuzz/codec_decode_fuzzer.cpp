// Both payload decoders on arbitrary payloads: they must fill exactly the packed plane they are
// given, as the plain decoders of the tests fill the plane (the bits that are no pixels 0), read
// only the payload and leave the guard bytes after the packed plane alone.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"
#include "fuzz_input.h"
#include "support/packed_fixture.h"
#include "support/plain_default_codec.h"
#include "support/plain_text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drel::fuzz::FuzzInput in(data, size);
  const uint32_t selector = in.take(1);
  const uint32_t width = in.take(1) % 80;
  const uint32_t planeSize = in.take(2) % 20000;
  const uint32_t headerSize = planeSize == 0 ? 0 : in.take(1) % (planeSize + 1);
  // An exact-size copy so any read past the payload is caught by ASan.
  const std::vector<uint8_t> payload(in.rest(), in.rest() + in.restSize());

  constexpr size_t Guard = 64;
  const drel::PlaneShape shape{headerSize, width, planeSize};
  const size_t packedSize = drel::test::packedBytesOf(shape);
  std::vector<uint8_t> guarded(packedSize + Guard, 0xA5);
  const std::span<uint8_t> packed = std::span<uint8_t>(guarded).first(packedSize);
  if (selector & 1) {
    drel::TextCodec::decode(shape, payload, packed);
  } else {
    drel::DefaultCodec::decode(shape, payload, packed);
  }
  // The plane the plain decoder gives, which forms every context afresh.
  const drel::ByteBuffer plain = (selector & 1) ? drel::test::plainTextDecode(payload, shape)
                                                : drel::test::plainDefaultDecode(payload, shape);
  if (drel::test::packFixture(plain, shape) != drel::ByteBuffer(packed.begin(), packed.end())) {
    std::abort();
  }
  for (size_t g = packedSize; g < guarded.size(); ++g) {
    if (guarded[g] != 0xA5) std::abort();
  }
  return 0;
}
