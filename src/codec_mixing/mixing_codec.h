// Mixing codec: each pixel predicted by several context models over 2-D templates, mixed in the
// logistic domain and refined, coded with a binary arithmetic coder; white (or black) areas go
// in one step each as run lengths. Slower than the other codecs, and much smaller on text.
// The payload format is described in docs/MIXING_FORMAT.md.
#pragma once

#include <cstdint>
#include <span>

#include "common/codec_job.h"
#include "common/plane_shape.h"

namespace drel {

struct MixingCodec {
  // Codes the plane (shape.planeSize bytes: shape.headerSize header bytes, then pixels 0/1)
  // and returns the payload.
  static ByteBuffer encode(const PlaneShape& shape, const uint8_t* plane);
  // Fills exactly shape.planeSize bytes at `plane` from the payload. Never fails: bytes past the
  // payload's end read as 0, and a damaged payload gives some plane of the right size.
  static void decode(const PlaneShape& shape, std::span<const uint8_t> payload, uint8_t* plane);

  // The largest plane a payload of `payloadLength` bytes can stand for; a larger claim is a
  // decompression bomb. See the derivation in mixing_codec.cpp.
  static constexpr uint64_t maxPlaneBytes(uint64_t payloadLength) {
    return payloadLength * MaxPlaneBytesPerPayloadByte;
  }
  static constexpr uint64_t MaxPlaneBytesPerPayloadByte = 1u << 30;  // measured below
};

}  // namespace drel
