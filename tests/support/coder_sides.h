// The two sides a shape-layer model codes through, for tests that drive a model of the mixing
// codec directly: the library's arithmetic coder, each bit model updated as the codec does.
#pragma once

#include <cstdint>

#include "codec_mixing/arithmetic_coder.h"
#include "codec_mixing/bit_model.h"

namespace drel::test {

struct Encoding {
  static constexpr bool Decodes = false;
  ArithmeticEncoder coder;
  uint32_t codeDecision(uint32_t bit, uint32_t probability) {
    coder.encode(bit, probability);
    return bit;
  }
  uint32_t codeBit(uint32_t bit, BitModel& model) {
    coder.encode(bit, model.probability());
    model.update(bit);
    return bit;
  }
  static constexpr bool exhausted() { return false; }
};

struct Decoding {
  static constexpr bool Decodes = true;
  ArithmeticDecoder coder;
  uint32_t codeDecision(uint32_t, uint32_t probability) { return coder.decode(probability); }
  uint32_t codeBit(uint32_t, BitModel& model) {
    const uint32_t bit = coder.decode(model.probability());
    model.update(bit);
    return bit;
  }
  bool exhausted() const { return coder.exhausted(); }
};

}  // namespace drel::test
