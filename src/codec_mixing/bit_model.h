// Plain adaptive bits of the mixing codec, for the decisions that are no pixels: the header
// bytes' tree of bits (here) and the run lengths (run_length_model.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace drel {

// A single adaptive probability (65536ths).
struct BitModel {
  static constexpr uint32_t Rate = 4;
  uint16_t p = 0x8000;

  // The coder's probability: 4096ths, kept within 16..4080 so that every decision costs at
  // least log2(256 / 255) bits (a run may stand for many pixels; see MixingCodec::planeBound).
  constexpr uint32_t probability() const { return std::clamp<uint32_t>(p >> 4, 16, 4080); }
  constexpr void update(uint32_t bit) {
    const int32_t target = bit != 0 ? 0xFFFF : 0;
    p = static_cast<uint16_t>(p + ((target - p) >> Rate));
  }
};

// Header bytes: a binary tree over a byte's 8 bits, MSB first, one bit model per node (node 1
// the root, node n's children 2n and 2n + 1), shared by all the header bytes of a plane.
struct HeaderByteTree {
  std::array<BitModel, 256> nodes{};

  // Codes one byte (the encoder's is `byte`) with `side.codeBit(bit, model)`; returns it.
  template <class Side>
  uint8_t code(Side& side, uint32_t byte) {
    uint32_t node = 1;
    for (int b = 7; b >= 0; --b) {
      const uint32_t bit = side.codeBit((byte >> b) & 1, nodes[node]);
      node = node << 1 | bit;
    }
    return static_cast<uint8_t>(node & 0xFF);
  }
};

}  // namespace drel
