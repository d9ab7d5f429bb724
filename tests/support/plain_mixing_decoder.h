// The mixing codec's decoder written the plain way from docs/MIXING_FORMAT.md alone, for the
// tests to hold the codec to: every neighbour read by row and column from the plane, every
// context and hash gathered afresh at every pixel, every table a sparse map or a plain array.
// All three generations: the second adds tables sized to the plane, a layer of shapes pasted by
// reference before the pixels, and pixels those shapes make known left uncoded; the third names
// each placed shape from the shapes placed before it and takes its step from the line's baseline.
// Slow and obvious; it shares no code with src/codec_mixing/.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"
#include "common/plane_shape.h"

namespace drel::test {

namespace plain_mixing {

constexpr int64_t clampTo(int64_t v, int64_t lo, int64_t hi) {
  return std::min(std::max(v, lo), hi);
}

// The binary arithmetic decoder: 32-bit bounds, probabilities of a 1 in 4096ths.
class ArithmeticDecoder {
 public:
  explicit ArithmeticDecoder(std::span<const uint8_t> payload) : payload_(payload) {
    for (int k = 0; k < 4; ++k) value_ = value_ << 8 | nextByte();
  }

  int decode(uint32_t p) {
    assert(p >= 1 && p <= 4095);
    const uint32_t range = high_ - low_;
    const uint32_t split = low_ + (range >> 12) * p + (((range & 0xFFF) * p) >> 12);
    const int bit = value_ <= split ? 1 : 0;
    if (bit == 1) {
      high_ = split;
    } else {
      low_ = split + 1;
    }
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      low_ <<= 8;
      high_ = high_ << 8 | 0xFF;
      value_ = value_ << 8 | nextByte();
    }
    return bit;
  }

  // Once more than 8 bytes past the end have been read, the payload is exhausted.
  bool exhausted() const { return pastEnd_ > 8; }

 private:
  uint32_t nextByte() {
    if (pos_ < payload_.size()) return payload_[pos_++];
    ++pastEnd_;
    return 0u;
  }

  std::span<const uint8_t> payload_;
  size_t pos_ = 0;
  uint64_t pastEnd_ = 0;
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFFu;
  uint32_t value_ = 0;
};

// An adaptive bit for header bytes and run lengths.
struct BitModel {
  uint16_t q = 0x8000;

  int decode(ArithmeticDecoder& coder) {
    const int bit = coder.decode(static_cast<uint32_t>(clampTo(q >> 4, 16, 4080)));
    q = static_cast<uint16_t>(int32_t{q} + (((bit == 1 ? 0xFFFF : 0) - int32_t{q}) >> 4));
    return bit;
  }
};

constexpr std::array<int32_t, 33> SquashPoints = {
    1,    2,    4,    6,    10,   17,   27,   45,   74,   120,  194,
    311,  488,  747,  1102, 1546, 2048, 2550, 2994, 3349, 3608, 3785,
    3902, 3976, 4022, 4051, 4069, 4079, 4086, 4090, 4092, 4094, 4095};

// A logit in 256ths to a probability in 4096ths.
inline int32_t squash(int64_t logit) {
  const auto d = static_cast<int32_t>(clampTo(logit, -2047, 2047));
  const int32_t w = d & 127;
  const auto j = static_cast<size_t>((d >> 7) + 16);
  return (SquashPoints[j] * (128 - w) + SquashPoints[j + 1] * w + 64) >> 7;
}

// The smallest logit whose squash reaches p (2047 when none does); squash never falls, so one
// pass over the logits finds them all.
inline int32_t stretch(int32_t p) {
  static const std::vector<int32_t> table = [] {
    std::vector<int32_t> t(4096);
    int32_t d = -2047;
    for (int32_t q = 0; q < 4096; ++q) {
      while (d < 2047 && squash(d) < q) ++d;
      t[static_cast<size_t>(q)] = d;
    }
    return t;
  }();
  return table[static_cast<size_t>(p)];
}

// A slot: bits 0-15 the chance of a 1 in 65536ths xor 0x8000, bits 16-23 a count, bits 24-31 a
// check byte.
inline uint32_t probability16Of(uint32_t slot) { return (slot & 0xFFFF) ^ 0x8000; }
inline uint32_t countOf(uint32_t slot) { return (slot >> 16) & 0xFF; }
inline uint32_t probability12Of(uint32_t slot) { return probability16Of(slot) >> 4; }

inline uint32_t updatedSlot(uint32_t slot, int bit) {
  const int64_t p16 = probability16Of(slot);
  const uint32_t n = countOf(slot);
  const int64_t rate = 655360 / (10 * int64_t{n} + 13);
  const int64_t moved = p16 + ((((bit == 1 ? 0xFFFF : 0) - p16) * rate) >> 16);
  assert(moved >= 0 && moved <= 0xFFFF);
  const uint32_t count = std::min(n + 1, 255u);
  return (slot & 0xFF000000u) | count << 16 | (static_cast<uint32_t>(moved) ^ 0x8000);
}

// The models, numbered as the mixer's inputs are; 0 to 9 have templates, 2 to 9 hashed tables.
enum Model : size_t {
  Nested10,
  Nested16,
  Nested25,
  Nested36,
  Wide,
  Tall,
  FarHorizontal,
  Diagonal,
  Sparse,
  SparseWide,
  RunRow,
  Match,
  Glyph,
  ModelCount
};
constexpr size_t FirstHashed = Nested25;
constexpr size_t HashedCount = 8;

// Columns c + a .. c + b of row r - k (k = 0: the current row).
struct Span {
  int k;
  int a;
  int b;
};
using Template = std::vector<Span>;

// The templates of models 0 to 9, their spans in context order (the first span in the most
// significant bits); models 0 and 1 index direct tables by the context, 2 to 9 are hashed.
// clang-format off
inline const std::array<Template, 10>& templates() {
  static const std::array<Template, 10> t = {
      // 0: nested 10, 1: nested 16, 2: nested 25, 3: nested 36
      Template{{2, -1, 1}, {1, -2, 2}, {0, -2, -1}},
      Template{{2, -2, 2}, {1, -3, 3}, {0, -4, -1}},
      Template{{3, -1, 1}, {2, -3, 3}, {1, -4, 4}, {0, -6, -1}},
      Template{{4, -1, 1}, {3, -2, 2}, {2, -4, 4}, {1, -5, 5}, {0, -8, -1}},
      // 4: wide
      Template{{2, -8, 8}, {1, -10, 10}, {0, -6, -1}},
      // 5: tall
      Template{{12, 0, 0}, {11, 0, 0}, {10, 0, 0}, {9, 0, 0}, {8, 0, 0}, {7, 0, 0},
               {6, -1, 1}, {5, -1, 1}, {4, -1, 1}, {3, -1, 1}, {2, -1, 1}, {1, -1, 1}, {0, -2, -1}},
      // 6: far-horizontal
      Template{{1, -16, -16}, {1, -14, -14}, {1, -11, -11}, {1, -8, -8}, {1, -6, -6}, {1, -4, -4},
               {1, -1, 1}, {1, 4, 4}, {1, 6, 6}, {1, 8, 8}, {1, 11, 11}, {1, 14, 14}, {1, 16, 16},
               {0, -16, -16}, {0, -13, -13}, {0, -10, -10}, {0, -7, -7}, {0, -5, -5}, {0, -3, -1}},
      // 7: diagonal
      Template{{7, -7, -7}, {7, 7, 7}, {6, -6, -6}, {6, 0, 0}, {6, 6, 6}, {5, -5, -5}, {5, 0, 0},
               {5, 5, 5}, {4, -4, -4}, {4, 0, 0}, {4, 4, 4}, {3, -3, -3}, {3, 0, 0}, {3, 3, 3},
               {2, -2, -2}, {2, 0, 0}, {2, 2, 2}, {1, -1, 1}, {0, -2, -1}},
      // 8: sparse
      Template{{12, -6, -6}, {12, 0, 0}, {12, 6, 6}, {11, -3, -3}, {11, 3, 3},
               {10, -6, -6}, {10, 0, 0}, {10, 6, 6}, {9, -3, -3}, {9, 3, 3},
               {8, -6, -6}, {8, 0, 0}, {8, 6, 6}, {7, -3, -3}, {7, 3, 3},
               {6, -6, -6}, {6, 0, 0}, {6, 6, 6}, {5, -3, -3}, {5, 3, 3},
               {4, -6, -6}, {4, 0, 0}, {4, 6, 6}, {3, -3, -3}, {3, 3, 3},
               {0, -6, -6}, {0, -3, -1}},
      // 9: sparse-wide
      Template{{12, -8, -8}, {12, 0, 0}, {12, 8, 8}, {9, -4, -4}, {9, 4, 4},
               {6, -8, -8}, {6, 0, 0}, {6, 8, 8}, {4, -4, -4}, {4, 4, 4},
               {3, -8, -8}, {3, 8, 8}, {2, -4, -4}, {2, 4, 4}, {0, -8, -8}, {0, -4, -1}},
  };
  return t;
}
// clang-format on

// A hashed template's masks of window bits (the west pixel left out) and their rotations.
struct Packing {
  std::array<uint64_t, 13> mask{};
  std::array<int, 13> rotation{};
};

inline Packing packingOf(const Template& t) {
  Packing packing;
  for (const Span& s : t) {
    for (int d = s.a; d <= s.b; ++d) {
      assert(d >= -47 && d <= 16);
      if (s.k == 0 && d == -1) continue;
      packing.mask[static_cast<size_t>(s.k)] |= uint64_t{1} << (16 - d);
    }
  }
  uint64_t taken = 0;
  for (size_t k = 0; k < 13; ++k) {
    if (packing.mask[k] == 0) continue;
    int r = 0;
    while (r < 64 && (std::rotl(packing.mask[k], r) & taken) != 0) ++r;
    assert(r < 64);
    packing.rotation[k] = r;
    taken |= std::rotl(packing.mask[k], r);
  }
  return packing;
}

inline const std::array<Packing, 10>& packings() {
  static const std::array<Packing, 10> p = [] {
    std::array<Packing, 10> all{};
    for (size_t m = FirstHashed; m < FirstHashed + HashedCount; ++m) {
      all[m] = packingOf(templates()[m]);
    }
    return all;
  }();
  return p;
}

constexpr uint64_t Golden = 0x9E3779B97F4A7C15u;

constexpr std::array<uint8_t, 48> RunClass = {0, 0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6,
                                              6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                              7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
constexpr std::array<uint8_t, 18> DistanceClass = {0, 0, 1, 2, 3, 4, 4, 5, 5,
                                                   5, 6, 6, 6, 6, 6, 6, 6, 7};

inline int bitsOf(uint32_t x) { return static_cast<int>(std::bit_width(x)); }

// The hashed and match tables' bits in generation 2, from the pixel count of the plane (of a
// chain's first plane): 2^t slots, 2^(t-1) pairs, about four slots per pixel. Generation 1 is
// always 20. The one place that says how the tables follow the plane.
inline int tableBitsOf(uint64_t pixels) {
  return std::min(20, std::max(12, static_cast<int>(std::bit_width(pixels)) + 2));
}

// A number 0 .. 2^40 - 2 of the shape layer: m = x + 1 as its bit count in unary (Longer), then
// the bits below its top bit (Mantissa, by bit count and bit), every decision a bit model.
struct NumberModel {
  std::array<BitModel, 40> longer{};                    // [1..39]
  std::array<std::array<BitModel, 39>, 41> mantissa{};  // [1..40][0..38]

  // NewShapes and Placements: Longer[1] starts at q = 0.
  static NumberModel startingAtZero() {
    NumberModel model;
    model.longer[1].q = 0;
    return model;
  }

  uint64_t decode(ArithmeticDecoder& coder) {
    size_t k = 1;
    while (k < 40 && longer[k].decode(coder) == 1) ++k;
    uint64_t m = 1;
    for (size_t j = k - 1; j-- > 0;) {
      m = 2 * m + static_cast<uint64_t>(mantissa[k][j].decode(coder));
    }
    return m - 1;
  }
};

// A signed number from the number it is sent as: 0, -1, 1, -2, 2, ... for 0, 1, 2, 3, 4, ...
inline int64_t signedOf(uint64_t u) {
  return u % 2 == 0 ? static_cast<int64_t>(u / 2) : -static_cast<int64_t>((u - 1) / 2) - 1;
}

struct SignedModel {
  NumberModel number;
  int64_t decode(ArithmeticDecoder& coder) { return signedOf(number.decode(coder)); }
};

// A shape of the dictionary: `width` columns, `height` rows, one byte 0 or 1 per pixel, rows in
// order.
struct Shape {
  uint64_t width = 0;
  uint64_t height = 0;
  std::vector<uint8_t> pixels;
};

}  // namespace plain_mixing

namespace plain_mixing {
// A model of new shapes' pixels: decodes a shape of width columns and height rows (one byte 0 or 1
// per pixel, rows in order; none when the coder is exhausted before a pixel), keeping its state
// from shape to shape and plane to plane.
using NewShapePixels =
    std::function<std::optional<std::vector<uint8_t>>(ArithmeticDecoder&, uint32_t, uint32_t)>;
// Generation 3's model of them (support/plain_shape_bitmaps.h), a fresh one.
NewShapePixels shapeBitmapsModel();
}  // namespace plain_mixing

// Decodes mixing payloads into planes (header bytes, then one byte 0 or 1 per pixel), any
// payload, damaged ones included, of any generation. A new decoder decodes a plane alone; fed
// the payloads of a chain in order, it decodes the chain: every model goes on from the plane
// before (from generation 2 on the table size, the dictionary and the shape layer's models too,
// in generation 3 the follower lists and the shapes' offsets), only
// the match table, the current match, the glyph columns, the placements' line and the known
// pixels start afresh on every plane.
class PlainMixingDecoder {
 public:
  explicit PlainMixingDecoder(int generation = 1) : generation_(generation) {
    assert(generation >= 1 && generation <= 3);
    // Generation 3 starts every model of NewShapes and Placements at q = 0x8000.
    // and codes new shapes' pixels with a model of their own.
    if (generation == 3) {
      newShapes_ = plain_mixing::NumberModel();
      placements_ = plain_mixing::NumberModel();
      newShapePixels_ = plain_mixing::shapeBitmapsModel();
    }
    for (auto& set : mixerA_) set.fill(10000);
    for (auto& set : mixerB_) set.fill(10000);
    for (auto& set : mixerC_) set.fill(10000);
  }

  ByteBuffer decode(const PlaneShape& shape, std::span<const uint8_t> payload) {
    using namespace plain_mixing;
    n_ = shape.planeSize;
    h_ = std::min(shape.headerSize, shape.planeSize);
    const uint64_t pixels = n_ - h_;
    w_ = shape.width >= 1 && shape.width <= pixels ? shape.width : pixels;
    rows_ = pixels == 0 ? 0 : (pixels + w_ - 1) / w_;
    plane_.assign(n_, 0);
    known_.assign(n_, 0);
    // The chain's first plane sizes the tables.
    if (tableBits_ == 0) tableBits_ = generation_ >= 2 ? tableBitsOf(pixels) : 20;
    // What looks back into the plane before starts afresh.
    matchTable_.clear();
    source_ = 0;
    length_ = 0;
    glyphOffset_.assign(65536, 0);
    glyphHits_.assign(65536, 0);

    ArithmeticDecoder coder(payload);
    for (uint64_t k = 0; k < h_; ++k) {
      if (coder.exhausted()) return plane_;
      uint32_t node = 1;
      for (int bit = 0; bit < 8; ++bit) {
        node = 2 * node + static_cast<uint32_t>(headerTree_[node].decode(coder));
      }
      plane_[k] = static_cast<uint8_t>(node);
    }
    if (generation_ >= 2 && !decodeShapeLayer(coder)) return plane_;
    for (uint64_t r = 0; r < rows_; ++r) {
      row_ = static_cast<int64_t>(r);
      const auto rowLength = static_cast<int64_t>(std::min<uint64_t>(w_, pixels - r * w_));
      rowEqual_ = 1;
      length_ = 0;
      int64_t c = 0;
      while (c < rowLength) {
        if (coder.exhausted()) return plane_;
        column_ = c;
        if (isKnown(row_, c)) {
          // Pasted or beside what was pasted: not coded, no model learns from it.
          for (; c < rowLength && isKnown(row_, c); ++c) {
            rowEqual_ &= static_cast<int>(plane_[at(row_, c)] == pixel(row_ - 1, c));
          }
          length_ = 0;
          continue;
        }
        if (const int64_t extent = runExtent(rowLength); extent >= 8) {
          // A run stops short of the next known pixel.
          int64_t unknown = 0;
          while (unknown < extent && !isKnown(row_, c + unknown)) ++unknown;
          if (unknown >= 8) {
            c += decodeRun(coder, unknown);
            length_ = 0;
            continue;
          }
        }
        const int b = surelyPredicted() ? decodeSure(coder) : decodePixel(coder);
        rowEqual_ &= static_cast<int>(b == pixel(row_ - 1, c));
        ++c;
      }
    }
    return plane_;
  }

  // Of the plane decoded last, which bytes the shape layer made known (1), by plane position.
  const std::vector<uint8_t>& knownPixels() const { return known_; }

  // Decodes a new shape's pixels (width, height: one byte 0 or 1 per pixel, rows in order; none
  // when the coder is exhausted before a pixel), for a model of them other than the nested-16
  // slots: the caller's object keeps that model's state from shape to shape and plane to plane.
  using NewShapePixels = plain_mixing::NewShapePixels;
  void decodeNewShapePixelsWith(NewShapePixels decoder) { newShapePixels_ = std::move(decoder); }

 private:
  using Weights = std::array<int32_t, plain_mixing::ModelCount + 1>;

  // The shape layer: new shapes into the dictionary, then placements pasted into the plane.
  // False when decoding stops in it (the payload exhausted, or damage).
  bool decodeShapeLayer(plain_mixing::ArithmeticDecoder& coder) {
    using namespace plain_mixing;
    const uint64_t pixels = n_ - h_;
    if (generation_ == 3) {
      // The shapes a plane that stopped left out of the recency list stand before every other,
      // in their order.
      std::vector<size_t> missing;
      for (size_t t = 0; t < dictionary_.size(); ++t) {
        if (std::find(recency_.begin(), recency_.end(), t) == recency_.end()) missing.push_back(t);
      }
      recency_.insert(recency_.begin(), missing.begin(), missing.end());
    }
    if (coder.exhausted()) return false;
    // Generation 3: a decision of fixed probability says whether the layer holds anything.
    if (generation_ == 3 && coder.decode(1) == 0) return true;
    const uint64_t newShapes = newShapes_.decode(coder);
    // Generation 3: the plane's new shapes wait for their first placement, from this one on.
    size_t firstUnplaced = dictionary_.size();
    uint64_t area = 0;
    for (uint64_t k = 0; k < newShapes; ++k) {
      if (coder.exhausted()) return false;
      Shape shape;
      shape.width = shapeWidth_.decode(coder) + 1;
      shape.height = shapeHeight_.decode(coder) + 1;
      if (shape.width > w_ || shape.height > rows_) return false;
      area += shape.width * shape.height;
      if (area > pixels) return false;
      if (newShapePixels_) {
        std::optional<std::vector<uint8_t>> decoded = newShapePixels_(
            coder, static_cast<uint32_t>(shape.width), static_cast<uint32_t>(shape.height));
        if (!decoded) return false;
        shape.pixels = std::move(*decoded);
      } else {
        shape.pixels.assign(shape.width * shape.height, 0);
        for (uint64_t y = 0; y < shape.height; ++y) {
          for (uint64_t x = 0; x < shape.width; ++x) {
            if (coder.exhausted()) return false;
            uint32_t& slot = shapeSlots_[shapeContext(shape, y, x)];
            const int b =
                coder.decode(static_cast<uint32_t>(clampTo(probability12Of(slot), 1, 4095)));
            slot = updatedSlot(slot, b);
            shape.pixels[y * shape.width + x] = static_cast<uint8_t>(b);
          }
        }
      }
      // The new shapes stand before every older one, the first of them first (generation 3:
      // not before they are placed).
      if (generation_ == 2) {
        recency_.insert(recency_.begin() + static_cast<ptrdiff_t>(k), dictionary_.size());
      }
      dictionary_.push_back(std::move(shape));
      offset_.push_back(0);
    }

    if (coder.exhausted()) return false;
    const uint64_t placements = placements_.decode(coder);
    // The previous placement: its shape, left column, width, bottom row.
    bool previous = false;
    size_t p = 0;
    int64_t pl = 0;
    int64_t pw = 0;
    int64_t pb = 0;
    int64_t lineLeft = 0;
    int64_t lineBottom = 0;
    uint64_t placedArea = 0;
    // Generation 3: the shapes of the plane's last placements, the latest first, and the line's
    // baseline.
    std::vector<size_t> history;
    int64_t baseline = 0;
    for (uint64_t k = 0; k < placements; ++k) {
      if (coder.exhausted()) return false;
      size_t s = 0;
      if (generation_ == 2) {
        // Which shape: its predecessor's follower, or a rank in the recency list.
        const auto follows = previous ? follower_.find(p) : follower_.end();
        if (follows != follower_.end() && followerHit_.decode(coder) == 1) {
          s = follows->second;
        } else {
          const uint64_t rank = rank_.decode(coder);
          if (rank >= recency_.size()) return false;
          s = recency_[rank];
        }
      } else if (!predictedShape(coder, k, history, firstUnplaced, s)) {
        return false;
      }
      const auto listed = std::find(recency_.begin(), recency_.end(), s);
      if (listed != recency_.end()) recency_.erase(listed);
      recency_.insert(recency_.begin(), s);
      const Shape& shape = dictionary_[s];
      const auto sw = static_cast<int64_t>(shape.width);
      const auto sh = static_cast<int64_t>(shape.height);

      // Where: on the line of the previous placement, or at the start of a new line.
      bool sameLine = false;
      int64_t gap = 0;
      int64_t step = 0;
      int64_t x0 = 0;
      int64_t y1 = 0;
      if (!previous) {
        x0 = lineX_.decode(coder);
        y1 = lineY_.decode(coder);
      } else {
        const auto remembered = memory_.find({p, s});
        if (remembered != memory_.end() && pairHit_.decode(coder) == 1) {
          sameLine = true;
          gap = remembered->second.first;
          step = remembered->second.second;
        } else if (newLine_.decode(coder) == 0) {
          sameLine = true;
          // Generation 3 sends a remembered pair's gap as the change from the gap remembered.
          gap = generation_ == 3 && remembered != memory_.end()
                    ? remembered->second.first + gapAgain_.decode(coder)
                    : gap_.decode(coder);
          step = step_.decode(coder);
          // Generation 3 sends the step less what the shape's offset from the baseline expects.
          if (generation_ == 3) step += baseline + offset_[s] - pb;
        } else {
          x0 = lineLeft + lineX_.decode(coder);
          y1 = lineBottom + lineY_.decode(coder);
        }
        if (sameLine) {
          x0 = pl + pw + gap;
          y1 = pb + step;
        }
      }

      // The box must lie in the plane, and the boxes cover no more than the plane's pixels.
      if (x0 < 0 || x0 + sw > static_cast<int64_t>(w_) || y1 < sh - 1 ||
          y1 >= static_cast<int64_t>(rows_) || at(y1, x0 + sw - 1) >= n_) {
        return false;
      }
      placedArea += shape.width * shape.height;
      if (placedArea > pixels) return false;

      if (previous && generation_ == 2) follower_[p] = s;
      if (sameLine) {
        memory_[{p, s}] = {gap, step};
      } else {
        lineLeft = x0;
        lineBottom = y1;
      }
      if (generation_ == 3) {
        if (!sameLine) baseline = y1 - offset_[s];
        offset_[s] = clampTo(y1 - baseline, -(int64_t{1} << 32), int64_t{1} << 32);
      }
      paste(shape, x0, y1 - sh + 1);
      previous = true;
      p = s;
      pl = x0;
      pw = sw;
      pb = y1;
    }
    // Generation 3: the new shapes no placement named stand before every older one, in order.
    if (generation_ == 3) {
      for (size_t t = dictionary_.size(); t-- > firstUnplaced;) {
        recency_.insert(recency_.begin(), t);
      }
    }
    return true;
  }

  // Generation 3's shape of placement n (the plane's placements before it), from the plane's
  // next new shape not placed yet, the candidates the follower lists of the shapes placed last
  // give, or a rank in the recency list without the candidates refused. The follower lists and
  // the history learn it. False at damage.
  bool predictedShape(plain_mixing::ArithmeticDecoder& coder, uint64_t n,
                      std::vector<size_t>& history, size_t& firstUnplaced, size_t& s) {
    bool found = false;
    if (firstUnplaced < dictionary_.size() && firstPlacement_[n > 0 ? 1 : 0].decode(coder) == 1) {
      s = firstUnplaced++;
      found = true;
    }
    std::vector<size_t> tried;
    for (size_t o = 4; o >= 1 && !found; --o) {
      if (n < o) continue;
      const FollowerList& list = followers_[followerKey(history, o)];
      for (size_t j = 0; j < list.shapes.size() && !found; ++j) {
        const size_t c = list.shapes[j];
        if (std::find(tried.begin(), tried.end(), c) != tried.end()) continue;
        const size_t i =
            (((o - 1) * 8 + j) * 4 + (j == 0 ? list.sure : 0)) * 2 + (tried.empty() ? 0 : 1);
        tried.push_back(c);
        if (candidateHit_[i].decode(coder) == 1) {
          s = c;
          found = true;
        }
      }
    }
    if (!found) {
      const uint64_t rank = rank_.decode(coder);
      uint64_t position = 0;
      for (const size_t t : recency_) {
        if (std::find(tried.begin(), tried.end(), t) != tried.end()) continue;
        if (position == rank) {
          s = t;
          found = true;
          break;
        }
        ++position;
      }
      if (!found) return false;
    }
    for (size_t o = 1; o <= 4 && n >= o; ++o) {
      FollowerList& list = followers_[followerKey(history, o)];
      list.sure =
          !list.shapes.empty() && list.shapes[0] == s ? std::min<size_t>(list.sure + 1, 3) : 0;
      const auto at = std::find(list.shapes.begin(), list.shapes.end(), s);
      if (at != list.shapes.end()) list.shapes.erase(at);
      list.shapes.insert(list.shapes.begin(), s);
      const size_t most = o == 1 ? 8 : o == 2 ? 4 : o == 3 ? 2 : 1;
      if (list.shapes.size() > most) list.shapes.resize(most);
    }
    history.insert(history.begin(), s);
    if (history.size() > 4) history.resize(4);
    return true;
  }

  // The shapes a follower list follows: the last o placed, the latest first.
  static std::vector<size_t> followerKey(const std::vector<size_t>& history, size_t o) {
    return std::vector<size_t>(history.begin(), history.begin() + static_cast<ptrdiff_t>(o));
  }

  // The nested-16 context of a shape's pixel (y, x), read on the shape's own bitmap: outside the
  // shape, and from the pixel being coded on, pixels read 0.
  static size_t shapeContext(const plain_mixing::Shape& shape, uint64_t y, uint64_t x) {
    size_t v = 0;
    for (const plain_mixing::Span& s : plain_mixing::templates()[plain_mixing::Nested16]) {
      for (int d = s.a; d <= s.b; ++d) {
        const int64_t sy = static_cast<int64_t>(y) - s.k;
        const int64_t sx = static_cast<int64_t>(x) + d;
        int value = 0;
        if (sy >= 0 && sx >= 0 && sx < static_cast<int64_t>(shape.width) && (s.k > 0 || d < 0)) {
          value = shape.pixels[static_cast<uint64_t>(sy) * shape.width + static_cast<uint64_t>(sx)];
        }
        v = v << 1 | static_cast<size_t>(value);
      }
    }
    return v;
  }

  // A shape's 1 pixels are ink, the plane's 0, on paper, its 1: each ink pixel and its
  // neighbours in the plane not yet known become known as paper, then the ink pixel becomes ink.
  void paste(const plain_mixing::Shape& shape, int64_t left, int64_t top) {
    for (uint64_t y = 0; y < shape.height; ++y) {
      for (uint64_t x = 0; x < shape.width; ++x) {
        if (shape.pixels[y * shape.width + x] == 0) continue;
        const int64_t r = top + static_cast<int64_t>(y);
        const int64_t c = left + static_cast<int64_t>(x);
        for (int64_t dr = -1; dr <= 1; ++dr) {
          for (int64_t dc = -1; dc <= 1; ++dc) {
            const int64_t nr = r + dr;
            const int64_t nc = c + dc;
            if (nr < 0 || nc < 0 || nc >= static_cast<int64_t>(w_)) continue;
            if (static_cast<uint64_t>(nr) >= rows_ || at(nr, nc) >= n_) continue;
            if (known_[at(nr, nc)] == 0) plane_[at(nr, nc)] = 1;
            known_[at(nr, nc)] = 1;
          }
        }
        plane_[at(r, c)] = 0;
      }
    }
  }

  // The pixel at row r, column c, 0 outside the plane and from the pixel being coded on.
  int pixel(int64_t r, int64_t c) const {
    if (r < 0 || c < 0 || c >= static_cast<int64_t>(w_)) return 0;
    if (r > row_ || (r == row_ && c >= column_)) return 0;
    const uint64_t at = h_ + static_cast<uint64_t>(r) * w_ + static_cast<uint64_t>(c);
    return at < n_ ? plane_[at] : 0;
  }
  uint64_t at(int64_t r, int64_t c) const {
    return h_ + static_cast<uint64_t>(r) * w_ + static_cast<uint64_t>(c);
  }
  uint64_t position() const { return at(row_, column_); }
  bool isKnown(int64_t r, int64_t c) const { return known_[at(r, c)] != 0; }
  void put(int64_t c, int b) {
    plane_[h_ + static_cast<uint64_t>(row_) * w_ + static_cast<uint64_t>(c)] =
        static_cast<uint8_t>(b);
  }

  uint64_t contextOf(const plain_mixing::Template& t) const {
    uint64_t v = 0;
    for (const plain_mixing::Span& s : t) {
      for (int d = s.a; d <= s.b; ++d) {
        v = v << 1 | static_cast<uint64_t>(pixel(row_ - s.k, column_ + d));
      }
    }
    return v;
  }

  uint64_t hashOf(size_t model) const {
    const plain_mixing::Packing& packing = plain_mixing::packings()[model];
    uint64_t packed = 0;
    for (size_t k = 0; k < 13; ++k) {
      if (packing.mask[k] == 0) continue;
      uint64_t window = 0;
      for (int bit = 0; bit < 64; ++bit) {
        if ((packing.mask[k] >> bit & 1) == 0) continue;
        const int d = 16 - bit;
        window |= static_cast<uint64_t>(pixel(row_ - static_cast<int64_t>(k), column_ + d)) << bit;
      }
      packed |= std::rotl(window, packing.rotation[k]);
    }
    return packed * plain_mixing::Golden;
  }

  int64_t runRowContext() const {
    const int west = pixel(row_, column_ - 1);
    const int north = pixel(row_ - 1, column_);
    int run = 0;
    while (run < 47 && pixel(row_, column_ - 1 - run) == west) ++run;
    int dist = 0;
    while (dist < 17 && pixel(row_ - 1, column_ + dist) == north) ++dist;
    return plain_mixing::RunClass[static_cast<size_t>(run)] << 7 |
           plain_mixing::DistanceClass[static_cast<size_t>(dist)] << 4 | west << 3 | north << 2 |
           pixel(row_ - 2, column_) << 1 | rowEqual_;
  }

  // The length of the run the pixel being coded may start, or 0 when it starts none.
  int64_t runExtent(int64_t rowLength) {
    const int64_t c = column_;
    const int v = pixel(row_, c - 1);
    for (int64_t d = 1; d <= 8; ++d) {
      if (pixel(row_, c - d) != v) return 0;
    }
    for (int64_t d = -6; d <= 6; ++d) {
      if (pixel(row_ - 1, c + d) != v || pixel(row_ - 2, c + d) != v) return 0;
    }
    runValue_ = v;
    int64_t reach = rowLength;
    for (int64_t q = c + 7;; ++q) {
      if (q >= static_cast<int64_t>(w_) && v == 0) break;  // unbounded
      if (q - 6 - c >= 1024) {  // so far off that the cut at 1024 decides
        reach = std::min(q - 6, rowLength);
        break;
      }
      if (pixel(row_ - 1, q) != v || pixel(row_ - 2, q) != v) {
        reach = std::min(q - 6, rowLength);
        break;
      }
    }
    return std::min<int64_t>(reach - c, 1024);
  }

  // Decodes a run of extent `extent` from the pixel being coded; returns the pixels it covers.
  int64_t decodeRun(plain_mixing::ArithmeticDecoder& coder, int64_t extent) {
    const int v = runValue_;
    const auto e = static_cast<uint32_t>(extent);
    const int eb = plain_mixing::bitsOf(e);
    auto& whole = runWhole_[static_cast<size_t>(v)];
    auto& longer = runLonger_[static_cast<size_t>(v)];
    auto& mantissa = runMantissa_[static_cast<size_t>(v)];
    uint32_t length = e;
    if (whole[static_cast<size_t>(eb)].decode(coder) == 0) {
      int k = 1;
      while (k < eb && longer[static_cast<size_t>(k)].decode(coder) == 1) ++k;
      uint32_t m = 1;
      for (int j = k - 2; j >= 0; --j) {
        m = 2 * m + static_cast<uint32_t>(
                        mantissa[static_cast<size_t>(k)][static_cast<size_t>(j)].decode(coder));
      }
      length = std::min(m - 1, e - 1);
    }
    for (uint32_t k = 0; k < length; ++k) put(column_ + k, v);
    if (length == e) return extent;
    put(column_ + length, 1 - v);
    rowEqual_ = 0;
    return int64_t{length} + 1;
  }

  // A hashed model's slot for the pixel being coded: the table's key and the slot as read.
  struct HashedRead {
    uint64_t key = 0;
    uint32_t slot = 0;
  };
  HashedRead readHashed(size_t model) const {
    const uint64_t h = hashOf(model);
    const uint64_t pair = h >> (65 - tableBits_);
    const auto check = static_cast<uint32_t>((h >> (57 - tableBits_)) & 0xFF);
    HashedRead read;
    read.key = 2 * pair + static_cast<uint64_t>(pixel(row_, column_ - 1));
    const auto& table = hashed_[model - plain_mixing::FirstHashed];
    const auto found = table.find(read.key);
    const uint32_t stored = found == table.end() ? 0 : found->second;
    read.slot = stored >> 24 == check ? stored : check << 24;
    return read;
  }

  bool surelyPredicted() {
    const uint32_t v16 = nested16_[contextOf(plain_mixing::templates()[plain_mixing::Nested16])];
    const uint32_t v36 = readHashed(plain_mixing::Nested36).slot;
    const uint32_t p16 = plain_mixing::probability12Of(v16);
    const uint32_t p36 = plain_mixing::probability12Of(v36);
    return plain_mixing::countOf(v16) >= 16 && (p16 <= 128 || p16 >= 3967) &&
           plain_mixing::countOf(v36) >= 4 && (p36 <= 128 || p36 >= 3967) &&
           (p16 < 2048) == (p36 < 2048);
  }

  int decodeSure(plain_mixing::ArithmeticDecoder& coder) {
    using namespace plain_mixing;
    uint32_t& v16 = nested16_[contextOf(templates()[Nested16])];
    const HashedRead r36 = readHashed(Nested36);
    const int32_t sum = stretch(static_cast<int32_t>(probability12Of(v16))) +
                        stretch(static_cast<int32_t>(probability12Of(r36.slot)));
    const int b = coder.decode(static_cast<uint32_t>(clampTo(squash(sum * 5 / 8), 1, 4095)));
    put(column_, b);
    v16 = updatedSlot(v16, b);
    hashed_[Nested36 - FirstHashed][r36.key] = updatedSlot(r36.slot, b);
    length_ = 0;
    return b;
  }

  // A pixel through the pixel model: 13 slots read, three mixers, the map, then every update.
  int decodePixel(plain_mixing::ArithmeticDecoder& coder) {
    using namespace plain_mixing;
    const uint64_t i = position();
    const int west = pixel(row_, column_ - 1);
    const int north = pixel(row_ - 1, column_);

    // What each model reads.
    const auto ctx10 = static_cast<size_t>(contextOf(templates()[Nested10]));
    const auto ctx16 = static_cast<size_t>(contextOf(templates()[Nested16]));
    const auto runRow = static_cast<size_t>(runRowContext());
    std::array<HashedRead, HashedCount> hashed{};
    for (size_t k = 0; k < HashedCount; ++k) hashed[k] = readHashed(FirstHashed + k);
    std::array<uint32_t, ModelCount> slots{};
    slots[Nested10] = nested10_[ctx10];
    slots[Nested16] = nested16_[ctx16];
    for (size_t k = 0; k < HashedCount; ++k) slots[FirstHashed + k] = hashed[k].slot;
    slots[RunRow] = runRow_[runRow];

    // The match model: the pixel that followed this neighbourhood last, or the one after the
    // pixel it expected last.
    const uint64_t matchHash =
        (hashOf(Nested36) ^ std::rotl(hashOf(Wide), 21) ^ std::rotl(hashOf(Tall), 42)) * Golden;
    const uint64_t matchKey = 2 * (matchHash >> (65 - tableBits_)) + static_cast<uint64_t>(west);
    if (length_ == 0) {
      const auto found = matchTable_.find(matchKey);
      source_ = found == matchTable_.end() ? 0 : found->second;
    } else {
      source_ = source_ + 1;
    }
    int expected = 0;
    size_t matchSlot = 0;
    if (source_ != 0) {
      assert(source_ - 1 < i);
      expected = plane_[source_ - 1];
      matchSlot = (std::min<size_t>(length_, 31) + 1) << 1 | static_cast<size_t>(expected);
    }
    slots[Match] = matchConfidence_[matchSlot];

    // The glyph model: the offset that last predicted this column.
    const size_t column = static_cast<size_t>(column_) & 0xFFFF;
    const uint32_t offset = glyphOffset_[column];
    const bool glyphExpects = offset != 0 && offset <= i - h_;
    int glyph = 0;
    size_t glyphSlot = 0;
    if (glyphExpects) {
      glyph = plane_[i - offset];
      glyphSlot = (std::min<size_t>(glyphHits_[column], 31) + 1) << 1 | static_cast<size_t>(glyph);
    }
    slots[Glyph] = glyphConfidence_[glyphSlot];

    // Three mixers over the stretched probabilities and a bias, averaged; then the map.
    std::array<int64_t, ModelCount + 1> x{};
    for (size_t m = 0; m < ModelCount; ++m) {
      x[m] = stretch(static_cast<int32_t>(probability12Of(slots[m])));
    }
    x[ModelCount] = 256;
    int order = 0;
    for (const Model m : {Nested36, Nested25, Nested16, Nested10}) {
      if (countOf(slots[m]) >= 2) {
        order = static_cast<int>(m) + 1;
        break;
      }
    }
    const std::array<Weights*, 3> sets = {
        &mixerA_[static_cast<size_t>(order << 3 | west << 2 | north << 1 | rowEqual_)],
        &mixerB_[ctx10], &mixerC_[runRow]};
    std::array<int64_t, 3> dots{};
    for (size_t s = 0; s < 3; ++s) {
      int64_t sum = 0;
      for (size_t k = 0; k < x.size(); ++k) sum += x[k] * (*sets[s])[k];
      dots[s] = clampTo(sum >> 16, -2047, 2047);
    }
    const int64_t logit = (dots[0] + dots[1] + dots[2]) / 3;
    const int32_t pm = squash(logit);
    std::array<int32_t, 33>& map = mapEntries(ctx16);
    const int64_t s = logit + 2048;
    const auto lo = static_cast<size_t>(s >> 7);
    const int64_t weight = s & 127;
    const int64_t a = (map[lo] * (128 - weight) + map[lo + 1] * weight) >> 11;
    const int b = coder.decode(static_cast<uint32_t>(clampTo((pm + a + 1) >> 1, 1, 4095)));
    put(column_, b);

    // Every slot learns, the mixers unless they were already close, the map's nearer entry.
    nested10_[ctx10] = updatedSlot(slots[Nested10], b);
    nested16_[ctx16] = updatedSlot(slots[Nested16], b);
    for (size_t k = 0; k < HashedCount; ++k) {
      hashed_[k][hashed[k].key] = updatedSlot(slots[FirstHashed + k], b);
    }
    runRow_[runRow] = updatedSlot(slots[RunRow], b);
    matchConfidence_[matchSlot] = updatedSlot(slots[Match], b);
    glyphConfidence_[glyphSlot] = updatedSlot(slots[Glyph], b);

    const int64_t target = int64_t{b} << 12;
    if (target - pm >= 48 || pm - target >= 48) {
      for (size_t m = 0; m < 3; ++m) {
        const int64_t err = (target - squash(dots[m])) * 14;
        for (size_t k = 0; k < x.size(); ++k) {
          // 32-bit weights that wrap, as only a damaged payload can make them.
          const auto step = static_cast<uint32_t>((x[k] * err + 8192) >> 14);
          (*sets[m])[k] = static_cast<int32_t>(static_cast<uint32_t>((*sets[m])[k]) + step);
        }
      }
    }
    const size_t nearer = lo + static_cast<size_t>(weight >> 6);
    map[nearer] += ((b == 1 ? 0xFFFF : 0) - map[nearer]) >> 7;

    // The match goes on while it predicts right; the neighbourhood now leads to this pixel.
    if (source_ != 0) length_ = b == expected ? std::min<uint32_t>(length_ + 1, 65535) : 0;
    matchTable_[matchKey] = static_cast<uint32_t>(i + 1);

    // The column keeps an offset while it predicts right, takes the match's when the match
    // predicted right, and forgets slowly otherwise.
    if (glyphExpects && glyph == b) {
      glyphHits_[column] = static_cast<uint8_t>(std::min(glyphHits_[column] + 1, 255));
    } else if (source_ != 0 && length_ != 0) {
      glyphOffset_[column] = static_cast<uint32_t>(i - (source_ - 1));
      glyphHits_[column] = 0;
    } else {
      glyphHits_[column] = static_cast<uint8_t>(glyphHits_[column] >> 2);
    }
    return b;
  }

  // The map's 33 entries for a nested-16 context, made on first use.
  std::array<int32_t, 33>& mapEntries(size_t context) {
    const auto found = map_.find(context);
    if (found != map_.end()) return found->second;
    std::array<int32_t, 33> entries{};
    for (size_t j = 0; j < 33; ++j)
      entries[j] = plain_mixing::squash((static_cast<int64_t>(j) - 16) * 128) * 16;
    return map_.emplace(context, entries).first->second;
  }

  const int generation_;
  NewShapePixels newShapePixels_;
  int tableBits_ = 0;  // fixed by the first plane

  // The plane being decoded and the pixel being coded.
  ByteBuffer plane_;
  std::vector<uint8_t> known_;
  uint64_t n_ = 0;
  uint64_t h_ = 0;
  uint64_t w_ = 0;
  uint64_t rows_ = 0;
  int64_t row_ = 0;
  int64_t column_ = 0;
  int rowEqual_ = 1;
  int runValue_ = 0;

  // Models kept from plane to plane.
  std::array<plain_mixing::BitModel, 256> headerTree_{};
  std::array<std::array<plain_mixing::BitModel, 34>, 2> runWhole_{};
  std::array<std::array<plain_mixing::BitModel, 34>, 2> runLonger_{};
  std::array<std::array<std::array<plain_mixing::BitModel, 33>, 34>, 2> runMantissa_{};
  std::vector<uint32_t> nested10_ = std::vector<uint32_t>(1 << 10);
  std::vector<uint32_t> nested16_ = std::vector<uint32_t>(1 << 16);
  std::vector<uint32_t> runRow_ = std::vector<uint32_t>(1 << 10);
  std::array<std::unordered_map<uint64_t, uint32_t>, plain_mixing::HashedCount> hashed_;
  std::array<uint32_t, 66> matchConfidence_{};
  std::array<uint32_t, 66> glyphConfidence_{};
  std::vector<Weights> mixerA_ = std::vector<Weights>(40);
  std::vector<Weights> mixerB_ = std::vector<Weights>(1024);
  std::vector<Weights> mixerC_ = std::vector<Weights>(1024);
  std::unordered_map<size_t, std::array<int32_t, 33>> map_;

  // The shape layer's models, dictionary and memories, kept from plane to plane.
  plain_mixing::NumberModel newShapes_ = plain_mixing::NumberModel::startingAtZero();
  plain_mixing::NumberModel shapeWidth_;
  plain_mixing::NumberModel shapeHeight_;
  std::vector<uint32_t> shapeSlots_ = std::vector<uint32_t>(1 << 16);
  plain_mixing::NumberModel placements_ = plain_mixing::NumberModel::startingAtZero();
  plain_mixing::BitModel followerHit_;
  plain_mixing::NumberModel rank_;
  plain_mixing::BitModel pairHit_;
  plain_mixing::BitModel newLine_;
  plain_mixing::SignedModel gap_;
  plain_mixing::SignedModel step_;
  plain_mixing::SignedModel lineX_;
  plain_mixing::SignedModel lineY_;
  std::vector<plain_mixing::Shape> dictionary_;
  std::vector<size_t> recency_;                  // most recently placed first
  std::unordered_map<size_t, size_t> follower_;  // shape -> the shape after it
  std::map<std::pair<size_t, size_t>, std::pair<int64_t, int64_t>> memory_;  // -> (gap, step)

  // Generation 3's: the shapes seen after a sequence of shapes placed, most recently first, and
  // how many times running the first of them was right; each shape's offset from the baseline.
  struct FollowerList {
    std::vector<size_t> shapes;
    size_t sure = 0;
  };
  std::array<plain_mixing::BitModel, 2> firstPlacement_{};
  std::array<plain_mixing::BitModel, 256> candidateHit_{};
  plain_mixing::SignedModel gapAgain_;
  std::map<std::vector<size_t>, FollowerList> followers_;
  std::vector<int64_t> offset_;

  // Look-backs into the plane, started afresh on every plane.
  std::unordered_map<uint64_t, uint32_t> matchTable_;
  uint64_t source_ = 0;
  uint32_t length_ = 0;
  std::vector<uint32_t> glyphOffset_;
  std::vector<uint8_t> glyphHits_;
};

// One plane alone.
inline ByteBuffer plainMixingDecode(const PlaneShape& shape, std::span<const uint8_t> payload,
                                    int generation = 1) {
  return PlainMixingDecoder(generation).decode(shape, payload);
}

}  // namespace drel::test

// Generation 3's model of new shapes' pixels, which builds on the pieces above.
#include "support/plain_shape_bitmaps.h"  // NOLINT(build/include_order)
