// Default codec: the header bytes, then every pixel as the XOR with its predecessor, coded
// in its context; one pixel loop serves both directions.
#include "codec_default/default_codec.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "codec_default/bit_coder.h"
#include "codec_default/context_layout.h"
#include "codec_default/context_page_table.h"
#include "codec_default/header_byte_model.h"
#include "codec_default/probability_map.h"
#include "codec_default/sliding_context.h"
#include "codec_default/uniform_rows_above.h"
#include "common/packed_plane.h"
#include "common/plane_strips.h"
#include "common/uniform_rows.h"

namespace drel {
namespace {

// What differs between the directions: where a value comes from and where it goes. `plane` is
// the strip's buffer that neighbours are read from: unpacked from the input before coding when
// encoding, the output (written up to the current pixel) when decoding, packed after the strip.
// The header bytes are read from or written to the packed plane, which the side is given
// outside the pixel loops: a side is a small value, copied into the hot loop.
struct EncodeSide {
  using Packed = const uint8_t*;

  BitEncoder coder;
  ProbabilityMap* map;
  const uint8_t* plane;

  void codeHeaderByte(const HeaderNodes& nodes, Packed packed, uint32_t k) {
    encodeHeaderByte(coder, *map, nodes, packed[k]);
  }
  void enterStrip(PlaneStrips& strips, Packed packed) {
    strips.load(packed);
    plane = strips.buffer();
  }
  void leaveStrip(PlaneStrips&, Packed) {}

  [[gnu::always_inline]] uint32_t codePixel(uint64_t i, uint32_t prev, uint8_t& state,
                                            uint32_t row) {
    const uint32_t pixel = plane[i];
    assert(pixel <= 1);
    encodeDecision(coder, *map, state, row, pixel ^ prev);
    return pixel;
  }

  // The coder step alone, with the probability the caller's model gives.
  [[gnu::always_inline]] uint32_t codePixelAt(uint64_t i, uint32_t prev, uint32_t probability) {
    const uint32_t pixel = plane[i];
    assert(pixel <= 1);
    coder.encodeBit(probability, pixel ^ prev);
    return pixel;
  }

  // Codes decisions 0 with the lowest probability for the pixels from i on that equal `value`,
  // up to end; returns the first position not coded.
  [[gnu::always_inline]] uint64_t codeLikelyZeros(uint64_t i, uint64_t end, uint32_t value) {
    const uint64_t count = sameValueRun(plane + i, end - i, value);
    coder.encodeLikelyZeros(count);
    return i + count;
  }
};

struct DecodeSide {
  using Packed = uint8_t*;

  BitDecoder coder;
  ProbabilityMap* map;
  uint8_t* plane;

  void codeHeaderByte(const HeaderNodes& nodes, Packed packed, uint32_t k) {
    packed[k] = decodeHeaderByte(coder, *map, nodes);
  }
  void enterStrip(PlaneStrips& strips, Packed) { plane = strips.buffer(); }
  void leaveStrip(PlaneStrips& strips, Packed packed) { strips.store(packed); }

  [[gnu::always_inline]] uint32_t codePixel(uint64_t i, uint32_t prev, uint8_t& state,
                                            uint32_t row) {
    const uint32_t pixel = prev ^ decodeDecision(coder, *map, state, row);
    plane[i] = static_cast<uint8_t>(pixel);
    return pixel;
  }

  [[gnu::always_inline]] uint32_t codePixelAt(uint64_t i, uint32_t prev, uint32_t probability) {
    const uint32_t pixel = prev ^ coder.decodeBit(probability);
    plane[i] = static_cast<uint8_t>(pixel);
    return pixel;
  }

  // Decodes decisions 0 with the lowest probability for the pixels from i on, up to end, as long
  // as the next decision is 0; returns the first position not decoded.
  [[gnu::always_inline]] uint64_t codeLikelyZeros(uint64_t i, uint64_t end, uint32_t value) {
    const uint64_t count = coder.decodeLikelyZeros(end - i);
    std::memset(plane + i, static_cast<int>(value), count);
    return i + count;
  }
};

// A flat table's state bytes, the array in a register of the pixel loop: a stored state byte
// may alias anything, and would make the loop reload the array's address from the table.
struct FlatStates {
  uint8_t* states;
  [[gnu::always_inline]] uint8_t& operator()(RowKey rowKey) const { return states[rowKey]; }
};

struct HashedStates {
  ContextPageTable* pages;
  [[gnu::always_inline]] uint8_t& operator()(RowKey rowKey) const {
    return pages->rowState(rowKey);
  }
};

// Codes the pixels from i on, all in one context (state byte `stateByte`, probability row
// `row`), while they equal `value` and i < end; returns the position after the last one coded
// and sets `last` to that pixel. The same steps as codePixel, but the state and its probability
// stay in registers while the state stays put (as it does once a long run has saturated it),
// so that a pixel does not wait for the previous pixel's stores to come back from memory.
template <class Side>
[[gnu::always_inline]] inline uint64_t codeUniformRun(Side& side, uint8_t& stateByte, uint32_t row,
                                                      uint64_t i, uint64_t end, uint32_t value,
                                                      uint32_t& last) {
  uint8_t state = stateByte;
  uint16_t* entry = &side.map->entry(row, state);
  uint32_t p = *entry;
  uint32_t pixel = value;
  do {
    if (adaptProbability(p, 0) == p && nextState(state, 0) == state) {
      // A long run has taken the state and the probability to where a decision 0 changes
      // neither: until a decision 1, only the coder moves. A probability that a decision 0
      // keeps is below 1/512, so the coder's is the lowest, 1 in 256.
      assert(quantize(p) == 1);
      i = side.codeLikelyZeros(i, end, value);
      if (i == end) break;
    }
    pixel = side.codePixelAt(i, value, quantize(p));
    ++i;
    if (pixel != value) [[unlikely]] {
      // Decision 1 ends the run.
      *entry = adaptProbability(p, 1);
      state = nextState(state, 1);
      break;
    }
    p = adaptProbability(p, 0);
    *entry = static_cast<uint16_t>(p);
    const uint8_t next = nextState(state, 0);
    if (next != state) {
      state = next;
      entry = &side.map->entry(row, state);
      p = *entry;
    }
  } while (i < end);
  stateByte = state;
  last = pixel;
  return i;
}

// Uniform runs shorter than this are coded the ordinary way: restarting the windows after
// one costs about as much as coding this many pixels with them.
constexpr uint32_t MinUniformRun = 16;

// The full zone of a plane at least 4 wide, positions [i, n): nearly every pixel of a sheet
// passes here. A function of its own working on its own copy of the side, so that the coder's
// interval and the context windows stay in registers: every store of a state byte or a plane
// byte may alias anything, and would force fields seen through a reference back to memory.
//
// A pixel whose key is that of an all-0 or all-1 neighbourhood may begin a uniform run:
// when the rows above keep that value for at least MinUniformRun pixels, those pixels are coded
// in that context directly, without the windows, until one of them differs (its successor's
// left neighbour then differs too); the windows restart after the run.
//
// `States` finds a row's state byte: FlatStates or HashedStates, the two kinds of table.
template <class Side, class States>
[[gnu::noinline]] Side codeSlidingZone(Side side, States states, uint64_t i, uint64_t n,
                                       uint32_t width, ContextKey keyMask, uint32_t prev) {
  const uint8_t* x = side.plane;
  const ContextKey uniformKeys[2] = {uncappedUniformKey(0, keyMask),
                                     uncappedUniformKey(1, keyMask)};
  SlidingContext context(x, i, width, keyMask);
  UniformRowsAbove above;
  uint64_t noRunBefore = i;  // the rows above are known not to stay uniform long enough
  while (i < n) {
    const ContextKey key = context.next(prev);
    if ((key == uniformKeys[0] || key == uniformKeys[1]) && i >= noRunBefore) [[unlikely]] {
      const uint32_t value = prev;  // the left neighbours hold it too: the key tells
      // Positions above pixels up to n - 1, read only before i. Pixel j sees a uniform
      // neighbourhood above while its rightmost neighbour above, j + ReachRightAbove, is
      // before `end`.
      const uint64_t end =
          above.extent(x, i, width, std::min(i + width - 1, n + ReachRightAbove), value);
      const uint64_t run = end > i + ReachRightAbove ? end - (i + ReachRightAbove) : 0;
      if (run >= MinUniformRun) {
        i = codeUniformRun(side, states(key >> ContextRowShift), key & ContextColumnMask, i,
                           i + run, value, prev);
        if (i < n) context = SlidingContext(x, i, width, keyMask);
        continue;
      }
      // The first pixel whose leftmost neighbour above lies beyond `end`.
      noRunBefore = end + ReachLeftAbove + 1;
    }
    prev = side.codePixel(i, prev, states(key >> ContextRowShift), key & ContextColumnMask);
    ++i;
  }
  return side;
}

// Codes the pixels of the current strip, at their positions in the strip buffer. The loop is split
// where the context changes shape: the start-up zone (before the deepest neighbour exists) uses
// only the previous pixel; the full zone forms the whole context. Widths of 4 or more slide the
// neighbour windows along with one read per window row; narrower planes gather every neighbour
// afresh, since some of them lie at or after the current pixel and must read 0. A strip's end may
// cut a uniform run; the pixels after it are coded with the same decisions in the next strip.
template <class Side>
void codeStrip(Side& side, ContextPageTable& pages, const PlaneShape& shape,
               const PlaneStrips& strips) {
  const uint8_t* x = side.plane;
  const uint32_t width = shape.width;
  const uint32_t planeSize = shape.planeSize;
  const uint32_t headerSize = std::min(shape.headerSize, planeSize);
  const uint64_t origin = strips.origin();
  uint64_t i = strips.begin() - origin;
  const uint64_t n = strips.end() - origin;
  const uint64_t fullStart =
      std::clamp(fullContextStart(headerSize, width), strips.begin(), strips.end()) - origin;
  // The first pixel's predecessor is 0, not the last header byte.
  uint32_t prev = strips.begin() > headerSize ? x[i - 1] : 0;
  for (; i < fullStart; ++i) {
    prev = side.codePixel(i, prev, pages.stateByte(prev << ContextRowShift), 0);
  }
  if (i >= n) return;

  if (width >= 4) {
    const ContextKey keyMask = contextKeyMask(planeSize);
    if (uint8_t* flat = pages.flatStates()) {
      side = codeSlidingZone(side, FlatStates{flat}, i, n, width, keyMask, prev);
    } else {
      side = codeSlidingZone(side, HashedStates{&pages}, i, n, width, keyMask, prev);
    }
  } else {
    const uint32_t pageMask = pageIndexMask(planeSize);
    for (; i < n; ++i) {
      const PixelContext ctx = contextOf(gatherNeighbourhood(x, i, width), pageMask);
      prev = side.codePixel(i, prev, pages.stateByte(contextKeyOf(ctx)), ctx.column);
    }
  }
}

static_assert(HeaderNodeCount == ContextPageTable::HeaderNodeBytes);

HeaderNodes headerNodes(ContextPageTable& pages) {
  return HeaderNodes(pages.headerNodes(), HeaderNodeCount);
}

// Codes the plane: the header bytes through the header tree, then the pixels strip by strip.
// Inlined into encode and decode, so that the side stays a local whose fields can live in
// registers.
template <class Side>
[[gnu::always_inline]] inline void codePlane(Side& side, const PlaneShape& shape,
                                             typename Side::Packed packed) {
  const uint32_t n = shape.planeSize;
  ContextPageTable pages(n);
  const uint32_t headerSize = std::min(shape.headerSize, n);
  ProbabilityMap map;
  map.initialize();
  side.map = &map;
  const HeaderNodes nodes = headerNodes(pages);
  for (uint32_t k = 0; k < headerSize; ++k) side.codeHeaderByte(nodes, packed, k);
  pages.beginPixels();
  PlaneStrips strips(shape);
  while (strips.next()) {
    side.enterStrip(strips, packed);
    codeStrip(side, pages, shape, strips);
    side.leaveStrip(strips, packed);
  }
}

}  // namespace

ByteBuffer DefaultCodec::encode(const PlaneShape& shape, std::span<const uint8_t> packed) {
  assert(packed.size() == packedSizeOf(shape));
  ByteBuffer payload;
  EncodeSide side{BitEncoder{}, nullptr, nullptr};
  side.coder.init(payload);
  codePlane(side, shape, packed.data());
  side.coder.finish();
  return payload;
}

void DefaultCodec::decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                          std::span<uint8_t> packed) {
  assert(packed.size() == packedSizeOf(shape));
  DecodeSide side{BitDecoder{}, nullptr, nullptr};
  side.coder.init(payload.data(), static_cast<uint32_t>(payload.size()));
  codePlane(side, shape, packed.data());
}

}  // namespace drel
