// Range coder of the text codec: a 32-bit range over frequency counts, with the carry out of the
// low end propagated through one cached byte and a run of pending 0xFF bytes, so that no byte
// is ever changed after it is written.
#pragma once

#include <cassert>
#include <cstdint>

#include "common/codec_job.h"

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
  ByteBuffer* buffer = nullptr;

  // Clears `out` and codes into it; `out` must outlive the encoder's use.
  void start(ByteBuffer& out) {
    low = 0;
    range = 0xFFFFFFFF;
    pending = 0;
    cache = 0;
    buffer = &out;
    buffer->clear();
  }

  // Codes the symbol that owns [cumulative, cumulative + count) of `total`.
  void encode(uint32_t cumulative, uint32_t count, uint32_t total) {
    assert(total >= 1 && total < MaxRangeTotal);
    assert(count >= 1 && cumulative + count <= total);
    const uint32_t r = range / total;  // the remainder of the interval belongs to no symbol
    low += r * cumulative;             // r * total <= range, so the product fits 32 bits
    range = r * count;
    while (range < RangeTop) {
      shiftLow();
      range <<= 8;
    }
  }

  // Moves the top byte of the low word towards the output, settling the cache and the
  // pending bytes unless that byte is 0xFF with no carry (then a later carry may still
  // reach it, and it joins the pending run).
  void shiftLow();

  // Writes the last bytes (five shift steps) and returns the payload size.
  uint32_t flush();

  uint32_t outputPosition() const { return static_cast<uint32_t>(buffer->size()); }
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

}  // namespace drel
