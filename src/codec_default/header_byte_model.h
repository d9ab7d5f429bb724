// Header byte model: the image header bytes at the front of a plane, coded before any pixel.
//
// A byte is a zero flag, then the position L of its leading 1 (three decisions down a binary
// tree), then its L bits below the leading 1. Fifteen decision nodes; node n codes with state
// byte n of page 0 of the context page table and with row n of the probability map. Those are
// also the state bytes and rows of the first pixel contexts: the pixels start with whatever the
// header left there.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "codec_default/bit_coder.h"
#include "codec_default/probability_map.h"

namespace drel {

inline constexpr uint32_t HeaderNodeCount = 15;
using HeaderNodes = std::span<uint8_t, HeaderNodeCount>;

// Node numbers: 14 the zero flag; 0 bit 2 of L; 1-2 bit 1 of L (by bit 2); 3-6 bit 0 of L (by
// bits 2-1); 7 + k bit k of the byte below its leading 1.
inline constexpr uint32_t ZeroFlagNode = 14;
inline constexpr uint32_t LengthNode = 0;
inline constexpr uint32_t LowBitsNode = 7;

// floor(log2(v)) for v = 1..15 (entry 0 is never used); a byte's L takes one look-up per nibble.
inline constexpr std::array<uint8_t, 16> FloorLog2Table = {0, 0, 1, 1, 2, 2, 2, 2,
                                                           3, 3, 3, 3, 3, 3, 3, 3};

// One walk down the tree for both directions. `code(node, bit)` codes one decision at `node`
// and returns it: the encoder codes `bit`, the bit of `byte` the decision stands for, and
// returns it; the decoder ignores `bit` (its `byte` is 0) and returns the decoded decision.
// Each next node follows from the decisions returned, so both directions take the same path.
template <class CodeDecision>
inline uint8_t walkHeaderByte(uint8_t byte, CodeDecision code) {
  if (code(ZeroFlagNode, byte == 0 ? 1u : 0u) != 0) return 0;
  const uint32_t length = byte < 16 ? FloorLog2Table[byte] : FloorLog2Table[byte >> 4] + 4u;
  const uint32_t high = code(LengthNode, length >> 2);
  const uint32_t middle = code(1 + high, (length >> 1) & 1);
  const uint32_t coded = 4 * high + 2 * middle + code(3 + 2 * high + middle, length & 1);
  uint32_t value = 1;
  for (uint32_t k = coded; k-- > 0;) {
    value = 2 * value + code(LowBitsNode + k, (uint32_t{byte} >> k) & 1);
  }
  return static_cast<uint8_t>(value);
}

inline void encodeHeaderByte(BitEncoder& coder, ProbabilityMap& map, HeaderNodes nodes,
                             uint8_t byte) {
  walkHeaderByte(byte, [&](uint32_t node, uint32_t bit) {
    encodeDecision(coder, map, nodes[node], node, bit);
    return bit;
  });
}

inline uint8_t decodeHeaderByte(BitDecoder& coder, ProbabilityMap& map, HeaderNodes nodes) {
  return walkHeaderByte(
      0, [&](uint32_t node, uint32_t) { return decodeDecision(coder, map, nodes[node], node); });
}

}  // namespace drel
