// Pixel model of the mixing codec: thirteen context models over the pixel's neighbourhood, each
// giving a slot, their logits mixed by three mixers and refined by a probability map. The models
// are listed once, in the order of the mixers' inputs, in PixelModel::predict.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "codec_mixing/context_slot.h"
#include "codec_mixing/glyph_model.h"
#include "codec_mixing/logistic.h"
#include "codec_mixing/match_model.h"
#include "codec_mixing/mixer_triple.h"
#include "codec_mixing/pixel_templates.h"
#include "codec_mixing/probability_refiner.h"
#include "codec_mixing/row_windows.h"

namespace drel {

// The models, numbered as the payload format numbers them; the mixers take their logits in this
// order, then a bias.
enum class Model : uint32_t {
  Nested10 = 0,
  Nested16 = 1,
  Nested25 = 2,
  Nested36 = 3,
  Wide = 4,
  Tall = 5,
  FarHorizontal = 6,
  Diagonal = 7,
  Sparse = 8,
  SparseWide = 9,
  RunRow = 10,
  Match = 11,
  Glyph = 12,
};
inline constexpr uint32_t ModelCount = static_cast<uint32_t>(Model::Glyph) + 1;
static_assert(ModelCount == 13);

// The models from Nested25 to SparseWide keep their slots in hashed tables, of 2^tableBits
// slots each (at most 2^20), as the match table.
inline constexpr uint32_t HashedModelCount = 8;
constexpr uint32_t hashedIndex(Model m) {
  return static_cast<uint32_t>(m) - static_cast<uint32_t>(Model::Nested25);
}
static_assert(hashedIndex(Model::SparseWide) + 1 == HashedModelCount);

// The direct tables' sizes: one slot per context value of their templates.
inline constexpr uint32_t Nested10Contexts = uint32_t{1} << templateSize(Nested10Template);
inline constexpr uint32_t Nested16Contexts = uint32_t{1} << templateSize(Nested16Template);

// Run/row model context (model 10): the current row's run length and the distance to the next
// change in the row above, both in 8 classes; the west, north and north-north pixels; whether the
// row so far equals the row above. RunClass[n] for a run of n pixels (1..47), DistanceClass[n]
// for n equal pixels from the north one rightwards (1..17).
inline constexpr std::array<uint8_t, 48> RunClass = {
    0, 0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7,  // 0-23
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 24-47
};
inline constexpr std::array<uint8_t, 18> DistanceClass = {0, 0, 1, 2, 3, 4, 4, 5, 5,
                                                          5, 6, 6, 6, 6, 6, 6, 6, 7};

constexpr uint32_t runRowContextOf(uint32_t runClass, uint32_t distanceClass, uint32_t west,
                                   uint32_t north, uint32_t northNorth, uint32_t rowEqual) {
  return runClass << 7 | distanceClass << 4 | west << 3 | north << 2 | northNorth << 1 | rowEqual;
}
inline constexpr uint32_t RunRowContexts = 1 << 10;
inline constexpr uint32_t MaxRunRowClass = 7;  // both classes take 3 bits
static_assert(*std::max_element(RunClass.begin(), RunClass.end()) == MaxRunRowClass &&
              *std::max_element(DistanceClass.begin(), DistanceClass.end()) == MaxRunRowClass);
static_assert(runRowContextOf(MaxRunRowClass, MaxRunRowClass, 1, 1, 1, 1) == RunRowContexts - 1);

[[gnu::always_inline]] inline uint32_t runRowContext(const RowWindows& w, uint32_t rowEqual) {
  const uint64_t left = w.bits[0] >> windowBit(-1);  // bit j: column c - 1 - j
  const auto west = static_cast<uint32_t>(left & 1);
  // The countr_zero stops at bit 47 and the countl_zero at bit 14: indexes within the tables.
  const auto run = static_cast<uint32_t>(
      std::countr_zero((west != 0 ? ~left : left) | uint64_t{1} << (RunClass.size() - 1)));
  const auto ahead = static_cast<uint32_t>(w.bits[1] << 47 >> 32);  // bit 31: column c + 0
  const uint32_t north = ahead >> 31;
  const auto distance = static_cast<uint32_t>(
      std::countl_zero((north != 0 ? ~ahead : ahead) | 1u << (32 - DistanceClass.size())));
  const uint32_t northNorth = static_cast<uint32_t>(w.bits[2] >> windowBit(0)) & 1;
  return runRowContextOf(RunClass[run], DistanceClass[distance], west, north, northNorth, rowEqual);
}

// Mixer A's weight set: the deepest nested template whose context was seen at least twice
// (order 1..4 for Nested10..Nested36, 0 for none), the west and north pixels and rowEqual.
// Mixer B's is the nested-10 context, mixer C's the run/row context.
inline constexpr uint32_t MaxOrder = 4;
constexpr uint32_t mixerASetOf(uint32_t order, uint32_t west, uint32_t north, uint32_t rowEqual) {
  return order << 3 | west << 2 | north << 1 | rowEqual;
}
inline constexpr uint32_t MixerASets = mixerASetOf(MaxOrder, 1, 1, 1) + 1;
static_assert(MixerASets == 5 * 8);
inline constexpr uint32_t MixerInputs = ModelCount + 1;  // and the bias
inline constexpr int32_t BiasInput = 256;

// Pixels predicted surely (see PixelModel::predictsSurely): the nested-16 slot seen
// SureCount16 times and within SureMargin16 4096ths of 0 or 1, the nested-36 one SureCount36
// and SureMargin36. Looser margins save more time and cost more bytes.
inline constexpr uint32_t SureCount16 = 16;
inline constexpr uint32_t SureMargin16 = 128;
inline constexpr uint32_t SureCount36 = 4;
inline constexpr uint32_t SureMargin36 = 128;

// The pixel model: what it predicts from, what it learns, and the state kept between a
// prediction and its update.
class PixelModel {
 public:
  // Hashed and match tables of 2^tableBits slots and entries.
  explicit PixelModel(uint32_t tableBits)
      : hashed_{HashedSlotTable(tableBits), HashedSlotTable(tableBits), HashedSlotTable(tableBits),
                HashedSlotTable(tableBits), HashedSlotTable(tableBits), HashedSlotTable(tableBits),
                HashedSlotTable(tableBits), HashedSlotTable(tableBits)},
        match_(tableBits),
        refine16_(tableBits >= 20) {}

  // Forgets what points into the plane coded before (the match table's positions, the glyph
  // columns' offsets), so that the next plane starts its look-backs afresh; everything learned
  // stays.
  void startPlane() {
    match_.startPlane();
    glyph_.startPlane();
  }

  // Sets the hashed tables' pairs for the pixel the windows surround, whose pixel before was not
  // coded by this model (the first of a row, or the first after a run).
  [[gnu::always_inline]] void start(const RowWindows& w) {
    prepare(w);
    prepareMixed(w);
    next();
    match_.restart();
  }
  // Finds the next pixel's nested-36 pair, which every pixel reads (see predictsSurely), from
  // its windows, whose west pixel (the current one, not yet known) reads 0; starts fetching it.
  [[gnu::always_inline]] void prepare(const RowWindows& next) {
    pendingH36_ = hashRows<Nested36Rows>(next);
    pending_[hashedIndex(Model::Nested36)] =
        hashed_[hashedIndex(Model::Nested36)].locate(pendingH36_, true);
    pendingMixed_ = false;
  }
  // Finds the rest of the next pixel's pairs, its match entry and refiner entries, which only a
  // pixel the mixers code reads, and starts fetching them. Called after a pixel the mixers
  // code: a pixel predicted surely is most often followed by another, which needs none of it,
  // and memory fetched for nothing slows the fetches that count. Where it was not called,
  // predict() finds them itself, a pixel late.
  [[gnu::always_inline]] void prepareMixed(const RowWindows& next) {
    locateMixed<true>(next, pending_, pendingH36_);
    refine16_.prefetch(static_cast<uint32_t>(gatherTemplate<Nested16Template>(next)));
    pendingMixed_ = true;
  }
  // Starts fetching the plane bytes the match and glyph models will likely read for the pixel
  // at position i, column `column` (the next one).
  [[gnu::always_inline]] void prefetchSources(const uint8_t* plane, uint64_t i,
                                              uint64_t column) const {
    match_.prefetchSource(plane);
    glyph_.prefetchSource(plane, i, column);
  }
  // Moves on to the pixel prepare() was given.
  [[gnu::always_inline]] void next() {
    pairs_ = pending_;
    mixed_ = pendingMixed_;
    h36_ = pendingH36_;
    match_.next();
  }

  // Whether the nested-16 and nested-36 contexts both predict the pixel with near certainty, to
  // the same side. Such a pixel is coded with the two slots alone, and only they learn it: it
  // saves the mixers a pixel they would get right anyway.
  [[gnu::always_inline]] bool predictsSurely(const RowWindows& w) {
    const auto c16 = static_cast<uint32_t>(gatherTemplate<Nested16Template>(w));
    const SlotRef shallow = nested16_.at(c16);
    const uint32_t p16 = slotProbability(shallow.value);
    if (slotCount(shallow.value) < SureCount16 ||
        (p16 > SureMargin16 && p16 < 4095 - SureMargin16)) {
      return false;
    }
    const SlotRef deep = selectSlot(pairs_[hashedIndex(Model::Nested36)], c16 & 1);
    const uint32_t p36 = slotProbability(deep.value);
    if (slotCount(deep.value) < SureCount36 || (p36 > SureMargin36 && p36 < 4095 - SureMargin36) ||
        (p36 < 2048) != (p16 < 2048)) {
      return false;
    }
    sure_ = {shallow, deep};
    // The logits' average made a quarter more confident (the division rounds towards 0): it
    // costs fewer bytes than a plain average of the logits or of the probabilities.
    sureProbability_ = static_cast<uint32_t>(
        std::clamp<int32_t>(squash((stretch(p16) + stretch(p36)) * 5 / 8), 1, 4095));
    return true;
  }
  uint32_t sureProbability() const { return sureProbability_; }
  // Learns the pixel predictsSurely() accepted. The match model starts afresh after it.
  [[gnu::always_inline]] void updateSure(uint32_t bit) {
    for (const SlotRef& slot : sure_) slot.update(bit);
    match_.restart();
  }

  // Probability (4096ths, 1..4095) that the pixel the windows surround, at position i and
  // column `column` of a plane whose pixels start at `pixelStart`, is 1. `rowEqual`: the current
  // row so far equals the row above.
  [[gnu::always_inline]] uint32_t predict(const RowWindows& w, uint32_t rowEqual,
                                          const uint8_t* plane, uint64_t i, uint64_t column,
                                          uint64_t pixelStart) {
    if (!mixed_) locateMixed<false>(w, pairs_, h36_);
    const auto c10 = static_cast<uint32_t>(gatherTemplate<Nested10Template>(w));
    const auto c16 = static_cast<uint32_t>(gatherTemplate<Nested16Template>(w));
    const uint32_t west = c10 & 1;
    const uint32_t rc = runRowContext(w, rowEqual);
    slot(Model::Nested10) = nested10_.at(c10);
    slot(Model::Nested16) = nested16_.at(c16);
    for (uint32_t k = 0; k < HashedModelCount; ++k) {
      slots_[static_cast<uint32_t>(Model::Nested25) + k] = selectSlot(pairs_[k], west);
    }
    slot(Model::RunRow) = runRow_.at(rc);
    slot(Model::Match) = match_.predict(plane, west);
    slot(Model::Glyph) = glyph_.predict(plane, i, column, pixelStart);
    for (uint32_t k = 0; k < ModelCount; ++k) {
      inputs_[k] = stretch(slotProbability(slots_[k].value));
    }
    inputs_[ModelCount] = BiasInput;

    const uint32_t order = seenTwice(Model::Nested36)   ? 4
                           : seenTwice(Model::Nested25) ? 3
                           : seenTwice(Model::Nested16) ? 2
                           : seenTwice(Model::Nested10) ? 1
                                                        : 0;
    const uint32_t north = static_cast<uint32_t>(w.bits[1] >> windowBit(0)) & 1;
    const int32_t logit =
        mixers_.mix(inputs_.data(), mixerASetOf(order, west, north, rowEqual), c10, rc);
    const auto mixed = static_cast<uint32_t>(squash(logit));
    const uint32_t r16 = refine16_.refine(logit, c16);
    return std::clamp<uint32_t>((mixed + r16 + 1) >> 1, 1, 4095);
  }

  // Learns the pixel at position i that predict() was given, which was `bit`.
  [[gnu::always_inline]] void update(uint32_t bit, uint64_t i) {
    for (const SlotRef& s : slots_) s.update(bit);
    match_.update(bit);
    glyph_.update(bit, i, match_);
    match_.remember(i);
    mixers_.train(inputs_.data(), bit);
    refine16_.update(bit);
  }

 private:
  // The pairs other than the nested-36 one into `pairs` and the match entry, from the windows
  // and their nested-36 hash h36: the next pixel's (Pending, fetched) or the current one's.
  template <bool Pending>
  [[gnu::always_inline]] void locateMixed(const RowWindows& w,
                                          std::array<SlotPair, HashedModelCount>& pairs,
                                          uint64_t h36) {
    const uint64_t hWide = hashRows<WideRows>(w);
    const uint64_t hTall = hashRows<TallRows>(w);
    const auto put = [&](Model m, uint64_t h) __attribute__((always_inline)) {
      pairs[hashedIndex(m)] = hashed_[hashedIndex(m)].locate(h, Pending);
    };
    put(Model::Nested25, hashRows<Nested25Rows>(w));
    put(Model::Wide, hWide);
    put(Model::Tall, hTall);
    put(Model::FarHorizontal, hashRows<FarHorizontalRows>(w));
    put(Model::Diagonal, hashRows<DiagonalRows>(w));
    put(Model::Sparse, hashRows<SparseRows>(w));
    put(Model::SparseWide, hashRows<SparseWideRows>(w));
    // The match model's neighbourhood: the nested-36, wide and tall templates together.
    if constexpr (Pending) {
      match_.prepare(h36, hWide, hTall);
      match_.prefetchPending();
    } else {
      match_.locateNow(h36, hWide, hTall);
    }
  }
  SlotRef& slot(Model m) { return slots_[static_cast<uint32_t>(m)]; }
  bool seenTwice(Model m) const { return slotCount(slots_[static_cast<uint32_t>(m)].value) >= 2; }

  DirectSlotTable<Nested10Contexts> nested10_;
  DirectSlotTable<Nested16Contexts> nested16_;
  std::array<HashedSlotTable, HashedModelCount> hashed_;
  DirectSlotTable<RunRowContexts> runRow_;
  MatchModel match_;
  GlyphModel glyph_;
  MixerTriple<MixerInputs, MixerASets, Nested10Contexts, RunRowContexts> mixers_;
  ProbabilityRefiner<Nested16Contexts> refine16_;

  std::array<SlotRef, ModelCount> slots_{};  // by Model, from predict() to update()
  std::array<int32_t, MixerInputs> inputs_{};
  std::array<SlotPair, HashedModelCount> pairs_{};    // by hashedIndex
  std::array<SlotPair, HashedModelCount> pending_{};  // the next pixel's
  bool mixed_ = false;         // pairs_ holds every pair, not only the nested-36 one
  bool pendingMixed_ = false;  // pending_ likewise
  uint64_t h36_ = 0;           // the current pixel's nested-36 hash
  uint64_t pendingH36_ = 0;    // the next pixel's
  std::array<SlotRef, 2> sure_{};
  uint32_t sureProbability_ = 0;
};

}  // namespace drel
