// Mixing codec driver: the header bytes, then the pixels row by row, each either predicted by
// the pixel model or, inside a uniform area, coded with its neighbours as one run length. One
// loop serves both directions.
#include "codec_mixing/mixing_codec.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

#include "codec_mixing/mixing_coder.h"
#include "codec_mixing/mixing_model.h"
#include "codec_mixing/pixel_templates.h"
#include "codec_mixing/row_windows.h"
#include "codec_mixing/table_memory.h"
#include "common/packed_plane.h"
#include "common/plane_memory.h"

namespace drel {
namespace {

// ---------------------------------------------------------------------------------------------
// Pixel model

// Mixer inputs: the eight template models, the run/row model and a constant bias.
constexpr uint32_t ModelCount = 13;
constexpr uint32_t HashedModels = 8;  // models 2-9
constexpr uint32_t MixerInputs = ModelCount + 1;
constexpr int32_t BiasInput = 256;

// Hashed tables: 2^20 slots (4 MiB) each; the match table: 2^20 positions.
constexpr uint32_t HashedTableBits = 20;
constexpr uint32_t MatchTableBits = 20;
constexpr uint32_t MatchLengthLimit = 31;
// Pixels predicted surely (see PixelModel::predictsSurely). Measured against coding every pixel
// with the mixers: these thresholds take 22 % of the instructions away for +0.68 % in size;
// margins of 64 (nested-16, count 16) and 128 (nested-36, count 2): 17 % for +0.39 %.
constexpr uint32_t SureCount16 = 16;
constexpr uint32_t SureMargin16 = 128;
constexpr uint32_t SureCount36 = 4;
constexpr uint32_t SureMargin36 = 128;
// Glyph model: per column (modulo ColumnMatches), the plane offset that predicted the pixel
// above, and how many rows in a row it has predicted right (up to GlyphHitLimit).
constexpr uint64_t ColumnMatches = 1 << 16;
constexpr uint32_t GlyphHitLimit = 31;

// Run/row model context: the current row's run length and the distance to the next change in
// the row above, both in 8 classes; the west, north and north-north pixels; whether the row so
// far equals the row above. RunClass[n] for a run of n pixels (1..47), DistanceClass[n] for n
// equal pixels from the north one rightwards (1..17).
constexpr std::array<uint8_t, 48> RunClass = {
    0, 0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7,  // 0-23
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 24-47
};
constexpr std::array<uint8_t, 18> DistanceClass = {0, 0, 1, 2, 3, 4, 4, 5, 5,
                                                   5, 6, 6, 6, 6, 6, 6, 6, 7};

// The pixel model: what it predicts from, what it learns, and the state kept between a
// prediction and its update.
constexpr uint64_t rotateHash(uint64_t h, int bits) { return std::rotl(h, bits); }

class PixelModel {
 public:
  PixelModel()
      : nested10_(1 << 10, FreshSlot),
        nested16_(1 << 16, FreshSlot),
        runRow_(1 << 10, FreshSlot),
        nested25_(HashedTableBits),
        nested36_(HashedTableBits),
        wide_(HashedTableBits),
        tall_(HashedTableBits),
        farHorizontal_(HashedTableBits),
        diagonal_(HashedTableBits),
        sparse_(HashedTableBits),
        sparseWide_(HashedTableBits),
        mixers_(5 * 8, 1 << 10, 1 << 10),
        refine16_(1 << 16),
        matchConfidence_(2 * (MatchLengthLimit + 2), FreshSlot),

        matchMemory_(sizeof(uint32_t) << MatchTableBits),
        matchTable_(reinterpret_cast<uint32_t*>(matchMemory_.data())),
        glyphConfidence_(2 * (GlyphHitLimit + 2), FreshSlot),
        glyphOffsets_(ColumnMatches, 0),
        glyphHits_(ColumnMatches, 0) {}

  // Forgets what points into the plane coded before (the match table's positions, the glyph
  // columns' offsets), so that the next plane starts its look-backs afresh; everything learned
  // stays.
  void startPlane() {
    std::fill_n(matchTable_, size_t{1} << MatchTableBits, 0u);
    std::fill(glyphOffsets_.begin(), glyphOffsets_.end(), 0u);
    std::fill(glyphHits_.begin(), glyphHits_.end(), uint8_t{0});
    matchSource_ = 0;
    matchLength_ = 0;
  }

  // Sets the hashed tables' pairs for the pixel the windows surround.
  [[gnu::always_inline]] void start(const RowWindows& w) {
    prepare(w);
    pairs_ = pending_;
    matchPair_ = pendingMatchPair_;
    matchLength_ = 0;
  }
  // Starts fetching the pairs for the next pixel from its windows, whose west pixel (the
  // current one, not yet known) reads 0.
  [[gnu::always_inline]] void prepare(const RowWindows& next) {
    const uint64_t h36 = hashRows<Nested36Rows>(next);
    const uint64_t hWide = hashRows<WideRows>(next);
    const uint64_t hTall = hashRows<TallRows>(next);
    pending_[0] = nested25_.locate(hashRows<Nested25Rows>(next));
    pending_[1] = nested36_.locate(h36);
    pending_[2] = wide_.locate(hWide);
    pending_[3] = tall_.locate(hTall);
    pending_[4] = farHorizontal_.locate(hashRows<FarHorizontalRows>(next));
    pending_[5] = diagonal_.locate(hashRows<DiagonalRows>(next));
    pending_[6] = sparse_.locate(hashRows<SparseRows>(next));
    pending_[7] = sparseWide_.locate(hashRows<SparseWideRows>(next));
    refine16_.prefetch(static_cast<uint32_t>(gatherTemplate<Nested16>(next)));
    // The match model's neighbourhood: the nested-36, wide and tall templates together.
    const uint64_t h = (h36 ^ rotateHash(hWide, 21) ^ rotateHash(hTall, 42)) * 0x9E3779B97F4A7C15;
    pendingMatchPair_ = &matchTable_[(h >> (64 - (MatchTableBits - 1))) << 1];
    __builtin_prefetch(pendingMatchPair_);
  }
  // Starts fetching the plane bytes the match and glyph models will likely read for the pixel
  // at position i, column `column` (the next one).
  [[gnu::always_inline]] void prefetchSources(const uint8_t* plane, uint64_t i,
                                              uint64_t column) const {
    if (matchLength_ != 0) __builtin_prefetch(plane + matchSource_);
    const uint32_t o = glyphOffsets_[column & (ColumnMatches - 1)];
    if (o != 0 && o <= i) __builtin_prefetch(plane + (i - o));
  }
  // Whether the nested-16 and nested-36 contexts both predict the pixel with near certainty, to
  // the same side (the nested-16 slot seen SureCount16 times and within SureMargin16 4096ths of
  // 0 or 1, the nested-36 one SureCount36 and SureMargin36). Such a pixel is coded with the two
  // slots alone, and only they learn it: it saves the mixers a pixel they would get right anyway.
  [[gnu::always_inline]] bool predictsSurely(const RowWindows& w) {
    const auto c16 = static_cast<uint32_t>(gatherTemplate<Nested16>(w));
    const uint32_t v16 = nested16_[c16];
    const uint32_t p16 = slotProbability(v16);
    if (slotCount(v16) < SureCount16 || (p16 > SureMargin16 && p16 < 4095 - SureMargin16)) {
      return false;
    }
    const SlotRef deep = selectSlot(pairs_[1], c16 & 1);
    const uint32_t p36 = slotProbability(deep.value);
    if (slotCount(deep.value) < SureCount36 || (p36 > SureMargin36 && p36 < 4095 - SureMargin36) ||
        (p36 < 2048) != (p16 < 2048)) {
      return false;
    }
    sure_ = {SlotRef{&nested16_[c16], v16}, deep};
    // The logits' average made a quarter more confident (the division rounds towards 0); plain
    // averages of the probabilities or of the logits cost 0.3 % more.
    sureProbability_ = static_cast<uint32_t>(
        std::clamp<int32_t>(squash((stretch(p16) + stretch(p36)) * 5 / 8), 1, 4095));
    return true;
  }
  uint32_t sureProbability() const { return sureProbability_; }
  // Learns the pixel predictsSurely() accepted. The match model starts afresh after it.
  [[gnu::always_inline]] void updateSure(uint32_t bit) {
    for (const SlotRef& slot : sure_) *slot.slot = updatedSlot(slot.value, bit);
    matchLength_ = 0;
  }

  // Moves on to the pixel prepare() was given.
  [[gnu::always_inline]] void next() {
    pairs_ = pending_;
    matchPair_ = pendingMatchPair_;
  }

  // Probability (4096ths, 1..4095) that the pixel the windows surround is 1. `rowEqual`: the
  // current row so far equals the row above.
  [[gnu::always_inline]] uint32_t predict(const RowWindows& w, uint32_t rowEqual,
                                          const uint8_t* plane, uint64_t i, uint64_t column,
                                          uint64_t pixelStart) {
    const auto c10 = static_cast<uint32_t>(gatherTemplate<Nested10>(w));
    const auto c16 = static_cast<uint32_t>(gatherTemplate<Nested16>(w));
    const uint32_t west = c10 & 1;
    slots_[0] = {&nested10_[c10], nested10_[c10]};
    slots_[1] = {&nested16_[c16], nested16_[c16]};
    for (uint32_t k = 0; k < HashedModels; ++k) slots_[2 + k] = selectSlot(pairs_[k], west);
    const uint32_t rc = runRowContext(w, rowEqual);
    slots_[10] = {&runRow_[rc], runRow_[rc]};
    // Match model: follow the last match while it predicts right, else take the position that
    // followed this neighbourhood last time.
    matchEntry_ = matchPair_ + west;
    if (matchLength_ == 0) {
      matchSource_ = *matchEntry_;
    } else {
      ++matchSource_;
    }
    uint32_t mc = 0;
    if (matchSource_ != 0) {
      expected_ = plane[matchSource_ - 1];
      mc = (std::min(matchLength_, MatchLengthLimit) + 1) << 1 | expected_;
    }
    slots_[11] = {&matchConfidence_[mc], matchConfidence_[mc]};
    // Glyph model: the offset that predicted the pixel above, tried on this one.
    glyphColumn_ = column & (ColumnMatches - 1);
    glyphOffset_ = glyphOffsets_[glyphColumn_];
    uint32_t gc = 0;
    if (glyphOffset_ != 0 && glyphOffset_ <= i - pixelStart) {
      glyphExpected_ = plane[i - glyphOffset_];
      gc = (std::min<uint32_t>(glyphHits_[glyphColumn_], GlyphHitLimit) + 1) << 1 | glyphExpected_;
    } else {
      glyphOffset_ = 0;
    }
    slots_[12] = {&glyphConfidence_[gc], glyphConfidence_[gc]};
    for (uint32_t k = 0; k < ModelCount; ++k)
      inputs_[k] = stretch(slotProbability(slots_[k].value));
    inputs_[ModelCount] = BiasInput;

    // The deepest nested template whose context was seen at least twice.
    const uint32_t order = slotCount(slots_[3].value) >= 2   ? 4
                           : slotCount(slots_[2].value) >= 2 ? 3
                           : slotCount(slots_[1].value) >= 2 ? 2
                           : slotCount(slots_[0].value) >= 2 ? 1
                                                             : 0;
    const uint32_t north = static_cast<uint32_t>(w.bits[1] >> windowBit(0)) & 1;
    // Mixer A by the deepest order seen and the nearest neighbours, B by the nested-10 context,
    // C by the run/row context.
    const int32_t logit =
        mixers_.mix(inputs_.data(), order << 3 | west << 2 | north << 1 | rowEqual, c10, rc);
    const auto mixed = static_cast<uint32_t>(squash(logit));
    const uint32_t r16 = refine16_.refine(logit, c16);
    return std::clamp<uint32_t>((mixed + r16 + 1) >> 1, 1, 4095);
  }

  // Learns the pixel last predicted.
  [[gnu::always_inline]] void update(uint32_t bit, uint64_t i) {
    for (uint32_t k = 0; k < ModelCount; ++k) *slots_[k].slot = updatedSlot(slots_[k].value, bit);
    if (matchSource_ != 0) matchLength_ = bit == expected_ ? std::min(matchLength_ + 1, 65535u) : 0;
    // The column keeps an offset that went on predicting right, else takes the match model's
    // when that one did.
    if (glyphOffset_ != 0 && glyphExpected_ == bit) {
      glyphHits_[glyphColumn_] =
          static_cast<uint8_t>(std::min<uint32_t>(glyphHits_[glyphColumn_] + 1, 255));
    } else if (matchSource_ != 0 && matchLength_ != 0) {
      glyphOffsets_[glyphColumn_] = static_cast<uint32_t>(i + 1 - matchSource_);
      glyphHits_[glyphColumn_] = 0;
    } else {
      glyphHits_[glyphColumn_] = static_cast<uint8_t>(glyphHits_[glyphColumn_] / 4);
    }
    *matchEntry_ = static_cast<uint32_t>(i + 1);
    mixers_.train(inputs_.data(), bit);
    refine16_.update(bit);
  }

 private:
  static uint32_t runRowContext(const RowWindows& w, uint32_t rowEqual) {
    const uint64_t left = w.bits[0] >> windowBit(-1);  // bit j: column c - 1 - j
    const auto west = static_cast<uint32_t>(left & 1);
    const auto run =
        static_cast<uint32_t>(std::countr_zero((west != 0 ? ~left : left) | uint64_t{1} << 47));
    const auto ahead = static_cast<uint32_t>(w.bits[1] << 47 >> 32);  // bit 31: column c + 0
    const uint32_t north = ahead >> 31;
    const auto distance =
        static_cast<uint32_t>(std::countl_zero((north != 0 ? ~ahead : ahead) | 1u << 14));
    const uint32_t northNorth = static_cast<uint32_t>(w.bits[2] >> windowBit(0)) & 1;
    return uint32_t{RunClass[run]} << 7 | uint32_t{DistanceClass[distance]} << 4 | west << 3 |
           north << 2 | northNorth << 1 | rowEqual;
  }

  std::vector<uint32_t> nested10_;
  std::vector<uint32_t> nested16_;
  std::vector<uint32_t> runRow_;
  HashedSlotTable nested25_;
  HashedSlotTable nested36_;
  HashedSlotTable wide_;
  HashedSlotTable tall_;
  HashedSlotTable farHorizontal_;
  HashedSlotTable diagonal_;
  HashedSlotTable sparse_;
  HashedSlotTable sparseWide_;
  MixerTriple<MixerInputs> mixers_;
  ProbabilityRefiner refine16_;
  std::vector<uint32_t> matchConfidence_;
  TableMemory matchMemory_;
  uint32_t* matchTable_;  // per neighbourhood hash pair: 1 + the last position it preceded
  uint32_t* matchPair_ = nullptr;
  uint32_t* pendingMatchPair_ = nullptr;
  uint32_t* matchEntry_ = nullptr;
  uint32_t matchSource_ = 0;  // 1 + the position predicting this pixel; 0: none
  uint32_t matchLength_ = 0;  // pixels predicted right in a row by the current match
  uint32_t expected_ = 0;
  std::vector<uint32_t> glyphConfidence_;
  std::vector<uint32_t> glyphOffsets_;  // 0: none
  std::vector<uint8_t> glyphHits_;
  uint64_t glyphColumn_ = 0;
  uint32_t glyphOffset_ = 0;
  uint32_t glyphExpected_ = 0;
  std::array<SlotRef, ModelCount> slots_{};
  std::array<SlotRef, 2> sure_{};
  uint32_t sureProbability_ = 0;
  std::array<SlotPair, HashedModels> pairs_{};
  std::array<SlotPair, HashedModels> pending_{};
  std::array<int32_t, MixerInputs> inputs_{};
};

// ---------------------------------------------------------------------------------------------
// Run lengths

// A uniform area is entered at a pixel whose 8 left neighbours and the 13 pixels from 6 left to
// 6 right in each of the two rows above all hold one value; it reaches as far right as the two
// rows above keep that value 6 pixels ahead. Shorter extents than MinRunExtent are coded pixel
// by pixel, and longer ones than MaxRunExtent are cut (one run stands for at most that many
// pixels).
constexpr uint32_t MinRunExtent = 8;
constexpr uint64_t MaxRunExtent = 1024;
static_assert(MaxRunExtent == MixingCodec::MaxRunPixels, "the bound counts runs of this length");
constexpr uint32_t RunCurrentReach = 8;
constexpr int32_t RunLeftReach = 6;
constexpr int32_t RunAhead = 6;

// Number of bits of n >= 1 (1..33).
constexpr uint32_t bitLength(uint64_t n) { return static_cast<uint32_t>(std::bit_width(n)); }

// A run length L in [0, E] for an extent E: "L == E" first; else L + 1 in Elias-gamma form, its
// bit length as a unary count capped at E's bit length, then the bits below the top one.
struct RunModel {
  std::array<std::array<BitModel, 34>, 2> whole{};
  std::array<std::array<BitModel, 34>, 2> longer{};
  std::array<std::array<std::array<BitModel, 33>, 34>, 2> mantissa{};
};

// ---------------------------------------------------------------------------------------------
// Header bytes: a binary tree over the 8 bits, MSB first, one adaptive probability per node.

struct HeaderByteModel {
  std::array<BitModel, 256> nodes{};
};

// ---------------------------------------------------------------------------------------------
// The two directions

struct EncodeSide {
  MixingEncoder coder;
  const uint8_t* plane;

  [[gnu::always_inline]] uint32_t codePixel(uint64_t i, uint32_t probability) {
    const uint32_t pixel = plane[i];
    assert(pixel <= 1);
    coder.encode(pixel, probability);
    return pixel;
  }
  [[gnu::always_inline]] uint32_t codeBit(uint32_t bit, BitModel& model) {
    coder.encode(bit, model.probability());
    model.update(bit);
    return bit;
  }
  uint8_t headerByte(uint64_t i) const { return plane[i]; }
  void setHeaderByte(uint64_t, uint8_t) {}
  static constexpr bool exhausted() { return false; }
  // Pixels equal to `value` from i on, at most `extent`.
  uint64_t runLength(uint64_t i, uint64_t extent, uint32_t value) const {
    const uint64_t pattern = value != 0 ? 0x0101010101010101 : 0;
    uint64_t n = 0;
    for (; n + 8 <= extent; n += 8) {
      uint64_t eight;
      std::memcpy(&eight, plane + i + n, 8);
      if (eight != pattern) break;
    }
    while (n < extent && plane[i + n] == value) ++n;
    return n;
  }
  void fillRun(uint64_t, uint64_t, uint64_t, uint32_t) {}
};

struct DecodeSide {
  MixingDecoder coder;
  uint8_t* plane;

  [[gnu::always_inline]] uint32_t codePixel(uint64_t i, uint32_t probability) {
    const uint32_t pixel = coder.decode(probability);
    plane[i] = static_cast<uint8_t>(pixel);
    return pixel;
  }
  [[gnu::always_inline]] uint32_t codeBit(uint32_t, BitModel& model) {
    const uint32_t bit = coder.decode(model.probability());
    model.update(bit);
    return bit;
  }
  uint8_t headerByte(uint64_t) const { return 0; }
  void setHeaderByte(uint64_t i, uint8_t byte) { plane[i] = byte; }
  // Past the payload's end and what its encoder leaves there: the rest of the plane stays 0.
  bool exhausted() const { return coder.exhausted(); }
  uint64_t runLength(uint64_t, uint64_t, uint32_t) const { return 0; }  // not known yet
  // Writes a run of `length` pixels of `value` at i, and the pixel that ended it when the run
  // stopped short of its extent.
  void fillRun(uint64_t i, uint64_t length, uint64_t extent, uint32_t value) {
    std::memset(plane + i, static_cast<int>(value), length);
    if (length < extent) plane[i + length] = static_cast<uint8_t>(value ^ 1);
  }
};

template <class Side>
void codeHeader(Side& side, HeaderByteModel& model, uint32_t headerSize) {
  for (uint32_t k = 0; k < headerSize && !side.exhausted(); ++k) {
    const uint32_t byte = side.headerByte(k);
    uint32_t node = 1;
    for (int b = 7; b >= 0; --b) {
      const uint32_t bit = side.codeBit((byte >> b) & 1, model.nodes[node]);
      node = node << 1 | bit;
    }
    side.setHeaderByte(k, static_cast<uint8_t>(node & 0xFF));
  }
}

// Codes a run length in [0, extent] (the encoder's is `length`); returns it.
template <class Side>
uint64_t codeRunLength(Side& side, RunModel& model, uint32_t value, uint64_t extent,
                       uint64_t length) {
  const uint32_t extentBits = bitLength(extent);
  if (side.codeBit(length == extent, model.whole[value][extentBits]) != 0) return extent;
  const uint64_t m = length + 1;  // 1..extent
  const uint32_t mBits = bitLength(m);
  uint32_t bits = 1;
  while (bits < extentBits && side.codeBit(mBits > bits, model.longer[value][bits]) != 0) ++bits;
  uint64_t decoded = 1;
  for (uint32_t j = bits - 1; j-- > 0;) {
    decoded = decoded << 1 | side.codeBit((m >> j) & 1, model.mantissa[value][bits][j]);
  }
  // Only a damaged payload gives a run past the extent; the decoder keeps within it.
  return std::min(decoded - 1, extent - 1);
}

// ---------------------------------------------------------------------------------------------
// Rows

// The value all the pixels that decide a run hold (0 or 1), or -1 where they differ.
int32_t uniformValue(const RowWindows& w) {
  constexpr uint64_t CurrentMask = ((uint64_t{1} << RunCurrentReach) - 1) << windowBit(-1);
  constexpr uint64_t AboveMask = ((uint64_t{1} << (RunAhead + RunLeftReach + 1)) - 1)
                                 << windowBit(RunAhead);
  const uint64_t current = w.bits[0] & CurrentMask;
  const uint64_t above1 = w.bits[1] & AboveMask;
  const uint64_t above2 = w.bits[2] & AboveMask;
  if ((current | above1 | above2) == 0) return 0;
  if (current == CurrentMask && above1 == AboveMask && above2 == AboveMask) return 1;
  return -1;
}

// First column from `from` on where row `rowsUp` does not hold `value` (columns past the
// width read 0); `Unbounded` where the whole rest of the row and beyond holds it.
constexpr uint64_t Unbounded = ~uint64_t{0};

uint64_t firstDifferent(const RowGeometry& g, uint64_t rowsUp, uint64_t from, uint32_t value) {
  if (rowsUp > g.row) return value == 0 ? Unbounded : from;
  const uint8_t* data = g.rowData(rowsUp);
  uint64_t c = from;
  const uint64_t pattern = value != 0 ? 0x0101010101010101 : 0;
  for (; c + 8 <= g.width; c += 8) {
    uint64_t eight;
    std::memcpy(&eight, data + c, 8);
    if (eight != pattern) break;
  }
  for (; c < g.width; ++c) {
    if (data[c] != value) return c;
  }
  return value == 0 ? Unbounded : std::max(c, from);
}

// The first column past the rows above's uniform stretch, remembered for the row: the rows
// above do not change while the row is coded.
struct ExtentCache {
  uint64_t from = 0;
  uint64_t end = 0;
  int32_t value = -1;

  uint64_t stretchEnd(const RowGeometry& g, uint64_t from2, uint32_t v) {
    if (value != static_cast<int32_t>(v) || from2 < from || from2 > end) {
      value = static_cast<int32_t>(v);
      from = from2;
      end = std::min(firstDifferent(g, 1, from2, v), firstDifferent(g, 2, from2, v));
    }
    return end;
  }
};

}  // namespace

struct MixingModels {
  PixelModel pixels;
  RunModel runs;
  HeaderByteModel header;
};

namespace {

using PlaneCoder = MixingModels;

// Codes the row of `length` pixels at g.row.
template <class Side, bool AllRowsAbove>
void codeRow(Side& side, PlaneCoder& models, const RowGeometry& g, uint64_t length) {
  const uint64_t rowStart = g.pixelStart + g.row * g.width;
  // The current pixel's windows and the next one's, swapped after each pixel.
  RowWindows buffers[2];
  RowWindows* current = &buffers[0];
  RowWindows* following = &buffers[1];
  loadWindows(*current, g, 0);
  models.pixels.start(*current);
  ExtentCache extents;
  uint32_t rowEqual = 1;
  uint64_t c = 0;
  while (c < length) {
    if (side.exhausted()) [[unlikely]]
      return;
    const int32_t uniform = uniformValue(*current);
    if (uniform >= 0) [[unlikely]] {
      const auto value = static_cast<uint32_t>(uniform);
      const uint64_t end = extents.stretchEnd(g, c + RunAhead + 1, value);
      const uint64_t reach = end == Unbounded ? length : std::min(end - RunAhead, length);
      const uint64_t extent = std::min(reach - c, MaxRunExtent);
      if (extent >= MinRunExtent) {
        const uint64_t i = rowStart + c;
        const uint64_t run =
            codeRunLength(side, models.runs, value, extent, side.runLength(i, extent, value));
        side.fillRun(i, run, extent, value);
        // The row above holds `value` all along the extent: only the pixel that ended the run
        // differs from it.
        if (run < extent) rowEqual = 0;
        const uint64_t next = c + run + (run < extent ? 1 : 0);
        if (next - c <= 32) {
          // A short step: slide the windows over it, cheaper than loading them afresh.
          const uint64_t runEnd = c + run;
          for (; c < next; ++c)
            advanceWindows<AllRowsAbove>(*current, g, c, c < runEnd ? value : value ^ 1);
        } else {
          c = next;
          if (c < length) loadWindows(*current, g, c);
        }
        if (c < length) models.pixels.start(*current);
        continue;
      }
    }
    RowWindows& w = *current;
    RowWindows& next = *following;
    advanceWindows<AllRowsAbove>(w, next, g, c, 0);
    models.pixels.prepare(next);
    models.pixels.prefetchSources(side.plane, rowStart + c + 1, c + 1);
    uint32_t pixel;
    if (models.pixels.predictsSurely(w)) {
      pixel = side.codePixel(rowStart + c, models.pixels.sureProbability());
      models.pixels.updateSure(pixel);
    } else {
      const uint32_t p =
          models.pixels.predict(w, rowEqual, side.plane, rowStart + c, c, g.pixelStart);
      pixel = side.codePixel(rowStart + c, p);
      models.pixels.update(pixel, rowStart + c);
    }
    rowEqual &= static_cast<uint32_t>(pixel == ((w.bits[1] >> windowBit(0)) & 1));
    next.bits[0] |= uint64_t{pixel} << windowBit(-1);
    std::swap(current, following);
    models.pixels.next();
    ++c;
  }
}

template <class Side>
void codePlane(Side& side, PlaneCoder& models, const PlaneShape& shape) {
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  codeHeader(side, models.header, headerSize);
  const uint64_t pixels = shape.planeSize - headerSize;
  if (pixels == 0) return;
  const uint64_t width = shape.width == 0 ? pixels : std::min<uint64_t>(shape.width, pixels);
  RowGeometry g{side.plane, headerSize, width, 0, 0};
  for (uint64_t start = 0; start < pixels && !side.exhausted(); start += width, ++g.row) {
    g.rowsAbove = static_cast<uint32_t>(std::min<uint64_t>(g.row, WindowRows));
    const uint64_t length = std::min(width, pixels - start);
    if (g.rowsAbove == WindowRows) {
      codeRow<Side, true>(side, models, g, length);
    } else {
      codeRow<Side, false>(side, models, g, length);
    }
  }
}

ByteBuffer encodePlane(const PlaneShape& shape, const uint8_t* plane, PlaneCoder& models) {
  ByteBuffer payload;
  EncodeSide side{MixingEncoder{}, plane};
  side.coder.init(payload);
  codePlane(side, models, shape);
  side.coder.finish();
  return payload;
}

void decodePlane(const PlaneShape& shape, std::span<const uint8_t> payload, uint8_t* plane,
                 PlaneCoder& models) {
  DecodeSide side{MixingDecoder{}, plane};
  side.coder.init(payload.data(), payload.size());
  codePlane(side, models, shape);
}

}  // namespace

// The models reach arbitrarily far back (the match and glyph models), so the whole plane is
// unpacked into plane bytes first and packed from them after.
ByteBuffer MixingCodec::encode(const PlaneShape& shape, std::span<const uint8_t> packed) {
  return MixingChain().encode(shape, packed);
}

void MixingCodec::decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                         std::span<uint8_t> packed) {
  MixingChain().decode(shape, payload, packed);
}

MixingChain::MixingChain() = default;
MixingChain::~MixingChain() = default;
MixingChain::MixingChain(MixingChain&&) noexcept = default;
MixingChain& MixingChain::operator=(MixingChain&&) noexcept = default;

PlaneCoder& MixingChain::modelsForNextPlane() {
  if (!models_) {
    models_ = std::make_unique<PlaneCoder>();
  } else {
    models_->pixels.startPlane();
  }
  return *models_;
}

ByteBuffer MixingChain::encode(const PlaneShape& shape, std::span<const uint8_t> packed) {
  PlaneMemory plane(shape.planeSize);
  unpackPlane(shape, packed, plane.data());
  return encodePlane(shape, plane.data(), modelsForNextPlane());
}

void MixingChain::decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                         std::span<uint8_t> packed) {
  PlaneMemory plane(shape.planeSize);
  decodePlane(shape, payload, plane.data(), modelsForNextPlane());
  packPlane(shape, plane.data(), packed);
}

}  // namespace drel
