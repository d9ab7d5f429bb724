// Binary arithmetic coder of the default codec: decisions with 8-bit probabilities <-> bytes.
//
// The interval lives in a 16-bit window: `low` is its bottom (bit 16 holds a carry not yet
// passed on), `range` its width, 256..65280 between decisions. When `range` drops below 256 the
// window's top byte leaves. A byte that left is held in `cache`, with a count of 0xFF bytes
// behind it, until it is known that no carry can reach it any more.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "common/byte_buffer.h"

namespace drel {

// Range right after start-up and after finish(); also the decoder's initial range.
inline constexpr uint32_t BitCoderFullRange = 0xFF00;

// A decision 0 at the lowest probability (1 in 256) takes range >> 8 off the range: the range's
// band, 1..255, which stays the same for several steps in the low bands (about 256 / band of
// them). From this band down, a band's steps are counted with one division instead of taken
// one by one: below it a band lasts long enough to pay for the division.
inline constexpr uint32_t LikelyZeroBandJumpBelow = 42;

// n div band for n < 65536 and band 1..255, as the high half of n * ceil(2^32 / band): exact,
// since n times the reciprocal's excess (below band) stays below 2^32.
inline constexpr std::array<uint64_t, 256> BandReciprocals = [] {
  std::array<uint64_t, 256> table{};
  for (uint64_t band = 1; band < 256; ++band) table[band] = ((uint64_t{1} << 32) + band - 1) / band;
  return table;
}();

inline constexpr uint32_t divideByBand(uint32_t n, uint32_t band) {
  return static_cast<uint32_t>(n * BandReciprocals[band] >> 32);
}

// The steps that keep a range of 256 or more in its band, the last one leaving it.
inline constexpr uint32_t likelyZeroStepsInBand(uint32_t range) {
  return divideByBand(range & 0xFF, range >> 8) + 1;
}

// Writes the coded stream by appending to a growing ByteBuffer, so that even a plane that
// defeats the model (up to about 8 bits per pixel) always fits.
struct BitEncoder {
  uint32_t low = 0;
  uint32_t range = BitCoderFullRange;
  uint32_t pendingCount = 0;  // 0xFF bytes held back behind `cache`
  int32_t cache = -1;         // last byte out of the window, not yet written; -1: none yet
  ByteBuffer* out = nullptr;
  size_t outStart = 0;

  // Starts a stream appended to `buffer`, which must outlive the encoder.
  void init(ByteBuffer& buffer) {
    *this = BitEncoder{};
    out = &buffer;
    outStart = buffer.size();
  }

  // Codes `bit` (0 or 1); `probability` (1..255) is the chance of a 1 in 256ths.
  [[gnu::always_inline]] void encodeBit(uint32_t probability, uint32_t bit) {
    assert(probability >= 1 && probability <= 255 && bit <= 1);
    const uint32_t r = (probability * range) >> 8;
    const uint32_t zeroWidth = range - r;
    // Selects instead of a branch: a decision against the odds would cost a misprediction.
    low += bit != 0 ? zeroWidth : 0;
    range = bit != 0 ? r : zeroWidth;
    // range >= 1 here, so one shift always brings it back to 256 or more.
    if (range < 256) [[unlikely]]
      *this = withByteOut(*this);
  }

  // Codes `count` decisions 0, each with the lowest probability of a 1 (1 in 256): the step
  // shrinks the range by its band (see likely_zero_steps), with no multiply, and `low` stays
  // put. In the low bands, whole bands are taken at once.
  void encodeLikelyZeros(uint64_t count) {
    while (count != 0) {
      const uint32_t band = range >> 8;
      if (band >= LikelyZeroBandJumpBelow) {
        range -= band;  // stays at 256 or more
        --count;
        continue;
      }
      const uint64_t steps = std::min<uint64_t>(likelyZeroStepsInBand(range), count);
      range -= static_cast<uint32_t>(steps) * band;
      count -= steps;
      if (range < 256) [[unlikely]]
        *this = withByteOut(*this);
    }
  }

  // Ends the stream and returns the number of bytes written since init() (never 0). The stream
  // stops at the top byte of low + 255, the smallest multiple of 256 inside the final interval;
  // the decoder supplies the missing low byte as 0.
  uint32_t finish() {
    shiftOut(low + 255);
    writeHeld(static_cast<uint8_t>(cache), 0xFF);
    low = 0;
    range = BitCoderFullRange;
    return static_cast<uint32_t>(out->size() - outStart);
  }

 private:
  // Shifts the window's top byte out. Out of line and by value: it runs about once per eight
  // coded bits, and an encoder whose address never escapes can live in registers.
  [[gnu::noinline]] static BitEncoder withByteOut(BitEncoder e) {
    e.shiftOut(e.low);
    e.low = (e.low & 0xFF) << 8;
    e.range <<= 8;
    return e;
  }

  // Moves the top byte of v (bits 8-15, carry in bit 16) out of the window.
  void shiftOut(uint32_t v) {
    if (cache < 0) {
      // First byte: low + range <= 65280 until now, so it is at most 0xFE and has no carry.
      cache = static_cast<int32_t>(v >> 8);
    } else if (v <= 0xFF00) {
      // No carry now, and none can reach `cache` later: its successor is below 0xFF, or is
      // 0xFF with a zero low byte (v == 0xFF00) so that low + range stays below 65536.
      writeHeld(static_cast<uint8_t>(cache), 0xFF);
      cache = static_cast<int32_t>(v >> 8);
    } else if (v < 0x10000) {
      ++pendingCount;  // a 0xFF that a later carry may still turn into 0x00
    } else {
      writeHeld(static_cast<uint8_t>(cache + 1), 0x00);
      cache = static_cast<int32_t>((v >> 8) & 0xFF);
    }
  }

  void writeHeld(uint8_t first, uint8_t pendingValue) {
    out->push_back(first);
    if (pendingCount != 0) {
      out->insert(out->end(), pendingCount, pendingValue);
      pendingCount = 0;
    }
  }
};

// Reads a stream back. Bytes past the end of the payload read as 0, and nothing outside
// [input, input + length) is ever read, so a damaged or cut payload only yields wrong decisions.
struct BitDecoder {
  uint32_t code = 0;  // distance of the coded value above the interval's bottom, below `range`
  uint32_t range = BitCoderFullRange;
  const uint8_t* cursor = nullptr;
  const uint8_t* end = nullptr;

  void init(const uint8_t* input, uint32_t length) {
    cursor = input;
    end = input + length;
    range = BitCoderFullRange;
    code = nextByte() << 8;
    code |= nextByte();
  }

  // Returns the decision coded with `probability` (1..255, the chance of a 1 in 256ths).
  [[gnu::always_inline]] uint32_t decodeBit(uint32_t probability) {
    assert(probability >= 1 && probability <= 255);
    const uint32_t r = (probability * range) >> 8;
    const uint32_t zeroWidth = range - r;
    // Selects instead of a branch: a decision against the odds would cost a misprediction, and
    // the callers take the decision as data (the next context, the plane byte, the state).
    const uint32_t bit = code >= zeroWidth ? 1 : 0;
    code -= zeroWidth & (0u - bit);
    range = bit != 0 ? r : zeroWidth;
    refill();
    return bit;
  }

  // Decodes decisions coded with the lowest probability of a 1 (1 in 256) as long as they are 0,
  // at most `limit` of them, and returns how many: what encodeLikelyZeros coded. A decision 0
  // leaves `code` as it is and shrinks the range by its band, so in a low band the number of
  // 0s before the range reaches the code is one division.
  uint64_t decodeLikelyZeros(uint64_t limit) {
    uint64_t count = 0;
    while (count < limit) {
      const uint32_t band = range >> 8;
      if (band >= LikelyZeroBandJumpBelow) {
        const uint32_t zeroWidth = range - band;  // 256 or more: no refill
        if (code >= zeroWidth) break;
        range = zeroWidth;
        ++count;
        continue;
      }
      // The t-th step of this band is a 0 while code < range - t * band. A damaged payload may
      // leave code at or above the range: then the next decision is a 1.
      const uint32_t inBand = likelyZeroStepsInBand(range);
      const uint32_t zeros = code < range ? divideByBand(range - code - 1, band) : 0;
      const uint64_t steps = std::min<uint64_t>(std::min(inBand, zeros), limit - count);
      range -= static_cast<uint32_t>(steps) * band;
      count += steps;
      if (steps == zeros && zeros < inBand) break;  // a 1 comes next
      refill();
    }
    return count;
  }

 private:
  void refill() {
    if (range < 256) [[unlikely]] {
      range <<= 8;
      code = (code << 8) | nextByte();
    }
  }

  // The cursor stops at the end instead of running past it: no pointer ever leaves the buffer.
  uint32_t nextByte() { return cursor < end ? *cursor++ : 0u; }
};

}  // namespace drel
