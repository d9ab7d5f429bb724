// Codec test harness: a plane with its shape, and a codec's two calls run on its packed form so
// that a write past the packed plane, a read past the payload, a byte left unwritten or a bit
// that is no pixel left set is caught.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "common/byte_buffer.h"
#include "common/plane_shape.h"
#include "support/packed_fixture.h"
#include "support/plane.h"

namespace drel::test {

template <class Codec>
ByteBuffer encodePlane(const ByteBuffer& bytes, const PlaneShape& shape) {
  // An exact-size copy, so that a read past the packed plane is an ASan fault.
  const ByteBuffer packed = packFixture(bytes, shape);
  return Codec::encode(shape, packed);
}

template <class Codec>
ByteBuffer encodePlane(const Plane& plane) {
  return encodePlane<Codec>(plane.bytes, plane.shape());
}

// Decodes into a packed plane with guard bytes after it, which must stay as they are, and
// returns it unpacked; the payload sits in a buffer of exactly its size, so that a read past its
// end is an ASan fault. The packed plane starts out as guard bytes: packing the decoded pixels
// again must give it exactly, so every byte is written and the bits that are no pixels are 0.
template <class Codec>
ByteBuffer decodePayload(const ByteBuffer& payload, const PlaneShape& shape) {
  constexpr uint8_t Guard = 0xA5;
  constexpr size_t GuardSize = 64;
  const ByteBuffer exact(payload);
  const size_t size = packedBytesOf(shape);
  ByteBuffer out(size + GuardSize, Guard);
  Codec::decode(shape, exact, std::span<uint8_t>(out).first(size));
  for (size_t k = size; k < out.size(); ++k) {
    if (out[k] != Guard) {
      ADD_FAILURE() << "guard byte " << k - size << " after the packed plane overwritten";
      break;
    }
  }
  out.resize(size);
  ByteBuffer plane = unpackFixture(out, shape);
  EXPECT_TRUE(packFixture(plane, shape) == out)
      << "a byte of the packed plane left unwritten or a bit that is no pixel set";
  return plane;
}

// Encodes and decodes `plane`; returns the payload.
template <class Codec>
ByteBuffer expectRoundTrip(const Plane& plane) {
  const ByteBuffer payload = encodePlane<Codec>(plane);
  EXPECT_TRUE(decodePayload<Codec>(payload, plane.shape()) == plane.bytes)
      << "plane of " << plane.size() << " bytes, width " << plane.width << ", header "
      << plane.headerSize << " differs after the round trip";
  return payload;
}

}  // namespace drel::test
