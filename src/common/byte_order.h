// Byte order: little-endian fields of on-disk records, independent of the host's byte order,
// and the host-order word loads of the plane scans.
#pragma once

#include <cstdint>
#include <cstring>

namespace drel {

constexpr uint32_t loadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Eight bytes from any address as one word in the host's byte order.
inline uint64_t loadUnaligned64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

}  // namespace drel
