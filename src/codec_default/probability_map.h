// Probability map: adaptive 16-bit probabilities looked up by bit-history state, and the one
// coding step (predict, code, adapt) every decision of the default codec goes through.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

#include "codec_default/bit_coder.h"
#include "codec_default/state_table.h"

namespace drel {

// 16 rows of 256 entries, one per state: the chance (in 65536ths) that the next decision coded
// with that row and state is 1. The header model and the pixel columns 0-14 choose the row; row
// 15 is row 14 again, so that the pixel loop may pass a column before its cap. Two decisions
// with the same row and state value share one entry.
struct ProbabilityMap {
  static constexpr uint32_t RowCount = 16;
  static constexpr uint32_t RowSize = 256;

  // Where each row starts in `entries`.
  static constexpr std::array<uint32_t, RowCount> RowStarts = [] {
    std::array<uint32_t, RowCount> starts{};
    for (uint32_t row = 0; row < RowCount; ++row) starts[row] = std::min(row, RowCount - 2) << 8;
    return starts;
  }();

  std::array<uint16_t, RowCount * RowSize> entries;

  // Seeds every row alike from the state's counts: (ones + 1) / (zeros + ones + 2), in 65536ths.
  void initialize() {
    for (uint32_t s = 0; s < RowSize; ++s) {
      const uint32_t zeros = StateTable[s].zeroCount;
      const uint32_t ones = StateTable[s].oneCount;
      const auto p = static_cast<uint16_t>((ones * 65536 + 65536) / (zeros + ones + 2));
      for (uint32_t row = 0; row < RowCount; ++row) entries[row * RowSize + s] = p;
    }
  }

  uint16_t& entry(uint32_t row, uint8_t state) {
    assert(row < RowCount);
    return entries[RowStarts[row] | state];
  }
};

// The coder's 8-bit probability for p: round to 256ths, then keep it within 1..255 so that both
// halves of the coder's interval stay non-empty.
// In arithmetic: the compiler would turn a clamp into branches on the probability.
inline constexpr uint32_t quantize(uint32_t p) {
  const uint32_t rounded = (p + 128) >> 8;  // 0..256 for p < 65536
  return rounded + static_cast<uint32_t>(rounded == 0) - (rounded >> 8);
}

// Moves p 1/256 of the way towards the decision. The unclamped rounding (up to 256) keeps the
// result within 0..65535: repeated 0s settle at 127, repeated 1s at 65408.
inline constexpr uint16_t adaptProbability(uint32_t p, uint32_t bit) {
  return static_cast<uint16_t>(p + 256 * bit - ((p + 128) >> 8));
}

// One decision in the context whose state byte is `state` (caller's storage, updated here),
// predicted by `row` of the map. `codeBit` (probability 1..255) -> bit codes the decision in
// the caller's direction; predicting and adapting are the same both ways.
template <class CodeBit>
[[gnu::always_inline]] inline uint32_t codeDecision(ProbabilityMap& map, uint8_t& state,
                                                    uint32_t row, CodeBit codeBit) {
  uint16_t& entry = map.entry(row, state);
  const uint32_t p = entry;
  const uint32_t bit = codeBit(quantize(p));
  entry = adaptProbability(p, bit);
  state = nextState(state, bit);
  return bit;
}

[[gnu::always_inline]] inline void encodeDecision(BitEncoder& coder, ProbabilityMap& map,
                                                  uint8_t& state, uint32_t row, uint32_t bit) {
  codeDecision(map, state, row, [&](uint32_t probability) {
    coder.encodeBit(probability, bit);
    return bit;
  });
}

[[gnu::always_inline]] inline uint32_t decodeDecision(BitDecoder& coder, ProbabilityMap& map,
                                                      uint8_t& state, uint32_t row) {
  return codeDecision(map, state, row,
                      [&](uint32_t probability) { return coder.decodeBit(probability); });
}

}  // namespace drel
