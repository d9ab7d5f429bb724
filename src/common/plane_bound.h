// Plane bound: how many plane bytes a payload can stand for, the guard against decompression
// bombs. Each codec derives its own rates from its model (its cheapest planes); the container
// check applies the rates of the codec that the API picked for the file.
#pragma once

#include <cstdint>

namespace drel {

// The most plane bytes of each kind that one payload byte can stand for in a codec. A header
// byte and a pixel cost the codec differently, so a plane is judged by what its mix of them
// costs at best: headerSize / headerBytes + pixels / pixels payload bytes. Both rates are
// positive.
struct PlaneBound {
  uint64_t headerBytes = 1;  // header bytes per payload byte
  uint64_t pixels = 1;       // pixels per payload byte, for the plane's width
};

// The largest planeSize that `payloadLength` payload bytes can code when the first `headerSize`
// plane bytes are header bytes; below headerSize when even the header alone costs more than the
// payload holds (every plane is then refused). Exact in 64 bits for any 32-bit sizes and rates
// below 2^24.
constexpr uint64_t maxPlaneBytes(const PlaneBound& bound, uint32_t headerSize,
                                 uint64_t payloadLength) {
  // In units of one header byte's share of a payload byte, the payload buys
  // payloadLength * headerBytes; the header spends headerSize of it, and each unit left buys
  // pixels / headerBytes pixels.
  const uint64_t budget = payloadLength * bound.headerBytes;
  if (headerSize > budget) return headerSize - 1;
  const uint64_t left = budget - headerSize;
  return headerSize + left / bound.headerBytes * bound.pixels +
         left % bound.headerBytes * bound.pixels / bound.headerBytes;
}

}  // namespace drel
