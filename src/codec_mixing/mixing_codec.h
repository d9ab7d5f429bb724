// Mixing codec: each pixel predicted by several context models over 2-D templates, mixed in the
// logistic domain and refined, coded with a binary arithmetic coder; white (or black) areas go
// in one step each as run lengths. Slower than the other codecs, and much smaller on text.
// The payload format is described in docs/MIXING_FORMAT.md.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/byte_buffer.h"
#include "common/plane_codec.h"
#include "common/plane_shape.h"

namespace drel {

struct MixingModels;

// The planes of one chain (the pages of a document, in order), each with its own payload: every
// model, mixer and map goes on from what it learned on the planes before, only the look-backs
// into the previous plane (match positions, glyph offsets) start afresh. The first plane of a
// chain is coded exactly as MixingCodec codes a plane alone; the planes must be decoded in the
// order they were encoded, by a chain of their own.
class MixingChain {
 public:
  MixingChain();
  ~MixingChain();
  MixingChain(MixingChain&&) noexcept;
  MixingChain& operator=(MixingChain&&) noexcept;

  ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
  void decode(const PlaneShape& shape, std::span<const uint8_t> payload, std::span<uint8_t> packed);

 private:
  MixingModels& modelsForNextPlane();
  std::unique_ptr<MixingModels> models_;  // made on the first plane
};

// A PlaneCodec (common/plane_codec.h).
struct MixingCodec {
  static ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
  static void decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                     std::span<uint8_t> packed);

  // The largest plane a payload of `payloadLength` bytes can stand for; a larger claim is a
  // decompression bomb, to be refused before the plane is allocated.
  static constexpr uint64_t maxPlaneBytes(uint64_t payloadLength) {
    return payloadLength * MaxPlaneBytesPerPayloadByte;
  }

  // Every plane byte costs a coded decision, except inside runs:
  // - a pixel decision has a probability within 1..4095 4096ths, so it costs at least
  //   log2(4096 / 4095) = 0.000352 bits: at most 22,713 pixels per payload byte;
  // - a header byte is 8 decisions of at least log2(256 / 255) = 0.00565 bits: at most 177;
  // - a run stands for at most 1024 pixels (with the pixel that ends it) and costs at least one
  //   decision of log2(256 / 255) bits: at most 1024 * 8 / 0.00565 = 1,451,000 pixels per byte.
  // Measured, the cheapest planes are uniform ones wide enough for whole runs: 2^27 pixels of 0
  // at widths 1024 and 65536 give 95 payload bytes (1,412,818 plane bytes per byte), of 1 at
  // width 65536 111 (1,209,169); at width 4960 99 and 134; at width 1728 113 and 210; at widths
  // 1 to 3 a plane of 2^20 bytes gives 47 (0) or 93 (1) bytes (22,310); 2^22 header bytes of 0
  // give 23,697 (177.0). The limit keeps a margin of 2.1x over the largest measured ratio and
  // 2.07x over the theoretical one, so no encoder output is refused, while a 4 GiB plane needs
  // at least 1432 payload bytes.
  static constexpr uint64_t MaxPlaneBytesPerPayloadByte = 3000000;
};
static_assert(PlaneCodec<MixingCodec>);

}  // namespace drel
