// The text codec written the plain way, for tests and fuzzing to compare the codec with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec_text/range_coder.h"
#include "codec_text/symbol_frequency_table.h"
#include "common/byte_buffer.h"
#include "common/plane_shape.h"
#include "support/plane.h"
#include "support/text_context_reference.h"

namespace drel::test {

// The pixel counts written plainly: two arrays and the update rule, no packing.
struct ReferenceCounts {
  std::vector<uint32_t> count0 = std::vector<uint32_t>(1u << 16, 8);
  std::vector<uint32_t> count1 = std::vector<uint32_t>(1u << 16, 8);

  void update(uint32_t c, uint32_t bit) {
    (bit != 0 ? count1[c] : count0[c]) += 64;
    if (count0[c] + count1[c] >= 6000) {
      count0[c] = (count0[c] + 1) / 2;
      count1[c] = (count1[c] + 1) / 2;
    }
  }
};

// The same model written per pixel: context from the neighbour list, no windows, no zone split,
// and the coder's plain dividing steps.
inline ByteBuffer plainTextEncode(const Plane& p) {
  ByteBuffer out;
  RangeEncoder encoder;
  encoder.start(out);
  SymbolFrequencyTable symbols;
  for (uint32_t k = 0; k < p.headerSize; ++k) symbols.encodeByte(encoder, p.bytes[k]);
  ReferenceCounts counts;
  for (uint32_t i = p.headerSize; i < p.size(); ++i) {
    const uint32_t c = referenceContext(p.bytes.data(), i, p.headerSize, p.width);
    const uint32_t zeros = counts.count0[c];
    const uint32_t ones = counts.count1[c];
    if (p.bytes[i] == 0) {
      encoder.encode(0, zeros, zeros + ones);
    } else {
      encoder.encode(zeros, ones, zeros + ones);
    }
    counts.update(c, p.bytes[i]);
  }
  encoder.flush();
  return out;
}

// The per-pixel model decoding with the coder's two divisions (scale, then update): what any
// payload, damaged ones included, decodes to.
inline ByteBuffer plainTextDecode(const ByteBuffer& payload, const PlaneShape& shape) {
  const uint32_t planeSize = shape.planeSize;
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  const uint32_t width = shape.width;
  ByteBuffer x(planeSize);
  RangeDecoder decoder;
  decoder.start(payload.data(), static_cast<uint32_t>(payload.size()));
  SymbolFrequencyTable symbols;
  for (uint32_t k = 0; k < headerSize; ++k) x[k] = symbols.decodeByte(decoder);
  ReferenceCounts counts;
  for (uint32_t i = headerSize; i < planeSize; ++i) {
    const uint32_t c = referenceContext(x.data(), i, headerSize, width);
    const uint32_t zeros = counts.count0[c];
    const uint32_t ones = counts.count1[c];
    const uint32_t bit = decoder.scale(zeros + ones) >= zeros ? 1 : 0;
    decoder.update(bit != 0 ? zeros : 0, bit != 0 ? ones : zeros);
    x[i] = static_cast<uint8_t>(bit);
    counts.update(c, bit);
  }
  return x;
}

}  // namespace drel::test
