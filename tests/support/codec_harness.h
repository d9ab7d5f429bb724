// Codec test harness: a plane with its shape, and a codec's two calls run so that a write past
// the plane or a read past the payload is caught.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "common/byte_buffer.h"
#include "common/plane_shape.h"
#include "support/plane.h"

namespace drel::test {

template <class Codec>
ByteBuffer encodePlane(const Plane& plane) {
  return Codec::encode(plane.shape(), plane.bytes.data());
}

// Decodes into a buffer with guard bytes after the plane, which must stay as they are; the
// payload sits in a buffer of exactly its size, so that a read past its end is an ASan fault.
template <class Codec>
ByteBuffer decodePayload(const ByteBuffer& payload, const PlaneShape& shape) {
  constexpr uint8_t Guard = 0xA5;
  constexpr size_t GuardSize = 64;
  const ByteBuffer exact(payload);
  ByteBuffer out(size_t{shape.planeSize} + GuardSize, Guard);
  Codec::decode(shape, exact, out.data());
  for (size_t k = shape.planeSize; k < out.size(); ++k) {
    if (out[k] != Guard) {
      ADD_FAILURE() << "guard byte " << k - shape.planeSize << " after the plane overwritten";
      break;
    }
  }
  out.resize(shape.planeSize);
  return out;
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
