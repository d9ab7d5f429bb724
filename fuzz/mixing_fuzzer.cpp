// The mixing codec on arbitrary input. Selector bit 0 clear: the rest is a payload, decoded as
// each generation into a packed plane of the given shape, every byte of which must be written (the
// bits that are no pixels 0) without a read past the payload or a write past the packed plane,
// and which must be the plane that the plain decoder written from the payload format gives. Set:
// the rest is a plane (header bytes verbatim, then the bits as pixels), which must come back
// exactly from each generation's payload, through the codec and through the plain decoder.
#include <cstdlib>
#include <vector>

#include "codec_mixing/mixing_codec.h"
#include "fuzz_input.h"
#include "support/packed_fixture.h"
#include "support/plain_mixing_decoder.h"

namespace {

template <class Codec>
void decodeArbitrary(const drel::PlaneShape& shape, const std::vector<uint8_t>& payload,
                     int generation) {
  constexpr size_t Guard = 64;
  const size_t packedSize = drel::test::packedBytesOf(shape);
  std::vector<uint8_t> guarded(packedSize + Guard, 0xA5);
  const std::span<uint8_t> packed = std::span<uint8_t>(guarded).first(packedSize);
  Codec::decode(shape, payload, packed);
  // Every byte written, the bits that are no pixels 0.
  const drel::ByteBuffer written(packed.begin(), packed.end());
  if (drel::test::packFixture(drel::test::unpackFixture(written, shape), shape) != written) {
    std::abort();
  }
  for (size_t g = packedSize; g < guarded.size(); ++g) {
    if (guarded[g] != 0xA5) std::abort();
  }
  if (drel::test::unpackFixture(written, shape) !=
      drel::test::plainMixingDecode(shape, payload, generation)) {
    std::abort();
  }
}

void decodeArbitrary(drel::fuzz::FuzzInput& in) {
  const uint32_t width = in.take(1) % 80;
  const uint32_t planeSize = in.take(2) % 20000;
  const uint32_t headerSize = planeSize == 0 ? 0 : in.take(1) % (planeSize + 1);
  // An exact-size copy so any read past the payload is caught by ASan.
  const std::vector<uint8_t> payload(in.rest(), in.rest() + in.restSize());
  const drel::PlaneShape shape{headerSize, width, planeSize};
  decodeArbitrary<drel::MixingCodec>(shape, payload, 1);
  decodeArbitrary<drel::ShapeMixingCodec>(shape, payload, 2);
  decodeArbitrary<drel::PredictedShapeMixingCodec>(shape, payload, 3);
}

// Every generation: the plane comes back exactly, from a payload within the bound.
template <class Codec>
void roundTripWith(const drel::PlaneShape& shape, const drel::ByteBuffer& packed, int generation) {
  const drel::ByteBuffer payload = Codec::encode(shape, packed);
  if (drel::maxPlaneBytes(Codec::planeBound(shape.width), shape.headerSize, payload.size()) <
      shape.planeSize) {
    std::abort();
  }
  std::vector<uint8_t> back(packed.size());
  Codec::decode(shape, payload, back);
  if (back != packed) std::abort();
  if (drel::test::plainMixingDecode(shape, payload, generation) !=
      drel::test::unpackFixture(packed, shape)) {
    std::abort();
  }
}

void roundTrip(drel::fuzz::FuzzInput& in) {
  const uint32_t width = in.take(1) % 80;
  const uint32_t headerBytes = in.take(1) % 32;
  const uint8_t* rest = in.rest();
  const size_t restSize = in.restSize();
  std::vector<uint8_t> plane;
  size_t k = 0;
  for (; k < restSize && plane.size() < headerBytes; ++k) plane.push_back(rest[k]);
  for (; k < restSize; ++k) {
    for (int bit = 7; bit >= 0; --bit) plane.push_back(static_cast<uint8_t>(rest[k] >> bit & 1));
  }
  const auto planeSize = static_cast<uint32_t>(plane.size());
  const drel::PlaneShape shape{headerBytes < planeSize ? headerBytes : planeSize, width, planeSize};
  const drel::ByteBuffer packed = drel::test::packFixture(plane, shape);
  roundTripWith<drel::MixingCodec>(shape, packed, 1);
  roundTripWith<drel::ShapeMixingCodec>(shape, packed, 2);
  roundTripWith<drel::PredictedShapeMixingCodec>(shape, packed, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drel::fuzz::FuzzInput in(data, size);
  if ((in.take(1) & 1) != 0) {
    roundTrip(in);
  } else {
    decodeArbitrary(in);
  }
  return 0;
}
