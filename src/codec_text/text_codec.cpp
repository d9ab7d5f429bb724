// Text codec: header bytes through the byte table, then every pixel in plane order in its 16-bit
// context with two adaptive counts, all through one range coder. Encoder and decoder share the
// whole model; they differ only in how one header byte or one pixel is coded.
#include "codec_text/text_codec.h"

#include <algorithm>
#include <cassert>
#include <type_traits>

#include "codec_text/bit_count_table.h"
#include "codec_text/range_coder.h"
#include "codec_text/symbol_frequency_table.h"
#include "codec_text/text_pixel_context.h"

namespace drel {
namespace {

// Pixels coded between two openings of room in the encoder's output.
constexpr uint32_t PixelRunLength = 4096;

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

// One run of the codec in one direction. Set up (counts allocated and filled, byte table
// reset, shape filled, coder started) before codePlane(); the counts are freed when the record
// goes, also when the run is left early.
template <class Side>
struct TextCodecRecord {
  uint32_t planeSize = 0;
  uint32_t headerSize = 0;
  uint32_t width = 0;
  SymbolFrequencyTable symbols;
  BitCountTable pixelCounts;
  Side side;  // the plane and the coder

  void codePlane() {
    for (uint32_t k = 0; k < headerSize; ++k) side.codeHeaderByte(symbols, k);
    codePixels();
  }

  // The pixels H..N-1 in two zones: the first 3w + 5 use only the previous pixel as context
  // (their neighbours would reach into the header), the rest the full context.
  void codePixels() {
    auto s = side.local();
    const uint8_t* x = s.plane;
    uint32_t* pairs = pixelCounts.pairs.get();
    const uint32_t n = planeSize;
    const uint32_t w = width;
    const uint64_t fullStart = fullContextStart(headerSize, w);
    const uint32_t startUpEnd = static_cast<uint32_t>(std::min<uint64_t>(fullStart, n));
    // Codes the pixel at i with the counts `pair` of context c and stores their update.
    const auto codePixel = [&s, pairs](uint32_t i, uint32_t c, uint32_t pair) {
      const uint32_t bit =
          s.codePixel(i, BitCountTable::pairZeros(pair), BitCountTable::pairOnes(pair));
      pairs[c] = BitCountTable::updatedPair(pair, bit);
      return bit;
    };
    // Runs step(i) for i in [from, to), in runs for the coder's output room.
    const auto forPixels = [&s](uint32_t from, uint32_t to, auto step) {
      while (from < to) {
        const uint32_t end = from + std::min(to - from, PixelRunLength);
        s.coder.openRun(end - from);
        for (; from < end; ++from) step(from);
      }
    };

    uint32_t prev = 0;  // the first pixel's previous pixel is 0, not the last header byte
    forPixels(headerSize, startUpEnd, [&](uint32_t i) { prev = codePixel(i, prev, pairs[prev]); });

    // From here on the deepest neighbour, three up and one left, is at H + 4 or later.
    if (startUpEnd >= n) {
    } else if (w >= 4) {
      TextContextWindows windows(x, startUpEnd, w);
      // A pixel whose windows and previous pixel are all of one colour has the context of
      // that colour (0 or 0xFFFF), and keeps it while the pixels entering the windows are of
      // that colour too. Such a run is coded with its counts held in a register and no context
      // formed; most pixels of a text page code that way, in the background's colour. Returns
      // where the run stopped: before a pixel of the other colour, or where a window will
      // change, or at `end`.
      const auto codeUniformRun = [&](auto colour, uint32_t i, uint32_t end) {
        constexpr uint32_t Colour = decltype(colour)::value;
        constexpr uint32_t Context = Colour != 0 ? 0xFFFF : 0;
        const uint32_t steps = windows.uniformSteps(Colour, std::min(end - i, w - 4));
        const uint32_t stop = i + steps;
        uint32_t zeros = BitCountTable::pairZeros(pairs[Context]);
        uint32_t ones = BitCountTable::pairOnes(pairs[Context]);
        for (; i < stop && s.template codeIf<Colour>(i, zeros, ones); ++i) {
          BitCountTable::updateCounts(zeros, ones, Colour);
        }
        pixelCounts.set(Context, zeros, ones);
        windows.skip(steps - (stop - i));
        return i;
      };
      uint32_t i = startUpEnd;
      while (i < n) {
        const uint32_t end = i + std::min(n - i, PixelRunLength);
        s.coder.openRun(end - i);
        while (i < end) {
          // After a run the loop looks again; a run that codes nothing leaves pixel i to the
          // step below, so the loop always moves on.
          const uint32_t from = i;
          if (windows.windows == 0 && prev == 0) {
            i = codeUniformRun(std::integral_constant<uint32_t, 0>{}, i, end);
          } else if (windows.windows == TextContextWindows::AllWindowBits && prev == 1) {
            i = codeUniformRun(std::integral_constant<uint32_t, 1>{}, i, end);
          }
          if (i != from) continue;
          // All but the previous pixel is known a step early, so both entries the previous
          // pixel can choose are read before the decoder has it.
          const uint32_t base = windows.contextWithoutPrev();
          const uint32_t pair0 = pairs[base];
          const uint32_t pair1 = pairs[base | 1];
          const uint32_t bit = codePixel(i, base | prev, prev != 0 ? pair1 : pair0);
          windows.advance(prev);
          prev = bit;
          ++i;
        }
      }
    } else {
      forPixels(startUpEnd, n, [&](uint32_t i) {
        const uint32_t c = formTextContext(prev, TextNarrowNeighbours{x, i, w});
        prev = codePixel(i, c, pairs[c]);
      });
    }
    s.coder.store();
  }
};

}  // namespace

ByteBuffer TextCodec::encode(const PlaneShape& shape, const uint8_t* plane) {
  TextCodecRecord<EncodeSide> record;
  record.planeSize = shape.planeSize;
  record.headerSize = std::min(shape.headerSize, shape.planeSize);
  record.width = shape.width;
  record.side.plane = plane;
  ByteBuffer payload;
  record.side.coder.start(payload);
  record.codePlane();
  record.side.coder.flush();
  return payload;
}

void TextCodec::decode(const PlaneShape& shape, std::span<const uint8_t> payload, uint8_t* plane) {
  TextCodecRecord<DecodeSide> record;
  record.planeSize = shape.planeSize;
  record.headerSize = std::min(shape.headerSize, shape.planeSize);
  record.width = shape.width;
  record.side.plane = plane;
  record.side.coder.start(payload.data(), static_cast<uint32_t>(payload.size()));
  record.codePlane();
}

}  // namespace drel
