// Range coder of the text codec: a 32-bit range over frequency counts, with the carry out of the
// low end propagated through one cached byte and a count of pending 0xFF bytes, so that no byte
// is ever changed after it is written.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "codec_text/reciprocal_table.h"
#include "common/byte_buffer.h"

namespace drel {

// Below this the range is renormalised one byte at a time.
inline constexpr uint32_t RangeTop = 1u << 24;

// Every total handed to either direction lies in [1, MaxRangeTotal); then range div total is
// at least 256, so one coding step needs at most two shift steps.
inline constexpr uint32_t MaxRangeTotal = 1u << 16;

// Encodes (cumulative, count, total) steps into a growing byte buffer.
// Use: start(out), encode(...) any number of times, flush() once; `out` then holds the payload.
struct RangeEncoder {
  // Bottom of the interval; bits 0-31 are the low word, bit 32 the carry not yet settled.
  uint64_t low = 0;
  uint32_t range = 0xFFFFFFFF;
  // Bytes held back (all 0xFF until a carry turns them into 0x00) behind `cache`.
  uint32_t pending = 0;
  // The last byte taken off the top of `low` and not yet written; starts as the payload's
  // first byte, 0x00, which no carry can reach.
  uint32_t cache = 0;
  // The payload so far is buffer[0, written); the buffer's bytes after it are room opened for
  // bytes to come, trimmed off by flush().
  ByteBuffer* buffer = nullptr;
  std::size_t written = 0;

  // Clears `out` and codes into it; `out` must outlive the encoder's use.
  void start(ByteBuffer& out) {
    low = 0;
    range = 0xFFFFFFFF;
    pending = 0;
    cache = 0;
    buffer = &out;
    buffer->clear();
    written = 0;
  }

  // Codes the symbol that owns [cumulative, cumulative + count) of `total`.
  void encode(uint32_t cumulative, uint32_t count, uint32_t total) {
    assert(total >= 1 && total < MaxRangeTotal);
    assert(count >= 1 && cumulative + count <= total);
    const uint32_t r = range / total;  // the remainder of the interval belongs to no symbol
    low += r * cumulative;             // r * total <= range, so the product fits 32 bits
    range = r * count;
    normalize();
  }

  // At most two shift steps: every total is below 2^16, so range div total >= 256.
  void normalize() {
    while (range < RangeTop) {
      shiftLow();
      range <<= 8;
    }
  }

  // Moves the top byte of the low word towards the output, settling the cache and the
  // pending bytes unless that byte is 0xFF with no carry (then a later carry may still
  // reach it, and it joins the pending bytes). The buffer grows by the bytes written.
  void shiftLow();

  // The same step into room the caller made: writes at most 1 + pending bytes at `out` and
  // returns the end of what it wrote.
  uint8_t* shiftLowInto(uint8_t* out) {
    // One test for both settling cases: low below 0xFF000000 (top byte not 0xFF) or at 2^32
    // and above (carry set) both leave bits outside 0..0xFFFFFF after the XOR.
    if ((low ^ 0xFF000000u) > 0xFFFFFFu) {
      const uint32_t carry = static_cast<uint32_t>(low >> 32);
      *out++ = static_cast<uint8_t>(cache + carry);
      for (; pending != 0; --pending) *out++ = static_cast<uint8_t>(0xFF + carry);
      cache = static_cast<uint32_t>(low >> 24) & 0xFF;
    } else {
      ++pending;
    }
    low = (low & 0xFFFFFF) << 8;  // drops the carry and the top byte
    return out;
  }

  // Writes the last bytes (five shift steps), trims the buffer to the payload and returns its
  // size.
  uint32_t flush();

  uint32_t outputPosition() const { return static_cast<uint32_t>(written); }

  // Makes the buffer hold at least `size` bytes. The room grows by an eighth at least, and the
  // buffer's capacity by doubling; room is zeroed when opened, so opening much more than the
  // payload needs would cost an incompressible plane twice its payload in memory.
  void openRoom(std::size_t size) {
    if (buffer->size() < size) {
      buffer->resize(std::max(size, buffer->size() + buffer->size() / 8 + 4096));
    }
  }
};

// Decodes a payload written by RangeEncoder. Bytes past the payload's end read as 0, so a
// truncated or damaged payload stays inside its buffer.
// Use: start(payload, length), then for every symbol scale(total) and update(cumulative, count)
// with exactly the steps the encoder was given.
struct RangeDecoder {
  // The payload's bits relative to the bottom of the current interval.
  uint32_t code = 0;
  uint32_t range = 0xFFFFFFFF;
  const uint8_t* buffer = nullptr;
  uint32_t length = 0;
  // Index of the next byte to read; it keeps counting past `length` (those reads give 0),
  // in 64 bits so that it cannot wrap on a long damaged plane.
  uint64_t inputPosition = 0;

  // Shifts in five bytes: the first is the encoder's initial cache byte, which falls out of the
  // 32-bit code word, so its value never matters.
  void start(const uint8_t* payload, uint32_t payloadLength) {
    buffer = payload;
    length = payloadLength;
    inputPosition = 0;
    code = 0;
    range = 0xFFFFFFFF;
    for (int k = 0; k < 5; ++k) code = code << 8 | nextByte();
  }

  // Narrows the range to one unit of `total` and returns where the code lies in those units:
  // the symbol with cumulative <= value < cumulative + count. Only a damaged payload gives a
  // value of `total` or more.
  uint32_t scale(uint32_t total) {
    assert(total >= 1 && total < MaxRangeTotal);
    range /= total;
    return code / range;
  }

  // Takes the symbol chosen from the last scale().
  void update(uint32_t cumulative, uint32_t count) {
    code -= range * cumulative;
    range *= count;
    normalize();
  }

  void normalize() {
    while (range < RangeTop) {
      code = code << 8 | nextByte();
      range <<= 8;
    }
  }

  uint32_t nextByte() {
    const uint64_t at = inputPosition++;
    return at < length ? buffer[at] : 0u;
  }
};

// Two-symbol coding for a loop that codes many steps: the interval is copied into this view
// and back, so that it stays in registers (nothing outside can point at the copy, so stores into
// a plane or a count table cannot alias it), and the steps write their bytes into room opened
// for a batch of them, so that no step calls anything.
// Use: LocalRangeEncoder local(encoder); then per batch openBatch(n) and at most n encodeBit(...);
// finally store().
struct LocalRangeEncoder {
  RangeEncoder& encoder;
  uint64_t low;
  uint32_t range;
  uint8_t* out = nullptr;  // null until the first batch

  explicit LocalRangeEncoder(RangeEncoder& e) : encoder(e), low(e.low), range(e.range) {}
  void store() const {
    encoder.low = low;
    encoder.range = range;
    if (out != nullptr) encoder.written = written();
  }

  // Over s shift steps the encoder writes at most s bytes besides the ones pending when they
  // start, and a step takes at most two shift steps.
  void openBatch(uint32_t steps) {
    const std::size_t at = out == nullptr ? encoder.written : written();
    encoder.openRoom(at + encoder.pending + 2 * std::size_t{steps});
    out = encoder.buffer->data() + at;
  }
  std::size_t written() const { return static_cast<std::size_t>(out - encoder.buffer->data()); }

  // A step with total zeros + ones < ReciprocalLimit: the interval split and the bytes of
  // encode(bit ? zeros : 0, bit ? ones : zeros, zeros + ones), the division taken from the
  // reciprocal table.
  void encodeBit(uint32_t bit, uint32_t zeros, uint32_t ones) {
    assert(bit <= 1 && zeros >= 1 && ones >= 1 && zeros + ones < ReciprocalLimit);
    const uint32_t r = ReciprocalTable[zeros + ones].divide(range);
    const uint32_t split = r * zeros;  // value 0 owns [0, split), value 1 [split, r * total)
    // Without branches: the pixels are too mixed for a branch predictor.
    low += split & (0u - bit);
    range = r * (bit != 0 ? ones : zeros);
    normalize();
  }

  void normalize() {
    if (range < RangeTop) [[unlikely]] {  // about one pixel in a hundred
      encoder.low = low;
      do {
        out = encoder.shiftLowInto(out);
        range <<= 8;
      } while (range < RangeTop);
      low = encoder.low;
    }
  }
};

// The decoding counterpart of LocalRangeEncoder; its batches need no room.
// Use: LocalRangeDecoder local(decoder); local.decodeBit(...) ...; local.store();
struct LocalRangeDecoder {
  RangeDecoder& decoder;
  uint32_t code;
  uint32_t range;

  explicit LocalRangeDecoder(RangeDecoder& d) : decoder(d), code(d.code), range(d.range) {}
  void store() const {
    decoder.code = code;
    decoder.range = range;
  }
  void openBatch(uint32_t) {}

  // The step encodeBit coded: 1 exactly when scale(zeros + ones) >= zeros would give it, as
  // code >= r * zeros (no overflow: r * total <= range), so neither of the step's divisions is
  // needed. A value beyond the interval (damaged payload only) decodes as 1, as through scale().
  uint32_t decodeBit(uint32_t zeros, uint32_t ones) {
    assert(zeros >= 1 && ones >= 1 && zeros + ones < ReciprocalLimit);
    const uint32_t r = ReciprocalTable[zeros + ones].divide(range);
    const uint32_t split = r * zeros;
    const uint32_t bit = code >= split ? 1 : 0;
    code -= split & (0u - bit);
    range = r * (bit != 0 ? ones : zeros);
    normalize();
    return bit;
  }

  void normalize() {
    if (range < RangeTop) [[unlikely]] {
      do {
        code = code << 8 | decoder.nextByte();
        range <<= 8;
      } while (range < RangeTop);
    }
  }
};

}  // namespace drel
