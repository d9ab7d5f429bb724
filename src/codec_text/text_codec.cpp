// Text codec: header bytes through the byte table, then every pixel in plane order in its 16-bit
// context with two adaptive counts, all through one range coder. Encoder and decoder share the
// whole model; they differ only in how one header byte or one pixel is coded.
#include "codec_text/text_codec.h"

#include <algorithm>
#include <cassert>

#include "codec_text/bit_count_table.h"
#include "codec_text/range_coder.h"
#include "codec_text/symbol_frequency_table.h"
#include "codec_text/text_pixel_context.h"

namespace drel {
namespace {

// Compression: the plane is read and each value is coded.
struct EncodeSide {
  const uint8_t* plane = nullptr;
  RangeEncoder coder;

  void codeHeaderByte(SymbolFrequencyTable& symbols, uint32_t k) {
    symbols.encodeByte(coder, plane[k]);
  }
  // Value 0 owns [0, zeros) of the interval, value 1 [zeros, zeros + ones).
  uint32_t codePixel(uint32_t i, uint32_t zeros, uint32_t ones) {
    const uint32_t bit = plane[i];
    assert(bit <= 1);
    coder.encode(bit != 0 ? zeros : 0, bit != 0 ? ones : zeros, zeros + ones);
    return bit;
  }
};

// Decompression: each value is decoded and written to the plane, which the contexts then read.
struct DecodeSide {
  uint8_t* plane = nullptr;
  RangeDecoder coder;

  void codeHeaderByte(SymbolFrequencyTable& symbols, uint32_t k) {
    plane[k] = symbols.decodeByte(coder);
  }
  // A value beyond the interval (damaged payload only) decodes as 1.
  uint32_t codePixel(uint32_t i, uint32_t zeros, uint32_t ones) {
    const uint32_t bit = coder.scale(zeros + ones) >= zeros ? 1 : 0;
    coder.update(bit != 0 ? zeros : 0, bit != 0 ? ones : zeros);
    plane[i] = static_cast<uint8_t>(bit);
    return bit;
  }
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

  uint32_t codePixel(uint32_t i, uint32_t context) {
    const uint32_t bit =
        side.codePixel(i, pixelCounts.count0[context], pixelCounts.count1[context]);
    pixelCounts.update(context, bit);
    return bit;
  }

  // The pixels H..N-1 in two zones: the first 3w + 5 use only the previous pixel as context
  // (their neighbours would reach into the header), the rest the full context.
  void codePixels() {
    const uint8_t* x = side.plane;
    const uint32_t n = planeSize;
    const uint32_t w = width;
    const uint64_t fullStart = fullContextStart(headerSize, w);
    const uint32_t startUpEnd = static_cast<uint32_t>(std::min<uint64_t>(fullStart, n));

    uint32_t prev = 0;  // the first pixel's previous pixel is 0, not the last header byte
    uint32_t i = headerSize;
    for (; i < startUpEnd; ++i) prev = codePixel(i, prev);
    if (i >= n) return;

    // From here on the deepest neighbour, three up and one left, is at H + 4 or later.
    if (w >= 4) {
      TextRowCursors at{{x + i, x + (i - w), x + (i - 2 * w), x + (i - 3 * w)}};
      for (; i < n; ++i, at.advance()) prev = codePixel(i, formTextContext(prev, at));
    } else {
      for (; i < n; ++i) prev = codePixel(i, formTextContext(prev, TextNarrowNeighbours{x, i, w}));
    }
  }
};

}  // namespace

uint32_t TextCodec::compress(CodecJob& job, ByteBuffer& payload) {
  TextCodecRecord<EncodeSide> record;
  record.planeSize = job.inputLength;
  record.headerSize = std::min(job.headerSize, job.inputLength);
  record.width = job.width;
  record.side.plane = job.input;
  record.side.coder.start(payload);
  record.codePlane();
  job.outputLength = record.side.coder.flush();
  return job.outputLength;
}

void TextCodec::decompress(const CodecJob& job) {
  TextCodecRecord<DecodeSide> record;
  record.planeSize = job.outputLength;
  record.headerSize = std::min(job.headerSize, job.outputLength);
  record.width = job.width;
  record.side.plane = job.output;
  record.side.coder.start(job.input, job.inputLength);
  record.codePlane();
}

}  // namespace drel
