// Payloads of the mixing codec's second or third generation written decision by decision, for tests
// that need a shape layer no encoder would write: damage placed exactly, every decision named. The
// coder's encoding side and the bit models are written here again; the pixels are not coded (a
// plane the placements cover whole needs none), except a run of 0s as long as its extent.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"
#include "support/plain_mixing_decoder.h"

namespace drel::test {

namespace writing {

// The binary arithmetic coder's encoding side, probabilities of a 1 in 4096ths.
class ArithmeticEncoder {
 public:
  void encode(uint32_t p, int bit) {
    const uint32_t range = high_ - low_;
    const uint32_t split = low_ + (range >> 12) * p + (((range & 0xFFF) * p) >> 12);
    if (bit == 1) {
      high_ = split;
    } else {
      low_ = split + 1;
    }
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      out_.push_back(static_cast<uint8_t>(high_ >> 24));
      low_ <<= 8;
      high_ = high_ << 8 | 0xFF;
    }
  }
  ByteBuffer finish() {
    out_.push_back(static_cast<uint8_t>((low_ + 0xFFFFFF) >> 24));
    ByteBuffer done;
    done.swap(out_);
    low_ = 0;
    high_ = 0xFFFFFFFFu;
    return done;
  }

 private:
  ByteBuffer out_;
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFFu;
};

// An adaptive bit: 16-bit q from one half, steps of 1/16, probabilities within 16..4080.
struct Bit {
  int32_t q = 0x8000;
  void encode(ArithmeticEncoder& coder, int b) {
    coder.encode(static_cast<uint32_t>(std::min(std::max(q >> 4, 16), 4080)), b);
    q += ((b == 1 ? 0xFFFF : 0) - q) >> 4;
  }
};

// A number x as m = x + 1: "longer than k bits?" for k = 1, 2, ... up to 39, then the bits of m
// below its top bit, from the highest.
struct Number {
  std::map<int, Bit> longer;
  std::map<std::pair<int, int>, Bit> mantissa;
  void encode(ArithmeticEncoder& coder, uint64_t x) {
    const uint64_t m = x + 1;
    int mb = 0;
    while (mb < 64 && (m >> mb) != 0) ++mb;
    for (int k = 1; k < 40; ++k) {
      longer[k].encode(coder, mb > k ? 1 : 0);
      if (mb <= k) break;
    }
    for (int j = mb - 2; j >= 0; --j) {
      mantissa[{mb, j}].encode(coder, static_cast<int>(m >> j & 1));
    }
  }
};

}  // namespace writing

// The shape layer's models by name, the shape pixels' slots, and the run model's bits that the
// cases here reach; carried from plane to plane as a chain carries them.
class LayerWriter {
 public:
  enum NumberName { NewShapes, ShapeWidth, ShapeHeight, Placements, Rank };
  enum SignedName { Gap, Step, LineX, LineY };
  enum BitName { FollowerHit, PairHit, NewLine, FirstPlacement0, FirstPlacement1 };

  // Generation 3 starts NewShapes and Placements at one half, and opens its layer with a
  // decision of fixed probability (layerUsed).
  explicit LayerWriter(int generation = 2) : generation_(generation) {
    if (generation == 3) {
      numbers_[NewShapes] = writing::Number();
      numbers_[Placements] = writing::Number();
    }
  }
  void layerUsed(int b) { coder_.encode(1, b); }

  void number(NumberName name, uint64_t x) { numbers_[name].encode(coder_, x); }
  void signedNumber(SignedName name, int64_t y) {
    signed_[name].encode(coder_,
                         y >= 0 ? 2 * static_cast<uint64_t>(y) : 2 * static_cast<uint64_t>(-y) - 1);
  }
  void bit(BitName name, int b) { bits_[name].encode(coder_, b); }

  // A new shape, rows top down, '#' for 1: its width and height, then its pixels, each with the
  // slot of its 16 neighbours on the shape (two rows above, the row so far).
  void shape(const std::vector<std::string>& rows) {
    const auto width = static_cast<int>(rows[0].size());
    const auto height = static_cast<int>(rows.size());
    number(ShapeWidth, static_cast<uint64_t>(width - 1));
    number(ShapeHeight, static_cast<uint64_t>(height - 1));
    if (generation_ == 3) {
      // Generation 3 codes them with its model of new shapes' pixels.
      std::vector<uint8_t> pixels;
      for (const std::string& row : rows) {
        for (const char c : row) pixels.push_back(c == '#' ? 1 : 0);
      }
      bitmaps_.code(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                    [&](int b, uint32_t p) { coder_.encode(p, b); });
      return;
    }
    const auto at = [&](int y, int x) {
      return y >= 0 && x >= 0 && x < width &&
                     rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#'
                 ? 1u
                 : 0u;
    };
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint32_t context = 0;
        for (int d = -2; d <= 2; ++d) context = context << 1 | at(y - 2, x + d);
        for (int d = -3; d <= 3; ++d) context = context << 1 | at(y - 1, x + d);
        for (int d = -4; d <= -1; ++d) context = context << 1 | at(y, x + d);
        uint32_t& slot = slots_[context];
        const int b = static_cast<int>(at(y, x));
        coder_.encode(std::min(std::max(plain_mixing::probability12Of(slot), 1u), 4095u), b);
        slot = plain_mixing::updatedSlot(slot, b);
      }
    }
  }

  // A run of the value 0 as long as its extent, whose bit count is `extentBits`.
  void wholeRunOfZeros(int extentBits) { whole_[extentBits].encode(coder_, 1); }

  ByteBuffer finish() { return coder_.finish(); }

 private:
  int generation_ = 2;
  PlainShapeBitmaps bitmaps_;
  writing::ArithmeticEncoder coder_;
  // NewShapes and Placements start sure of 0: their first "longer" decision at q = 0.
  std::array<writing::Number, 5> numbers_ = [] {
    std::array<writing::Number, 5> numbers;
    numbers[NewShapes].longer[1].q = 0;
    numbers[Placements].longer[1].q = 0;
    return numbers;
  }();
  std::array<writing::Number, 4> signed_;
  std::array<writing::Bit, 5> bits_;
  std::map<int, writing::Bit> whole_;
  std::map<uint32_t, uint32_t> slots_;
};

}  // namespace drel::test
