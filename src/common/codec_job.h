// Codec job: what the driver hands either codec, and the sizes both codecs share.
#pragma once

#include <cstdint>
#include <vector>

namespace drel {

// One codec run. Compressing: `input` is the PixelPlane (`inputLength` = N bytes, the first
// `headerSize` of them image header bytes, then one byte 0/1 per pixel), `output` is unused
// and the codec appends the payload to a growing byte vector, setting `outputLength` to its
// size. Decompressing: `input` is the payload (`inputLength` bytes, any content), `output`
// is a plane buffer of at least `outputLength` = N bytes that the codec fills exactly.
struct CodecJob {
  const uint8_t* input = nullptr;
  uint8_t* output = nullptr;
  uint32_t inputLength = 0;
  uint32_t outputLength = 0;
  uint32_t headerSize = 0;
  uint32_t width = 0;
};

using ByteBuffer = std::vector<uint8_t>;

// First pixel position that gets the full context in both codecs: H + 3W + 5, computed without
// 32-bit wrap-around so that a huge width simply keeps every pixel in the start-up zone.
constexpr uint64_t fullContextStart(uint32_t headerSize, uint32_t width) {
  return uint64_t{headerSize} + 3 * uint64_t{width} + 5;
}

}  // namespace drel
