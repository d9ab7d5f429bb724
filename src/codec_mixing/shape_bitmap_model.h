// The stronger model of a new dictionary shape's pixels: three contexts of the pixels above and
// to the left (the nested 16, a wide one hashed, and a small one that knows where in the box the
// pixel lies), mixed by two small logistic mixers and refined by an adaptive probability map,
// with the pixels a tight box forces coded as near certain. docs/MIXING_FORMAT.md 13.5 gives
// every bit of it. Integer arithmetic throughout, so that every build codes the same bytes.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec_mixing/context_slot.h"
#include "codec_mixing/logistic.h"
#include "codec_mixing/probability_refiner.h"
#include "codec_mixing/shape_finder.h"

namespace drel {

class ShapeBitmapModel {
 public:
  // Inputs of both mixers: the three contexts' logits, then the bias.
  static constexpr uint32_t Inputs = 4;
  static constexpr int32_t BiasInput = 256;
  // A context's start weight, 1/3 in 65536ths; the bias starts at 0.
  static constexpr int32_t InitialWeight = 22000;
  // Weight steps: (error in 4096ths) x LearningRate x (input logit) / 2^14, rounded.
  static constexpr int32_t LearningRate = 24;
  static constexpr uint32_t SetsA = 256;   // box edges and the two slots' confidence
  static constexpr uint32_t SetsB = 4096;  // the position context without its distances
  static constexpr uint32_t WideBits = 18;

  ShapeBitmapModel()
      : wide_(false),
        weightsA_(size_t{SetsA} * Inputs, InitialWeight),
        weightsB_(size_t{SetsB} * Inputs, InitialWeight),
        refiner_(false) {
    for (uint32_t s = 0; s < SetsA; ++s) weightsA_[size_t{s} * Inputs + Inputs - 1] = 0;
    for (uint32_t s = 0; s < SetsB; ++s) weightsB_[size_t{s} * Inputs + Inputs - 1] = 0;
  }

  // Codes the pixels of `shape` (1 ink), whose width and height are set, row by row from the
  // top left: the encoder's from `given`, the decoder's as decoded into `shape.pixels`. Returns
  // false where the payload ran out.
  template <class Side>
  bool code(Side& side, Shape& shape, const Shape* given) {
    const uint32_t width = shape.width;
    const uint32_t height = shape.height;
    assert(given == nullptr || given->pixels.size() == size_t{width} * height);
    shape.pixels.assign(size_t{width} * height, 0);
    // The pixels coded so far with a margin of paper: Top rows above, Side columns either side,
    // so that the templates read without bounds checks.
    const size_t stride = size_t{width} + 2 * Margin;
    padded_.assign(stride * (height + Top), 0);
    columnInk_.assign(width, 0);
    for (uint32_t y = 0; y < height; ++y) {
      uint32_t rowInk = 0;
      const uint8_t* row = padded_.data() + (y + Top) * stride + Margin;
      const uint32_t toBottom = std::min(height - 1 - y, 3u);
      for (uint32_t x = 0; x < width; ++x) {
        if (side.exhausted()) return false;
        const uint8_t* here = row + x;
        const auto px = [here, stride](int dy, int dx) -> uint32_t {
          return here[static_cast<ptrdiff_t>(stride) * dy + dx];
        };
        const uint32_t toRight = std::min(width - 1 - x, 3u);
        // The nested 16, as the second generation's shapes have it.
        uint32_t nested = 0;
        for (int d = -2; d <= 2; ++d) nested = nested << 1 | px(-2, d);
        for (int d = -3; d <= 3; ++d) nested = nested << 1 | px(-1, d);
        for (int d = -4; d <= -1; ++d) nested = nested << 1 | px(0, d);
        // The wide template, 35 pixels and the distances to the box's right and bottom edges.
        uint64_t wide = 0;
        for (int d = -2; d <= 2; ++d) wide = wide << 1 | px(-3, d);
        for (int d = -2; d <= 2; ++d) wide = wide << 1 | px(-4, d);
        for (int d = -1; d <= 1; ++d) wide = wide << 1 | px(-5, d);
        for (int d = -4; d <= 4; ++d) wide = wide << 1 | px(-2, d);
        for (int d = -4; d <= 4; ++d) wide = wide << 1 | px(-1, d);
        for (int d = -4; d <= -1; ++d) wide = wide << 1 | px(0, d);
        wide = wide << 4 | toRight << 2 | toBottom;
        const auto wideSlot = static_cast<uint32_t>((wide * WideHash) >> (64 - WideBits));
        // The position: six pixels, the box edges the pixel is on, whether its row and column
        // hold ink yet, and the distances to the right and bottom edges.
        const uint32_t edges = (y == 0 ? 1u : 0u) | (y + 1 == height ? 2u : 0u) |
                               (x == 0 ? 4u : 0u) | (x + 1 == width ? 8u : 0u);
        uint32_t position = px(-2, 0);
        for (int d = -1; d <= 1; ++d) position = position << 1 | px(-1, d);
        for (int d = -2; d <= -1; ++d) position = position << 1 | px(0, d);
        position = position << 4 | edges;
        position = position << 1 | (rowInk != 0 ? 1u : 0u);
        position = position << 1 | (columnInk_[x] != 0 ? 1u : 0u);
        position = position << 4 | toBottom << 2 | toRight;

        const SlotRef nestedSlot = nested_.at(nested);
        const SlotRef widePixel = wide_.at(wideSlot);
        const SlotRef positionSlot = position_.at(position);
        const int32_t inputs[Inputs] = {stretch(slotProbability(nestedSlot.value)),
                                        stretch(slotProbability(widePixel.value)),
                                        stretch(slotProbability(positionSlot.value)), BiasInput};
        const uint32_t setA = edges | confidence(slotCount(widePixel.value)) << 4 |
                              confidence(slotCount(nestedSlot.value)) << 6;
        const uint32_t setB = position >> 4;
        int32_t* wa = &weightsA_[size_t{setA} * Inputs];
        int32_t* wb = &weightsB_[size_t{setB} * Inputs];
        const int32_t la = dot(inputs, wa);
        const int32_t lb = dot(inputs, wb);
        const int32_t logit = (la + lb) / 2;
        const auto mixed = static_cast<uint32_t>(squash(logit));
        const uint32_t refined = refiner_.refine(logit, nested & 0x3FF);
        uint32_t p = std::clamp<uint32_t>((mixed + 3 * refined) >> 2, 1, 4095);
        // The box is tight: its first and last rows and columns hold ink, so the last pixel of
        // such a row or column without ink so far is ink.
        if ((x + 1 == width && rowInk == 0 && (y == 0 || y + 1 == height)) ||
            (y + 1 == height && (x == 0 || x + 1 == width) && columnInk_[x] == 0)) {
          p = 4095;
        }
        const uint32_t bit =
            side.codeDecision(given != nullptr ? given->pixels[size_t{y} * width + x] : 0, p);
        nestedSlot.update(bit);
        widePixel.update(bit);
        positionSlot.update(bit);
        refiner_.update(bit);
        const int32_t target = static_cast<int32_t>(bit) << 12;
        train(inputs, wa, (target - squash(la)) * LearningRate);
        train(inputs, wb, (target - squash(lb)) * LearningRate);
        padded_[(y + Top) * stride + Margin + x] = static_cast<uint8_t>(bit);
        shape.pixels[size_t{y} * width + x] = static_cast<uint8_t>(bit);
        rowInk |= bit;
        columnInk_[x] |= static_cast<uint8_t>(bit);
      }
    }
    return true;
  }

 private:
  static constexpr uint32_t Top = 5;
  static constexpr uint32_t Margin = 4;
  static constexpr uint64_t WideHash = 0x9E3779B97F4A7C15;

  // 0 for a slot never seen, 1 seen once or twice, 2 up to 11 times, 3 more.
  static uint32_t confidence(uint32_t count) {
    return count == 0 ? 0 : count < 3 ? 1 : count < 12 ? 2 : 3;
  }
  // The logit of a weighted sum (weights with 16 fractional bits), rounded down and clamped.
  static int32_t dot(const int32_t* inputs, const int32_t* w) {
    int64_t sum = 0;
    for (uint32_t k = 0; k < Inputs; ++k) sum += int64_t{inputs[k]} * w[k];
    return static_cast<int32_t>(std::clamp<int64_t>(sum >> 16, -MaxLogit, MaxLogit));
  }
  // Steps of at most 2047 * 4095 * 24 / 2^14 < 12300; damaged payloads may drive weights
  // anywhere, and they wrap (as unsigned numbers), so decoding stays defined.
  static void train(const int32_t* inputs, int32_t* w, int32_t error) {
    for (uint32_t k = 0; k < Inputs; ++k) {
      const auto delta = static_cast<uint32_t>((inputs[k] * error + (1 << 13)) >> 14);
      w[k] = static_cast<int32_t>(static_cast<uint32_t>(w[k]) + delta);
    }
  }

  DirectSlotTable<uint32_t{1} << 16> nested_;
  DirectSlotTable<uint32_t{1} << WideBits> wide_;
  DirectSlotTable<uint32_t{1} << 16> position_;
  std::vector<int32_t> weightsA_;
  std::vector<int32_t> weightsB_;
  ProbabilityRefiner<1024> refiner_;
  std::vector<uint8_t> padded_;
  std::vector<uint8_t> columnInk_;
};

}  // namespace drel
