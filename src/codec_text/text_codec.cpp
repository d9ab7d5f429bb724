// Text codec: header bytes through the byte table, then every pixel in plane order in its 16-bit
// context with two adaptive counts, all through one range coder. Encoder and decoder share the
// whole model; they differ only in how one header byte or one pixel is coded (their Side).
#include "codec_text/text_codec.h"

#include <algorithm>
#include <cassert>

#include "codec_text/bit_count_table.h"
#include "codec_text/range_coder.h"
#include "codec_text/symbol_frequency_table.h"
#include "codec_text/text_pixel_context.h"

namespace drel {
namespace {

// Pixels coded between two openings of room in the encoder's output.
constexpr uint32_t PixelBatch = 4096;

// Compression: the plane is read and each value is coded.
struct EncodeSide {
  const uint8_t* plane = nullptr;
  RangeEncoder coder;

  void codeHeaderByte(SymbolFrequencyTable& symbols, uint32_t k) {
    symbols.encodeByte(coder, plane[k]);
  }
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
    // Codes the pixel at i if it is `Expected` and returns whether it was.
    template <uint32_t Expected>
    bool codeIf(uint32_t i, uint32_t zeros, uint32_t ones) {
      if (plane[i] != Expected) return false;
      coder.encodeBit(Expected, zeros, ones);
      return true;
    }
  };
  Local local() { return Local{plane, LocalRangeEncoder(coder)}; }
};

// Decompression: each value is decoded and written to the plane, which the contexts then read.
struct DecodeSide {
  uint8_t* plane = nullptr;
  RangeDecoder coder;

  void codeHeaderByte(SymbolFrequencyTable& symbols, uint32_t k) {
    plane[k] = symbols.decodeByte(coder);
  }
  struct Local {
    uint8_t* plane;
    LocalRangeDecoder coder;

    uint32_t codePixel(uint32_t i, uint32_t zeros, uint32_t ones) {
      const uint32_t bit = coder.decodeBit(zeros, ones);
      plane[i] = static_cast<uint8_t>(bit);
      return bit;
    }
    template <uint32_t Expected>
    bool codeIf(uint32_t i, uint32_t zeros, uint32_t ones) {
      if (!coder.template decodeIf<Expected>(zeros, ones)) return false;
      plane[i] = Expected;
      return true;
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
  uint32_t zeros = BitCountTable::pairZeros(pairs[Context]);
  uint32_t ones = BitCountTable::pairOnes(pairs[Context]);
  for (; i < stop && s.template codeIf<Colour>(i, zeros, ones); ++i) {
    BitCountTable::updateCounts(zeros, ones, Colour);
  }
  pairs[Context] = BitCountTable::pairOf(zeros, ones);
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

// Codes plane positions [H, N): the header bytes through the byte table, then the pixels in
// two zones. The first 3W + 5 pixels use only the previous pixel as context (their neighbours
// would reach into the header); the rest the full context, formed by moving windows from width
// 4 on and neighbour by neighbour below, where some neighbours lie at or after the pixel.
template <class Side>
void codePlane(Side& side, const PlaneShape& shape) {
  const uint32_t n = shape.planeSize;
  const uint32_t headerSize = std::min(shape.headerSize, n);
  const uint32_t width = shape.width;
  SymbolFrequencyTable symbols;
  for (uint32_t k = 0; k < headerSize; ++k) side.codeHeaderByte(symbols, k);

  BitCountTable counts;  // freed on every way out, an exception included
  uint32_t* pairs = counts.pairs.get();
  const auto fullStart =
      static_cast<uint32_t>(std::min<uint64_t>(fullContextStart(headerSize, width), n));
  // The first pixel's previous pixel is 0, not the last header byte.
  const uint32_t prev = codeEachPixel(side, pairs, headerSize, fullStart, 0,
                                      [](uint32_t, uint32_t last) { return last; });
  if (fullStart < n) {
    if (width >= 4) {
      side = codeWindowedZone(side, pairs, fullStart, n, width, prev);
    } else {
      const uint8_t* x = side.plane;
      codeEachPixel(side, pairs, fullStart, n, prev, [x, width](uint32_t i, uint32_t last) {
        return formTextContext(last, TextNarrowNeighbours{x, i, width});
      });
    }
  }
}

}  // namespace

ByteBuffer TextCodec::encode(const PlaneShape& shape, const uint8_t* plane) {
  ByteBuffer payload;
  EncodeSide side;
  side.plane = plane;
  side.coder.start(payload);
  codePlane(side, shape);
  side.coder.flush();
  return payload;
}

void TextCodec::decode(const PlaneShape& shape, std::span<const uint8_t> payload, uint8_t* plane) {
  DecodeSide side;
  side.plane = plane;
  side.coder.start(payload.data(), static_cast<uint32_t>(payload.size()));
  codePlane(side, shape);
}

}  // namespace drel
