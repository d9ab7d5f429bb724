// Shape layer of the mixing codec's second and third generations: before the pixels, the shapes
// a plane adds to the dictionary (their bitmaps coded pixel by pixel) and the placements that
// paste dictionary shapes into the plane, each naming its shape (the second generation: by
// follower or recency rank; the third: by the followers of the shapes placed before it, then
// rank) and its position by the pair memory, a gap and step along the line, or a new line. One
// walk codes both directions, as the row walk does; the encoder's values come from the plan it
// is given.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codec_mixing/bit_model.h"
#include "codec_mixing/context_slot.h"
#include "codec_mixing/known_pixels.h"
#include "codec_mixing/recency_list.h"
#include "codec_mixing/shape_bitmap_model.h"
#include "codec_mixing/shape_finder.h"

namespace drel {

// What coding a decision costs, in 1/256 bits, for a chance of p 4096ths (1..4095) of the value
// coded: -log2(p / 4096), in integers so that every build makes the same choices with it.
constexpr uint32_t decisionCost(uint32_t p) {
  // log2(4096 / p) = 12 - log2(p); log2 of p normalised into [1, 2) bit by bit, by squaring.
  uint32_t whole = 0;
  while ((p >> (whole + 1)) != 0) ++whole;
  uint64_t x = uint64_t{p} << (31 - whole);  // p / 2^whole in 1.31 fixed point
  uint32_t fraction = 0;
  for (int k = 0; k < 8; ++k) {
    x = (x * x) >> 31;
    fraction <<= 1;
    if (x >= (uint64_t{2} << 31)) {
      x >>= 1;
      fraction |= 1;
    }
  }
  return (12 - whole) * 256 - fraction;
}
static_assert(decisionCost(2048) == 256 && decisionCost(4095) <= 1 && decisionCost(1) == 3072);

// The cost of coding `bit` with `model`, which it does not change.
constexpr uint32_t bitCost(const BitModel& model, uint32_t bit) {
  const uint32_t p = model.probability();
  return decisionCost(bit != 0 ? p : 4096 - p);
}

// A number 0 <= x <= MaxNumber: x + 1 as a unary count of its binary digits (up to 40), then its
// digits below the top one, MSB first, each decision with a bit model of its own.
class NumberModel {
 public:
  static constexpr uint32_t MaxDigits = 40;
  static constexpr uint64_t MaxNumber = (uint64_t{1} << MaxDigits) - 2;

  NumberModel() = default;
  // A count that is 0 on most planes (no shapes on a scan) starts sure of it: its first
  // decision starts at q = 0, so the plane pays next to nothing for the layer it does not use.
  struct MostlyZero {};
  explicit constexpr NumberModel(MostlyZero) { longer_[1].p = 0; }

  // Codes x (the encoder's; the decoder's is ignored) and returns it.
  template <class Side>
  uint64_t code(Side& side, uint64_t x) {
    assert(x <= MaxNumber);
    const uint64_t m = x + 1;
    const auto digits = static_cast<uint32_t>(std::bit_width(m));
    uint32_t k = 1;
    while (k < MaxDigits && side.codeBit(digits > k ? 1 : 0, longer_[k]) != 0) ++k;
    uint64_t decoded = 1;
    for (uint32_t j = k - 1; j-- > 0;) {
      decoded = decoded << 1 | side.codeBit(static_cast<uint32_t>(m >> j) & 1, mantissa_[k][j]);
    }
    return decoded - 1;
  }

  // What coding x would cost now (1/256 bits).
  uint32_t cost(uint64_t x) const {
    const uint64_t m = x + 1;
    const auto digits = static_cast<uint32_t>(std::bit_width(m));
    uint32_t total = 0;
    uint32_t k = 1;
    for (; k < MaxDigits; ++k) {
      total += bitCost(longer_[k], digits > k ? 1 : 0);
      if (digits <= k) break;
    }
    for (uint32_t j = digits - 1; j-- > 0;) {
      total += bitCost(mantissa_[digits][j], static_cast<uint32_t>(m >> j) & 1);
    }
    return total;
  }

 private:
  std::array<BitModel, MaxDigits> longer_{};                                   // by k = 1..39
  std::array<std::array<BitModel, MaxDigits - 1>, MaxDigits + 1> mantissa_{};  // [digits][j]
};

// A signed number y as the number 2y (y >= 0) or -2y - 1.
class SignedModel {
 public:
  static constexpr int64_t Limit = static_cast<int64_t>(NumberModel::MaxNumber / 2);

  template <class Side>
  int64_t code(Side& side, int64_t y) {
    assert(y >= -Limit && y <= Limit);
    const uint64_t u = y >= 0 ? 2 * static_cast<uint64_t>(y) : 2 * static_cast<uint64_t>(-y) - 1;
    const uint64_t decoded = number_.code(side, u);
    return (decoded & 1) == 0 ? static_cast<int64_t>(decoded / 2)
                              : -static_cast<int64_t>((decoded + 1) / 2);
  }
  uint32_t cost(int64_t y) const {
    return number_.cost(y >= 0 ? 2 * static_cast<uint64_t>(y) : 2 * static_cast<uint64_t>(-y) - 1);
  }

 private:
  NumberModel number_;
};

// Where a plane's pixels lie: P = pixels, in rows of `width` (the last may be partial).
struct PixelLayout {
  uint64_t pixels = 0;
  uint64_t width = 0;
  uint64_t rows = 0;
};

// The shape layer's models and dictionary, which a chain carries from plane to plane. The third
// generation names a placement's shape by what followed the same shapes before (the last four,
// three, two, one placed, each with a short list of their followers), a shape's first placement
// by one decision, and takes a line's baseline into the step from the shape before.
class ShapeLayer {
 public:
  static constexpr uint32_t NoShape = std::numeric_limits<uint32_t>::max();
  // `predicted`: the third generation's codes, the new shapes' pixels among them coded with
  // ShapeBitmapModel rather than the one nested-16 context of the second generation.
  explicit ShapeLayer(bool predicted = false) : predicted_(predicted) {
    if (predicted) {
      bitmaps_.emplace();
      // The layer's use is a decision of its own, which costs a plane without shapes next to
      // nothing: its counts need not start sure of 0.
      newShapes_ = NumberModel();
      placements_ = NumberModel();
    }
  }
  // The chance (4096ths) the third generation gives a plane's shape layer of holding anything.
  static constexpr uint32_t LayerUsedChance = 1;
  // A shape's 1 pixels are ink, which the plane holds as 0 (a PBM's black pixels, as the
  // container prepares its plane); paper is 1.
  static constexpr uint8_t Ink = 0;
  static constexpr uint8_t Paper = 1;

  // Whether the encoder can code `plan` on `plane` (one byte 0 or 1 per pixel of `layout`)
  // after this layer's dictionary: its shapes and boxes keep to the plane and the limits of the
  // codes, and the pixels it makes known are the plane's own. Fills `known` with those pixels.
  bool accepts(const ShapePlan& plan, const uint8_t* plane, const PixelLayout& layout,
               KnownPixels& known) const;

  // Codes the layer: the encoder the plan it was given (one that accepts() took), the decoder
  // what the payload says, pasting each placed shape into `plane` (the pixels, from row 0) and
  // marking what it makes known. Returns false where decoding stops: the payload exhausted, or
  // damage (a shape or box that does not fit the plane).
  template <class Side>
  bool code(Side& side, const ShapePlan& plan, const PixelLayout& layout, KnownPixels& known,
            uint8_t* plane);

  uint64_t dictionarySize() const { return dictionary_.size(); }

  // The layer of a chain's last plane is coded: its dictionary and models go before the row
  // walk, which would otherwise hold them to its end (the walk's own tables peak there).
  void forget() {
    bitmaps_.reset();
    std::vector<Shape>().swap(dictionary_);
    recency_ = RecencyList();
    std::vector<uint32_t>().swap(follower_);
    std::unordered_map<uint64_t, Step>().swap(memory_);
    for (auto& lists : followers_)
      std::unordered_map<ContextKey, Followers, ContextKeyHash>().swap(lists);
    std::vector<int64_t>().swap(baselineOffset_);
  }

 private:
  struct Step {
    int64_t gap;
    int64_t step;
  };

  // The followers of the shapes placed last, by context order o = 1..4 (the last o shapes):
  // the longest list an order keeps, most recently seen first.
  static constexpr uint32_t Orders = 4;
  static constexpr std::array<uint32_t, Orders> FollowerListLength = {8, 4, 2, 1};
  static constexpr uint32_t MaxFollowers = 8;
  static constexpr uint32_t MaxSure = 3;
  static constexpr int64_t MaxBaselineOffset = int64_t{1} << 32;
  using ContextKey = std::array<uint32_t, Orders>;
  struct ContextKeyHash {
    size_t operator()(const ContextKey& key) const {
      uint64_t h = 0;
      for (const uint32_t s : key) h = (h ^ s) * 0x9E3779B97F4A7C15;
      return static_cast<size_t>(h ^ h >> 29);
    }
  };
  struct Followers {
    std::array<uint32_t, MaxFollowers> shapes;
    uint32_t size = 0;
    uint32_t sure = 0;  // how many times in a row (up to MaxSure) the front came next
  };

  template <class Side>
  bool codeNewShapes(Side& side, const ShapePlan& plan, const PixelLayout& layout);
  // The third generation's shape of a placement (the encoder's `given`, NoShape in the
  // decoder); NoShape where the payload names none (damage).
  template <class Side>
  uint32_t codePredictedShape(Side& side, uint32_t given);
  // After a placement of `s`: the followers' lists of the shapes before learn it.
  void learnFollower(uint32_t s);
  ContextKey contextOf(uint32_t order) const {
    ContextKey key;
    key.fill(NoShape);
    for (uint32_t k = 0; k < order; ++k) key[k] = history_[k];
    return key;
  }
  template <class Side>
  bool codePlacements(Side& side, const ShapePlan& plan, const PixelLayout& layout,
                      KnownPixels& known, uint8_t* plane);

  static uint64_t pairKey(uint32_t previous, uint32_t shape) {
    return uint64_t{previous} << 32 | shape;
  }
  // Pastes `shape` with its top row at `top`, its left column at `left`: its ink and ring become
  // known, and in `plane` (where not null) the ink pixels Ink, the ring's pixels that were not
  // known yet Paper. `ink` (where not null) gathers the ink pixels.
  static void paste(const Shape& shape, int64_t top, int64_t left, KnownPixels& known,
                    uint8_t* plane, KnownPixels* ink);

  NumberModel newShapes_{NumberModel::MostlyZero{}};
  NumberModel shapeWidth_;
  NumberModel shapeHeight_;
  DirectSlotTable<uint32_t{1} << 16> shapeSlots_;
  std::optional<ShapeBitmapModel> bitmaps_;  // where set, codes the pixels instead
  NumberModel placements_{NumberModel::MostlyZero{}};
  BitModel followerHit_;
  NumberModel rank_;
  BitModel pairHit_;
  BitModel newLine_;
  SignedModel gap_;
  SignedModel gapAgain_;  // the third generation's
  SignedModel step_;
  SignedModel lineX_;
  SignedModel lineY_;

  bool predicted_;
  // The third generation's.
  std::array<BitModel, 2> firstPlacement_{};  // by whether a shape was placed before on the plane
  std::array<BitModel, Orders * MaxFollowers*(MaxSure + 1) * 2> candidateHit_{};
  std::array<uint32_t, Orders> history_{};  // the shapes placed last on this plane, latest first
  std::array<std::unordered_map<ContextKey, Followers, ContextKeyHash>, Orders> followers_;
  std::vector<int64_t> baselineOffset_;  // by shape: its bottom less its line's baseline, last
  uint64_t firstUnplaced_ = 0;           // this plane's new shapes from here on are not placed yet

  std::vector<Shape> dictionary_;
  RecencyList recency_;
  std::vector<uint32_t> follower_;  // by shape: the shape placed after it last, NoShape for none
  std::unordered_map<uint64_t, Step> memory_;  // by (previous shape, shape)
};

// The nested-16 context of pixel (y, x) of a shape: rows y - 2 (x - 2..x + 2), y - 1
// (x - 3..x + 3) and y (x - 4..x - 1), the first row in the highest bits; pixels outside the
// shape read 0.
inline uint32_t shapePixelContext(const Shape& shape, int64_t y, int64_t x) {
  const auto at = [&](int64_t row, int64_t column) -> uint32_t {
    if (row < 0 || column < 0 || column >= static_cast<int64_t>(shape.width)) return 0;
    return shape.pixels[static_cast<size_t>(row) * shape.width + static_cast<size_t>(column)];
  };
  uint32_t context = 0;
  for (int64_t d = -2; d <= 2; ++d) context = context << 1 | at(y - 2, x + d);
  for (int64_t d = -3; d <= 3; ++d) context = context << 1 | at(y - 1, x + d);
  for (int64_t d = -4; d <= -1; ++d) context = context << 1 | at(y, x + d);
  return context;
}

template <class Side>
bool ShapeLayer::code(Side& side, const ShapePlan& plan, const PixelLayout& layout,
                      KnownPixels& known, uint8_t* plane) {
  if (predicted_) {
    // The new shapes a plane that stopped early left unplaced join the recency list now, as
    // the plane's end would have put them there: the list holds every shape before the plane's.
    recency_.addToFront(static_cast<uint32_t>(dictionary_.size() - recency_.size()));
    firstUnplaced_ = dictionary_.size();
    if (side.exhausted()) return false;
    const uint32_t used = plan.newShapes.empty() && plan.placements.empty() ? 0 : 1;
    if (side.codeDecision(used, LayerUsedChance) == 0) return true;
  }
  if (!codeNewShapes(side, plan, layout)) return false;
  return codePlacements(side, plan, layout, known, plane);
}

template <class Side>
bool ShapeLayer::codeNewShapes(Side& side, const ShapePlan& plan, const PixelLayout& layout) {
  if (side.exhausted()) return false;
  const uint64_t count = newShapes_.code(side, plan.newShapes.size());
  const uint64_t first = dictionary_.size();
  bool whole = true;
  uint64_t area = 0;
  for (uint64_t n = 0; n < count && whole; ++n) {
    if (side.exhausted()) {
      whole = false;
      break;
    }
    const Shape* given = Side::Decodes ? nullptr : &plan.newShapes[n];
    Shape shape;
    const uint64_t width = shapeWidth_.code(side, given ? given->width - 1 : 0) + 1;
    const uint64_t height = shapeHeight_.code(side, given ? given->height - 1 : 0) + 1;
    if (width > layout.width || height > layout.rows) {
      whole = false;
      break;
    }
    area += width * height;
    if (area > layout.pixels) {
      whole = false;
      break;
    }
    shape.width = static_cast<uint32_t>(width);
    shape.height = static_cast<uint32_t>(height);
    if (bitmaps_) {
      if (!bitmaps_->code(side, shape, given)) {
        whole = false;
        break;
      }
      dictionary_.push_back(std::move(shape));
      continue;
    }
    shape.pixels.assign(width * height, 0);
    for (uint64_t y = 0; y < height && whole; ++y) {
      for (uint64_t x = 0; x < width; ++x) {
        if (side.exhausted()) {
          whole = false;
          break;
        }
        const SlotRef slot = shapeSlots_.at(
            shapePixelContext(shape, static_cast<int64_t>(y), static_cast<int64_t>(x)));
        const uint32_t p = std::clamp<uint32_t>(slotProbability(slot.value), 1, 4095);
        const uint32_t bit = side.codeDecision(given ? given->pixels[y * width + x] : 0, p);
        slot.update(bit);
        shape.pixels[y * width + x] = static_cast<uint8_t>(bit);
      }
    }
    if (!whole) break;
    dictionary_.push_back(std::move(shape));
  }
  if (predicted_) {
    // A new shape joins the recency list with its first placement.
    firstUnplaced_ = first;
    baselineOffset_.resize(dictionary_.size(), 0);
  } else {
    recency_.addToFront(static_cast<uint32_t>(dictionary_.size() - first));
    follower_.resize(dictionary_.size(), NoShape);
  }
  return whole;
}

template <class Side>
bool ShapeLayer::codePlacements(Side& side, const ShapePlan& plan, const PixelLayout& layout,
                                KnownPixels& known, uint8_t* plane) {
  if (side.exhausted()) return false;
  const uint64_t count = placements_.code(side, plan.placements.size());
  uint32_t previous = NoShape;
  history_.fill(NoShape);
  int64_t lineBaseline = 0;  // the third generation's: where the line's shapes stand
  int64_t previousLeft = 0;
  int64_t previousWidth = 0;
  int64_t previousBottom = 0;
  int64_t lineLeft = 0;
  int64_t lineBottom = 0;
  uint64_t area = 0;
  for (uint64_t n = 0; n < count; ++n) {
    if (side.exhausted()) return false;
    const Placement* given = Side::Decodes ? nullptr : &plan.placements[n];
    // The shape.
    uint32_t s = NoShape;
    if (predicted_) {
      s = codePredictedShape(side, given ? given->shape : NoShape);
      if (s == NoShape) return false;
      learnFollower(s);
    } else {
      if (previous != NoShape && follower_[previous] != NoShape) {
        const uint32_t hit = given ? (given->shape == follower_[previous] ? 1 : 0) : 0;
        if (side.codeBit(hit, followerHit_) != 0) s = follower_[previous];
      }
      if (s == NoShape) {
        const uint64_t rank = rank_.code(side, given ? recency_.rankOf(given->shape) : 0);
        if (rank >= recency_.size()) return false;
        s = recency_.at(rank);
      }
    }
    recency_.moveToFront(s);
    const Shape& shape = dictionary_[s];
    const int64_t sw = shape.width;
    const int64_t sh = shape.height;
    // The position.
    const int64_t wantLeft = given ? static_cast<int64_t>(given->left) : 0;
    const int64_t wantBottom = given ? static_cast<int64_t>(given->bottom) : 0;
    int64_t x0 = 0;
    int64_t y1 = 0;
    bool startsLine = true;
    Step along{0, 0};
    if (previous == NoShape) {
      x0 = lineX_.code(side, wantLeft);
      y1 = lineY_.code(side, wantBottom);
    } else {
      const Step wanted{wantLeft - (previousLeft + previousWidth), wantBottom - previousBottom};
      // The step the line's baseline and the shape's place on it make (the third generation
      // codes the step less this).
      const int64_t expected = predicted_ ? lineBaseline + baselineOffset_[s] - previousBottom : 0;
      const auto remembered = memory_.find(pairKey(previous, s));
      // The third generation codes a remembered pair's gap as the change from its memory.
      const bool again = predicted_ && remembered != memory_.end();
      const int64_t gapFrom = again ? remembered->second.gap : 0;
      SignedModel& gapModel = again ? gapAgain_ : gap_;
      bool same = false;
      if (remembered != memory_.end()) {
        const Step m = remembered->second;
        const uint32_t hit = given ? (m.gap == wanted.gap && m.step == wanted.step ? 1 : 0) : 0;
        if (side.codeBit(hit, pairHit_) != 0) {
          same = true;
          along = m;
        }
      }
      if (!same) {
        uint32_t fresh = 0;
        if (given) {
          // A new line where its offsets from the line's first shape cost less, as the models
          // stand, than the gap and step from the shape before.
          const uint32_t alongCost = bitCost(newLine_, 0) + gapModel.cost(wanted.gap - gapFrom) +
                                     step_.cost(wanted.step - expected);
          const uint32_t acrossCost = bitCost(newLine_, 1) + lineX_.cost(wantLeft - lineLeft) +
                                      lineY_.cost(wantBottom - lineBottom);
          fresh = acrossCost < alongCost ? 1 : 0;
        }
        if (side.codeBit(fresh, newLine_) == 0) {
          same = true;
          along.gap = gapFrom + gapModel.code(side, wanted.gap - gapFrom);
          along.step = expected + step_.code(side, wanted.step - expected);
        } else {
          x0 = lineLeft + lineX_.code(side, wantLeft - lineLeft);
          y1 = lineBottom + lineY_.code(side, wantBottom - lineBottom);
        }
      }
      if (same) {
        startsLine = false;
        x0 = previousLeft + previousWidth + along.gap;
        y1 = previousBottom + along.step;
      }
    }
    // The box must lie in the plane, the boxes cover at most the plane's pixels.
    if (x0 < 0 || x0 + sw > static_cast<int64_t>(layout.width) || y1 < sh - 1 ||
        y1 >= static_cast<int64_t>(layout.rows)) {
      return false;
    }
    const uint64_t lastPixel =
        static_cast<uint64_t>(y1) * layout.width + static_cast<uint64_t>(x0 + sw - 1);
    if (lastPixel >= layout.pixels) return false;
    area += static_cast<uint64_t>(sw * sh);
    if (area > layout.pixels) return false;
    // What the next placement goes on from.
    if (!predicted_ && previous != NoShape) follower_[previous] = s;
    if (startsLine) {
      lineLeft = x0;
      lineBottom = y1;
      if (predicted_) lineBaseline = y1 - baselineOffset_[s];
    } else {
      memory_[pairKey(previous, s)] = along;
    }
    if (predicted_) {
      // Kept within the rows a plane can have, so that no damaged chain of planes can drive the
      // sums out of range.
      baselineOffset_[s] = std::clamp(y1 - lineBaseline, -MaxBaselineOffset, MaxBaselineOffset);
    }
    previous = s;
    previousLeft = x0;
    previousWidth = sw;
    previousBottom = y1;
    paste(shape, y1 - sh + 1, x0, known, Side::Decodes ? plane : nullptr, nullptr);
  }
  if (predicted_) {
    // The new shapes the plane did not place join the recency list for the planes after.
    recency_.addToFront(static_cast<uint32_t>(dictionary_.size() - recency_.size()));
    firstUnplaced_ = dictionary_.size();
  }
  return true;
}

template <class Side>
uint32_t ShapeLayer::codePredictedShape(Side& side, uint32_t given) {
  if (firstUnplaced_ < dictionary_.size()) {
    const uint32_t first = given == firstUnplaced_ ? 1 : 0;
    if (side.codeBit(first, firstPlacement_[history_[0] != NoShape ? 1 : 0]) != 0) {
      recency_.addToFront(1);
      return static_cast<uint32_t>(firstUnplaced_++);
    }
  }
  // The followers of the last four shapes, then three, two, one, each shape asked once.
  constexpr uint32_t MostCandidates = 8 + 4 + 2 + 1;
  std::array<uint32_t, MostCandidates> tried{};
  uint32_t triedCount = 0;
  for (uint32_t order = Orders; order >= 1; --order) {
    if (history_[order - 1] == NoShape) continue;
    const auto found = followers_[order - 1].find(contextOf(order));
    if (found == followers_[order - 1].end()) continue;
    const Followers& list = found->second;
    for (uint32_t j = 0; j < list.size; ++j) {
      const uint32_t candidate = list.shapes[j];
      if (std::find(tried.begin(), tried.begin() + triedCount, candidate) !=
          tried.begin() + triedCount) {
        continue;
      }
      const uint32_t sure = j == 0 ? list.sure : 0;
      BitModel& model =
          candidateHit_[(((order - 1) * MaxFollowers + j) * (MaxSure + 1) + sure) * 2 +
                        (triedCount > 0 ? 1 : 0)];
      tried[triedCount++] = candidate;
      if (side.codeBit(given == candidate ? 1 : 0, model) != 0) return candidate;
    }
  }
  // The rank in the recency list without the shapes asked.
  std::array<uint64_t, MostCandidates> triedRanks{};
  for (uint32_t k = 0; k < triedCount; ++k) triedRanks[k] = recency_.rankOf(tried[k]);
  std::sort(triedRanks.begin(), triedRanks.begin() + triedCount);
  uint64_t wanted = 0;
  if (!Side::Decodes) {
    const uint64_t rank = recency_.rankOf(given);
    wanted = rank - static_cast<uint64_t>(std::lower_bound(triedRanks.begin(),
                                                           triedRanks.begin() + triedCount, rank) -
                                          triedRanks.begin());
  }
  uint64_t rank = rank_.code(side, wanted);
  if (rank >= recency_.size() - triedCount) return NoShape;
  for (uint32_t k = 0; k < triedCount && triedRanks[k] <= rank; ++k) ++rank;
  return recency_.at(rank);
}

inline void ShapeLayer::learnFollower(uint32_t s) {
  for (uint32_t order = 1; order <= Orders && history_[order - 1] != NoShape; ++order) {
    Followers& list = followers_[order - 1][contextOf(order)];
    list.sure = list.size > 0 && list.shapes[0] == s ? std::min(list.sure + 1, MaxSure) : 0;
    uint32_t at = 0;
    while (at < list.size && list.shapes[at] != s) ++at;
    if (at == list.size) {
      if (list.size < FollowerListLength[order - 1]) ++list.size;
      at = list.size - 1;
    }
    for (; at > 0; --at) list.shapes[at] = list.shapes[at - 1];
    list.shapes[0] = s;
  }
  for (uint32_t k = Orders - 1; k > 0; --k) history_[k] = history_[k - 1];
  history_[0] = s;
}

inline void ShapeLayer::paste(const Shape& shape, int64_t top, int64_t left, KnownPixels& known,
                              uint8_t* plane, KnownPixels* ink) {
  // Pasted run by run of ink in each shape row, which comes out as ink pixel by ink pixel (each
  // ring pixel not known yet becomes paper, then the ink pixel ink): a run's rings are three
  // row spans, and a known pixel changes only to ink, so only ink after its own ring matters.
  const auto paper = [plane](uint64_t k, uint64_t n) {
    if (plane != nullptr) std::memset(plane + k, Paper, n);
  };
  const auto width = static_cast<int64_t>(shape.width);
  for (int64_t y = 0; y < shape.height; ++y) {
    const uint8_t* row = shape.pixels.data() + static_cast<size_t>(y) * shape.width;
    for (int64_t x = 0; x < width;) {
      const uint8_t* inkStart =
          std::find_if(row + x, row + width, [](uint8_t v) { return v != 0; });
      if (inkStart == row + width) break;
      const uint8_t* inkEnd = std::find(inkStart, row + width, uint8_t{0});
      const int64_t from = left + (inkStart - row);
      const int64_t to = left + (inkEnd - row);
      for (int64_t dy = -1; dy <= 1; ++dy) {
        known.insertRowSpan(top + y + dy, from - 1, to + 1, paper);
      }
      const uint64_t k = known.indexOf(top + y, from);
      if (plane != nullptr) std::memset(plane + k, Ink, static_cast<size_t>(to - from));
      if (ink != nullptr) ink->insertRowSpan(top + y, from, to, [](uint64_t, uint64_t) {});
      x = inkEnd - row;
    }
  }
}

}  // namespace drel
