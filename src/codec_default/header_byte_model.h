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

inline void encodeHeaderByte(BitEncoder& coder, ProbabilityMap& map, HeaderNodes nodes,
                             uint8_t byte) {
  encodeDecision(coder, map, nodes[ZeroFlagNode], ZeroFlagNode, byte == 0 ? 1 : 0);
  if (byte == 0) return;
  const uint32_t length = byte < 16 ? FloorLog2Table[byte] : FloorLog2Table[byte >> 4] + 4u;
  const uint32_t high = length >> 2;
  const uint32_t middle = (length >> 1) & 1;
  encodeDecision(coder, map, nodes[LengthNode], LengthNode, high);
  encodeDecision(coder, map, nodes[1 + high], 1 + high, middle);
  encodeDecision(coder, map, nodes[3 + (length >> 1)], 3 + (length >> 1), length & 1);
  for (uint32_t k = length; k-- > 0;) {
    encodeDecision(coder, map, nodes[LowBitsNode + k], LowBitsNode + k, (uint32_t{byte} >> k) & 1);
  }
}

inline uint8_t decodeHeaderByte(BitDecoder& coder, ProbabilityMap& map, HeaderNodes nodes) {
  if (decodeDecision(coder, map, nodes[ZeroFlagNode], ZeroFlagNode) != 0) return 0;
  const uint32_t high = decodeDecision(coder, map, nodes[LengthNode], LengthNode);
  const uint32_t middle = decodeDecision(coder, map, nodes[1 + high], 1 + high);
  const uint32_t lengthNode = 3 + 2 * high + middle;
  const uint32_t length =
      4 * high + 2 * middle + decodeDecision(coder, map, nodes[lengthNode], lengthNode);
  uint32_t value = 1;
  for (uint32_t k = length; k-- > 0;) {
    value = 2 * value + decodeDecision(coder, map, nodes[LowBitsNode + k], LowBitsNode + k);
  }
  return static_cast<uint8_t>(value);
}

}  // namespace drel
