// Binary arithmetic coder of the mixing codec: decisions with 12-bit probabilities <-> bytes.
//
// The interval [low, high] lives in 32 bits. A decision splits it at low + range * p / 4096,
// the part for a 1 below the split. As soon as low and high agree in their top byte, that byte
// is final and leaves. The interval never carries: a straddle of a byte boundary only narrows
// it until the byte is decided, at a small loss when that happens (rarely).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "common/byte_buffer.h"

namespace drel {

// Where a decision coded with `probability` (the chance of a 1 in 4096ths, 0..4095) splits
// [low, high]: a 1 keeps [low, split], a 0 keeps [split + 1, high]. Exact in 32 bits.
[[gnu::always_inline]] inline uint32_t splitPoint(uint32_t low, uint32_t high,
                                                  uint32_t probability) {
  const uint32_t range = high - low;
  return low + (range >> 12) * probability + (((range & 0xFFF) * probability) >> 12);
}

// Writes the stream by appending to a growing ByteBuffer.
struct ArithmeticEncoder {
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  ByteBuffer* out = nullptr;

  void init(ByteBuffer& buffer) {
    *this = ArithmeticEncoder{};
    out = &buffer;
  }

  [[gnu::always_inline]] void encode(uint32_t bit, uint32_t probability) {
    assert(bit <= 1 && probability < 4096);
    const uint32_t split = splitPoint(low, high, probability);
    if (bit != 0) {
      high = split;
    } else {
      low = split + 1;
    }
    while (((low ^ high) & 0xFF000000) == 0) {
      out->push_back(static_cast<uint8_t>(high >> 24));
      low <<= 8;
      high = (high << 8) | 0xFF;
    }
  }

  // Ends the stream with one byte: the top byte of the smallest multiple of 2^24 in
  // [low, high], which exists because low and high differ in their top byte; the decoder
  // reads the missing bytes as 0 and so lands on exactly that value.
  void finish() { out->push_back(static_cast<uint8_t>((low + 0xFFFFFF) >> 24)); }
};

// Reads a stream back. Bytes past the end read as 0 and nothing outside [input, input + length)
// is read, so a damaged or cut payload only yields wrong decisions.
struct ArithmeticDecoder {
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  uint32_t value = 0;
  const uint8_t* cursor = nullptr;
  const uint8_t* end = nullptr;
  uint64_t bytesPastEnd = 0;

  // The decoder reads four bytes ahead and then one byte each time the encoder wrote one, and
  // finish() wrote one byte more: a stream of the encoder is decoded with exactly 3 bytes read
  // past its end. Once the decoder is well past that, it decodes nothing of the payload any more,
  // only the zeros behind it, which decide as many pixels as it is asked for: a hostile file
  // could make it decode a whole plane of the bound's size at the pixels' own cost instead of its
  // runs' (minutes for a file of a few kilobytes). The codec stops there; the decisions up to
  // that point are bounded by the bytes read, at most 22,724 per byte (see planeBound).
  static constexpr uint64_t MaxBytesPastEnd = 8;
  bool exhausted() const { return bytesPastEnd > MaxBytesPastEnd; }

  void init(const uint8_t* input, size_t length) {
    *this = ArithmeticDecoder{};
    cursor = input;
    end = input + length;
    for (int k = 0; k < 4; ++k) value = (value << 8) | nextByte();
  }

  [[gnu::always_inline]] uint32_t decode(uint32_t probability) {
    assert(probability < 4096);
    const uint32_t split = splitPoint(low, high, probability);
    uint32_t bit;
    if (value <= split) {
      bit = 1;
      high = split;
    } else {
      bit = 0;
      low = split + 1;
    }
    while (((low ^ high) & 0xFF000000) == 0) {
      low <<= 8;
      high = (high << 8) | 0xFF;
      value = (value << 8) | nextByte();
    }
    return bit;
  }

 private:
  uint32_t nextByte() {
    if (cursor < end) return *cursor++;
    ++bytesPastEnd;
    return 0;
  }
};

}  // namespace drel
