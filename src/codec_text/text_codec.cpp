// Text codec: header bytes through the byte table, then every pixel in plane order in its 16-bit
// context with two adaptive counts, all through one range coder. Encoder and decoder share the
// whole model; they differ only in how one header byte or one pixel is coded (their Side).
#include "codec_text/text_codec.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "codec_text/bit_count_table.h"
#include "codec_text/range_coder.h"
#include "codec_text/symbol_frequency_table.h"
#include "codec_text/text_pixel_context.h"
#include "common/packed_plane.h"
#include "common/plane_strips.h"
#include "common/uniform_rows.h"

namespace drel {
namespace {

// Pixels coded between two openings of room in the encoder's output.
constexpr uint32_t PixelBatch = 4096;

// A run's counts: of the run's colour and of the other one. The coder's step for a pixel of the
// run is quotient = range div total, then range = quotient * counted; as a chain of one multiply
// per pixel, the next quotient, (quotient * counted) div total', is taken as quotient *
// (counted * reciprocal(total')) >> 64. That is exact wherever the range needs no shift: the
// reciprocal is exact for every 32-bit dividend, and counted * reciprocal fits 64 bits while
// counted < total' (always, except where the counts are halved). The factor depends on the
// counts alone, which a run moves without the coder, so its multiply stays off the chain.
struct RunCounts {
  uint32_t counted;
  uint32_t other;  // fixed until the counts halve

  static uint32_t divide(uint32_t n, uint32_t total) { return ReciprocalTable[total].divide(n); }
  uint32_t total() const { return counted + other; }
  bool halvesNext() const {
    return counted + other + BitCountTable::Increment >= BitCountTable::HalvingSum;
  }

  // Moves the counts on by one pixel of the run's colour and returns the next quotient, given
  // this pixel's quotient and the range it left (quotient * counted, no shift pending).
  // The quotient (below 2^32) is kept in a 64-bit word, as the multiply gives it: a narrowing
  // would put a move on the chain.
  [[gnu::always_inline]] uint64_t next(uint64_t quotient, uint32_t range) {
    const uint32_t count = counted;
    const uint32_t total = counted + other + BitCountTable::Increment;
    BitCountTable::updateRunCounts(counted, other);
    if (total >= BitCountTable::HalvingSum) [[unlikely]] {
      // Halved: the new total may be below the old count, so divide afresh.
      return divide(range, counted + other);
    }
    const uint64_t factor = uint64_t{count} * ReciprocalTable[total].multiplier;
    return static_cast<uint64_t>(static_cast<Uint128>(factor) * quotient >> 64);
  }
};

// Compression: the plane is read and each value is coded. The header bytes are read from the
// packed plane, the pixels from the strip buffer, into which each strip is unpacked first. The
// packed plane is handed to the side outside the pixel loops, which copy the side.
struct EncodeSide {
  using Packed = const uint8_t*;

  const uint8_t* plane = nullptr;
  RangeEncoder coder;

  void codeHeaderByte(SymbolFrequencyTable& symbols, Packed packed, uint32_t k) {
    symbols.encodeByte(coder, packed[k]);
  }
  void enterStrip(PlaneStrips& strips, Packed packed) {
    strips.load(packed);
    plane = strips.buffer();
  }
  void leaveStrip(PlaneStrips&, Packed) {}
  // The pixel loops' view: the plane and the coder's interval in locals.
  struct Local {
    const uint8_t* plane;
    LocalRangeEncoder coder;

    // Value 0 owns [0, zeros) of the interval, value 1 [zeros, zeros + ones).
    uint32_t codePixel(uint32_t i, uint32_t zeros, uint32_t ones) {
      const uint32_t bit = plane[i];
      assert(bit <= 1);
      coder.encodeBit(bit, zeros, ones);
      return bit;
    }
    // Codes the pixels from i on while they are `Colour`, up to stop, in one context whose
    // counts (updated here) are `counts`; returns where it stopped.
    template <uint32_t Colour>
    uint32_t codeRun(uint32_t i, uint32_t stop, RunCounts& counts) {
      const auto count = static_cast<uint32_t>(sameValueRun(plane + i, stop - i, Colour));
      uint32_t range = coder.range;
      uint64_t quotient = RunCounts::divide(range, counts.total());
      // Colour 1 owns the top of the interval: low grows by quotient * zeros per pixel, summed
      // as the quotients until the zeros or the range change.
      uint64_t quotients = 0;
      const auto settleLow = [&] {
        if (Colour != 0) coder.low += quotients * counts.other;
        quotients = 0;
      };
      for (uint32_t k = 0; k < count; ++k) {
        range = static_cast<uint32_t>(quotient) * counts.counted;
        quotients += quotient;
        if (Colour != 0 && counts.halvesNext()) [[unlikely]]
          settleLow();
        quotient = counts.next(quotient, range);
        if (range < RangeTop) [[unlikely]] {
          settleLow();
          coder.range = range;
          coder.normalize();
          range = coder.range;
          quotient = RunCounts::divide(range, counts.total());
        }
      }
      settleLow();
      coder.range = range;
      return i + count;
    }
  };
  Local local() { return Local{plane, LocalRangeEncoder(coder)}; }
};

// Decompression: each value is decoded and written to the plane, which the contexts then read:
// the header bytes straight into the packed plane, the pixels into the strip buffer, from which
// each decoded strip is packed.
struct DecodeSide {
  using Packed = uint8_t*;

  uint8_t* plane = nullptr;
  RangeDecoder coder;

  void codeHeaderByte(SymbolFrequencyTable& symbols, Packed packed, uint32_t k) {
    packed[k] = symbols.decodeByte(coder);
  }
  void enterStrip(PlaneStrips& strips, Packed) { plane = strips.buffer(); }
  void leaveStrip(PlaneStrips& strips, Packed packed) { strips.store(packed); }
  struct Local {
    uint8_t* plane;
    LocalRangeDecoder coder;

    uint32_t codePixel(uint32_t i, uint32_t zeros, uint32_t ones) {
      const uint32_t bit = coder.decodeBit(zeros, ones);
      plane[i] = static_cast<uint8_t>(bit);
      return bit;
    }
    template <uint32_t Colour>
    uint32_t codeRun(uint32_t i, uint32_t stop, RunCounts& counts) {
      const uint32_t from = i;
      uint32_t range = coder.range;
      uint64_t quotient = RunCounts::divide(range, counts.total());
      for (; i < stop; ++i) {
        // As decodeBit: 1 exactly when code >= quotient * zeros.
        const uint32_t split =
            static_cast<uint32_t>(quotient) * (Colour != 0 ? counts.other : counts.counted);
        if ((coder.code >= split ? 1u : 0u) != Colour) break;
        if (Colour != 0) coder.code -= split;
        range = Colour != 0 ? static_cast<uint32_t>(quotient) * counts.counted : split;
        quotient = counts.next(quotient, range);
        if (range < RangeTop) [[unlikely]] {
          coder.range = range;
          coder.normalize();
          range = coder.range;
          quotient = RunCounts::divide(range, counts.total());
        }
      }
      coder.range = range;
      std::memset(plane + from, Colour, i - from);
      return i;
    }
  };
  Local local() { return Local{plane, LocalRangeDecoder(coder)}; }
};

// Codes the pixel at i with the counts `pair` of context c and stores their update.
template <class Local>
[[gnu::always_inline]] inline uint32_t codePixel(Local& s, uint32_t* pairs, uint32_t i, uint32_t c,
                                                 uint32_t pair) {
  const uint32_t bit =
      s.codePixel(i, BitCountTable::pairZeros(pair), BitCountTable::pairOnes(pair));
  pairs[c] = BitCountTable::updatedPair(pair, bit);
  return bit;
}

// Codes the pixels [i, end), each in the context `contextOf(i, prev)` gives, in batches for the
// coder's output room; returns the last pixel coded (`prev` when none is).
template <class Side, class ContextOf>
uint32_t codeEachPixel(Side& side, uint32_t* pairs, uint32_t i, uint32_t end, uint32_t prev,
                       ContextOf contextOf) {
  auto s = side.local();
  while (i < end) {
    const uint32_t batchEnd = i + std::min(end - i, PixelBatch);
    s.coder.openBatch(batchEnd - i);
    for (; i < batchEnd; ++i) {
      const uint32_t c = contextOf(i, prev);
      prev = codePixel(s, pairs, i, c, pairs[c]);
    }
  }
  s.coder.store();
  return prev;
}

// A pixel whose windows and previous pixel are all of one colour has the context of that
// colour (0 or 0xFFFF), and keeps it while the pixels entering the windows are of that colour
// too. Such a run is coded with its counts held in registers and no context formed; most pixels
// of a sheet of text code that way, in the background's colour. Returns where the run stopped:
// before a pixel of the other colour, where a window will change, or at `end`.
template <uint32_t Colour, class Local>
[[gnu::always_inline]] inline uint32_t codeUniformRun(Local& s, uint32_t* pairs,
                                                      TextContextWindows& windows, uint32_t i,
                                                      uint32_t end, uint32_t width) {
  constexpr uint32_t Context = Colour != 0 ? 0xFFFF : 0;
  const uint32_t steps =
      windows.uniformSteps(Colour, std::min(end - i, width - TextContextWindows::EnteringColumn));
  const uint32_t stop = i + steps;
  const uint32_t zeros = BitCountTable::pairZeros(pairs[Context]);
  const uint32_t ones = BitCountTable::pairOnes(pairs[Context]);
  RunCounts counts{Colour != 0 ? ones : zeros, Colour != 0 ? zeros : ones};
  i = s.template codeRun<Colour>(i, stop, counts);
  pairs[Context] = Colour != 0 ? BitCountTable::pairOf(counts.other, counts.counted)
                               : BitCountTable::pairOf(counts.counted, counts.other);
  windows.skip(steps - (stop - i));
  return i;
}

// The full zone [i, n) of a plane at least 4 wide, with the context windows moving along: runs
// of one colour where they begin, every other pixel in its formed context. Nearly every pixel
// of a sheet passes here: a function of its own working on its own copy of the side, so that
// the coder's state and the windows stay in registers (a store of a plane byte may alias
// anything seen through a reference, and would force it back to memory).
template <class Side>
[[gnu::noinline]] Side codeWindowedZone(const Side& given, uint32_t* __restrict pairs, uint32_t i,
                                        uint32_t n, uint32_t width, uint32_t prev) {
  Side side = given;
  auto s = side.local();
  TextContextWindows windows(s.plane, i, width);
  while (i < n) {
    const uint32_t batchEnd = i + std::min(n - i, PixelBatch);
    s.coder.openBatch(batchEnd - i);
    while (i < batchEnd) {
      // After a run the loop looks again; a run that codes nothing leaves pixel i to the step
      // below, so the loop always moves on.
      const uint32_t from = i;
      // The windows and the previous pixel in one word, all 0 or all 1 where a run may begin.
      const uint32_t seen = windows.windows << 1 | prev;
      if (seen == 0) {
        i = codeUniformRun<0>(s, pairs, windows, i, batchEnd, width);
      } else if (seen == (TextContextWindows::AllWindowBits << 1 | 1)) {
        i = codeUniformRun<1>(s, pairs, windows, i, batchEnd, width);
      }
      if (i != from) continue;
      // All but the previous pixel is known a step early, so both entries the previous pixel
      // can choose are read before the decoder has it.
      const uint32_t base = windows.contextWithoutPrev();
      const uint32_t pair0 = pairs[base];
      const uint32_t pair1 = pairs[base | 1];
      const uint32_t bit = codePixel(s, pairs, i, base | prev, prev != 0 ? pair1 : pair0);
      windows.advance(prev);
      prev = bit;
      ++i;
    }
  }
  s.coder.store();
  return side;
}

// Codes the pixels of the current strip, at their positions in the strip buffer, in two zones. The
// first 3W + 5 pixels of the plane use only the previous pixel as context (their neighbours would
// reach into the header); the rest the full context, formed by moving windows from width 4 on and
// neighbour by neighbour below, where some neighbours lie at or after the pixel. A strip's end
// may cut a run; the pixels after it are coded with the same steps in the next strip.
template <class Side>
void codeStrip(Side& side, uint32_t* pairs, const PlaneShape& shape, const PlaneStrips& strips) {
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  const uint32_t width = shape.width;
  const auto origin = static_cast<uint32_t>(strips.origin());
  const auto begin = static_cast<uint32_t>(strips.begin() - origin);
  const auto n = static_cast<uint32_t>(strips.end() - origin);
  const auto fullStart = static_cast<uint32_t>(
      std::clamp(fullContextStart(headerSize, width), strips.begin(), strips.end()) - origin);
  const uint8_t* x = side.plane;
  // The first pixel's previous pixel is 0, not the last header byte.
  const uint32_t prev =
      codeEachPixel(side, pairs, begin, fullStart, strips.begin() > headerSize ? x[begin - 1] : 0u,
                    [](uint32_t, uint32_t last) { return last; });
  if (fullStart < n) {
    if (width >= 4) {
      side = codeWindowedZone(side, pairs, fullStart, n, width, prev);
    } else {
      codeEachPixel(side, pairs, fullStart, n, prev, [x, width](uint32_t i, uint32_t last) {
        return formTextContext(last, TextNarrowNeighbours{x, i, width});
      });
    }
  }
}

// Codes the plane: the header bytes through the byte table, then the pixels strip by strip.
template <class Side>
void codePlane(Side& side, const PlaneShape& shape, typename Side::Packed packed) {
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  SymbolFrequencyTable symbols;
  for (uint32_t k = 0; k < headerSize; ++k) side.codeHeaderByte(symbols, packed, k);

  BitCountTable counts;  // freed on every way out, an exception included
  uint32_t* pairs = counts.pairs.get();
  PlaneStrips strips(shape);
  while (strips.next()) {
    side.enterStrip(strips, packed);
    codeStrip(side, pairs, shape, strips);
    side.leaveStrip(strips, packed);
  }
}

}  // namespace

ByteBuffer TextCodec::encode(const PlaneShape& shape, std::span<const uint8_t> packed) {
  assert(packed.size() == packedSizeOf(shape));
  ByteBuffer payload;
  EncodeSide side;
  side.coder.start(payload);
  codePlane(side, shape, packed.data());
  side.coder.flush();
  return payload;
}

void TextCodec::decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                       std::span<uint8_t> packed) {
  assert(packed.size() == packedSizeOf(shape));
  DecodeSide side;
  side.coder.start(payload.data(), static_cast<uint32_t>(payload.size()));
  codePlane(side, shape, packed.data());
}

}  // namespace drel
