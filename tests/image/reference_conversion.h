// Test oracles: the conversion steps written out bit by bit, with the row counter and a
// separate work buffer, as plainly as possible. The library's table-driven, in-place code
// must agree with them.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

namespace drel::test {

inline uint64_t referenceRowBytes(uint32_t width) { return (uint64_t{width} + 7) / 8; }

inline uint64_t referencePadding(uint32_t width) {
  const uint64_t k = referenceRowBytes(width) % 4;
  return k == 0 ? 0 : 4 - k;
}

// Each byte gives its bits from bit 7 down; after the i-th bit (i < 8), c + i == width ends the
// row and drops the byte's other bits; after all 8, c grows by 8.
inline std::vector<uint8_t> referenceUnpack(const std::vector<uint8_t>& stream, uint32_t width) {
  std::vector<uint8_t> plane;
  uint64_t c = 0;
  for (const uint8_t byte : stream) {
    bool rowEnded = false;
    for (uint32_t i = 1; i <= 8 && !rowEnded; ++i) {
      plane.push_back(static_cast<uint8_t>((byte >> (8 - i)) & 1));
      if (i < 8 && c + i == width) {
        c = 0;
        rowEnded = true;
      }
    }
    if (!rowEnded) c += 8;
  }
  return plane;
}

// The mirror; plane bytes are read through their lowest bit, the bits after a row's end in its
// last byte are `fillBit`, and bits past the plane's end (a plane that stops inside a byte)
// are 0.
inline std::vector<uint8_t> referencePack(const std::vector<uint8_t>& plane, uint32_t width,
                                          uint8_t fillBit = 0) {
  std::vector<uint8_t> stream;
  uint64_t c = 0;
  size_t pos = 0;
  while (pos < plane.size()) {
    uint32_t byte = 0;
    bool rowEnded = false;
    for (uint32_t i = 1; i <= 8 && !rowEnded; ++i, ++pos) {
      const uint32_t bit = pos < plane.size() ? plane[pos] & 1u : 0u;
      byte |= bit << (8 - i);
      if (i < 8 && c + i == width) {
        c = 0;
        rowEnded = true;
        // Only a row that the plane completes is filled; a plane stopping early gives 0s.
        if (fillBit && pos < plane.size()) byte |= (1u << (8 - i)) - 1;
      }
    }
    if (!rowEnded) c += 8;
    stream.push_back(static_cast<uint8_t>(byte));
  }
  return stream;
}

// Into a new buffer: header, each moved row's R bytes, the rest, then the moved rows' padding.
// A row moves while L + R + P < S. Templated so that it can also rearrange file positions.
template <class T>
std::vector<T> referenceGather(const std::vector<T>& file, uint32_t offBits, uint32_t width) {
  const uint64_t r = referenceRowBytes(width);
  const uint64_t p = referencePadding(width);
  const uint64_t size = file.size();
  if (p == 0 || offBits > size) return file;
  std::vector<T> work(file.begin(), file.begin() + offBits);
  std::vector<T> store;
  uint64_t l = offBits;
  while (l + r + p < size) {
    work.insert(work.end(), file.begin() + static_cast<long>(l),
                file.begin() + static_cast<long>(l + r));
    store.insert(store.end(), file.begin() + static_cast<long>(l + r),
                 file.begin() + static_cast<long>(l + r + p));
    l += r + p;
  }
  work.insert(work.end(), file.begin() + static_cast<long>(l), file.end());
  work.insert(work.end(), store.begin(), store.end());
  return work;
}

// The file a round trip gives back: in the stream that is unpacked (after the header, BMP
// padding gathered), the last byte of every complete group of R bytes loses its low
// 8 - W mod 8 bits, which come back as `droppedBit`.
inline std::vector<uint8_t> expectedRoundTrip(const std::vector<uint8_t>& file, bool bmp,
                                              uint32_t headerSize, uint32_t width,
                                              uint8_t droppedBit) {
  std::vector<uint8_t> expected = file;
  if (width % 8 == 0) return expected;
  std::vector<uint32_t> positions(file.size());
  std::iota(positions.begin(), positions.end(), 0u);
  if (bmp) positions = referenceGather(positions, headerSize, width);
  const uint64_t r = referenceRowBytes(width);
  const uint64_t streamBytes = file.size() - headerSize;
  const uint8_t mask = static_cast<uint8_t>((1u << (8 - width % 8)) - 1);
  for (uint64_t j = r - 1; j < streamBytes; j += r) {
    uint8_t& byte = expected[positions[headerSize + j]];
    byte = static_cast<uint8_t>(droppedBit ? byte | mask : byte & ~mask);
  }
  return expected;
}

}  // namespace drel::test
