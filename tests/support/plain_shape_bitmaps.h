// The stronger model of new shapes' pixels (docs/MIXING_FORMAT.md 13.5) written the plain way from
// that document alone: every context gathered afresh at every pixel from the shape's bitmap, every
// table a plain array. It reuses the plain mixing decoder's arithmetic decoder, slots, squash and
// stretch, and shares no code with src/codec_mixing/.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/plain_mixing_decoder.h"

namespace drel::test {

// The model's state, carried from shape to shape and, along a chain, from plane to plane: a new
// object for a plane alone or a chain's first plane.
class PlainShapeBitmaps {
 public:
  using Decoder = plain_mixing::ArithmeticDecoder;

  PlainShapeBitmaps() {
    for (auto& set : mixerA_) set = {22000, 22000, 22000, 0};
    for (auto& set : mixerB_) set = {22000, 22000, 22000, 0};
    for (auto& entries : map_) {
      for (size_t j = 0; j < 33; ++j) {
        entries[j] = plain_mixing::squash((static_cast<int64_t>(j) - 16) * 128) * 16;
      }
    }
  }

  // Decodes a shape of `width` columns and `height` rows (both >= 1): one byte 0 or 1 (ink) per
  // pixel, row by row. None when the coder is exhausted before a pixel (the shape is then not
  // added; the model keeps what it learnt from the pixels before).
  std::optional<std::vector<uint8_t>> decode(Decoder& coder, uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(size_t{width} * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        if (coder.exhausted()) return std::nullopt;
        const Pixel pixel = read(pixels, width, height, y, x);
        const int b = coder.decode(pixel.p);
        pixels[size_t{y} * width + x] = static_cast<uint8_t>(b);
        learn(pixel, b);
      }
    }
    return pixels;
  }

  // The chance of a 1 of the pixel (y, x) given the pixels before it, then the model learns the
  // pixel's value: the encoding side of the same model, for tests that code shapes with it.
  template <typename CodeBit>
  void code(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, CodeBit codeBit) {
    std::vector<uint8_t> sofar(pixels.size(), 0);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const Pixel pixel = read(sofar, width, height, y, x);
        const int b = pixels[size_t{y} * width + x];
        codeBit(b, pixel.p);
        sofar[size_t{y} * width + x] = static_cast<uint8_t>(b);
        learn(pixel, b);
      }
    }
  }

 private:
  using Weights = std::array<int32_t, 4>;

  // What a pixel read: the slots' places, the mixers' sets, the inputs, the map's place, and p.
  struct Pixel {
    size_t nested = 0;
    size_t wide = 0;
    size_t position = 0;
    size_t setA = 0;
    size_t setB = 0;
    std::array<int64_t, 4> x{};
    int64_t dotA = 0;
    int64_t dotB = 0;
    size_t mapContext = 0;
    size_t lo = 0;
    int64_t w = 0;
    uint32_t p = 0;
  };

  static int conf(uint32_t n) {
    if (n == 0) return 0;
    if (n <= 2) return 1;
    if (n <= 11) return 2;
    return 3;
  }

  static int64_t dotOf(const std::array<int64_t, 4>& x, const Weights& w) {
    int64_t sum = 0;
    for (size_t i = 0; i < 4; ++i) sum += x[i] * int64_t{w[i]};
    return plain_mixing::clampTo(sum >> 16, -2047, 2047);
  }

  Pixel read(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint32_t y,
             uint32_t x) const {
    using namespace plain_mixing;
    const auto sw = static_cast<int64_t>(width);
    const auto sh = static_cast<int64_t>(height);
    const auto py = static_cast<int64_t>(y);
    const auto pxl = static_cast<int64_t>(x);
    // The shape's pixel (y + dy, x + dx) as decoded so far; 0 outside and from (y, x) on.
    const auto px = [&](int64_t dy, int64_t dx) -> uint64_t {
      const int64_t r = py + dy;
      const int64_t c = pxl + dx;
      if (r < 0 || c < 0 || c >= sw) return 0;
      if (r > py || (r == py && c >= pxl)) return 0;
      return pixels[static_cast<size_t>(r * sw + c)];
    };
    const auto run = [&](uint64_t v, int64_t dy, int64_t a, int64_t b) {
      for (int64_t dx = a; dx <= b; ++dx) v = v << 1 | px(dy, dx);
      return v;
    };

    uint64_t rowInk = 0;
    for (int64_t c = 0; c < pxl; ++c) rowInk |= px(0, c - pxl);
    uint64_t colInk = 0;
    for (int64_t r = 0; r < py; ++r) colInk |= px(r - py, 0);
    const uint64_t toRight = static_cast<uint64_t>(std::min<int64_t>(sw - 1 - pxl, 3));
    const uint64_t toBottom = static_cast<uint64_t>(std::min<int64_t>(sh - 1 - py, 3));

    Pixel pixel;
    uint64_t nested = 0;
    nested = run(nested, -2, -2, 2);
    nested = run(nested, -1, -3, 3);
    nested = run(nested, 0, -4, -1);
    pixel.nested = static_cast<size_t>(nested);

    uint64_t u = 0;
    u = run(u, -3, -2, 2);
    u = run(u, -4, -2, 2);
    u = run(u, -5, -1, 1);
    u = run(u, -2, -4, 4);
    u = run(u, -1, -4, 4);
    u = run(u, 0, -4, -1);
    u = u << 4 | toRight << 2 | toBottom;
    pixel.wide = static_cast<size_t>((u * Golden) >> 46);

    const uint64_t edges = uint64_t{py == 0} | uint64_t{py == sh - 1} << 1 |
                           uint64_t{pxl == 0} << 2 | uint64_t{pxl == sw - 1} << 3;
    const uint64_t position = px(-2, 0) << 15 | px(-1, -1) << 14 | px(-1, 0) << 13 |
                              px(-1, 1) << 12 | px(0, -2) << 11 | px(0, -1) << 10 | edges << 6 |
                              rowInk << 5 | colInk << 4 | toBottom << 2 | toRight;
    pixel.position = static_cast<size_t>(position);

    const uint32_t slotN = nested_[pixel.nested];
    const uint32_t slotD = wide_[pixel.wide];
    const uint32_t slotQ = position_[pixel.position];
    pixel.x = {stretch(static_cast<int32_t>(probability12Of(slotN))),
               stretch(static_cast<int32_t>(probability12Of(slotD))),
               stretch(static_cast<int32_t>(probability12Of(slotQ))), 256};

    pixel.setA = static_cast<size_t>(edges | static_cast<uint64_t>(conf(countOf(slotD))) << 4 |
                                     static_cast<uint64_t>(conf(countOf(slotN))) << 6);
    pixel.setB = pixel.position >> 4;
    pixel.dotA = dotOf(pixel.x, mixerA_[pixel.setA]);
    pixel.dotB = dotOf(pixel.x, mixerB_[pixel.setB]);
    const int64_t logit = (pixel.dotA + pixel.dotB) / 2;
    const int64_t pm = squash(logit);

    pixel.mapContext = pixel.nested & 0x3FF;
    const int64_t s = logit + 2048;
    pixel.lo = static_cast<size_t>(s >> 7);
    pixel.w = s & 127;
    const std::array<int32_t, 33>& t = map_[pixel.mapContext];
    const int64_t a = (t[pixel.lo] * (128 - pixel.w) + t[pixel.lo + 1] * pixel.w) >> 11;

    pixel.p = static_cast<uint32_t>(clampTo((pm + 3 * a) >> 2, 1, 4095));
    // The tight box: a shape's first and last rows and columns hold ink.
    if ((pxl == sw - 1 && rowInk == 0 && (py == 0 || py == sh - 1)) ||
        (py == sh - 1 && colInk == 0 && (pxl == 0 || pxl == sw - 1))) {
      pixel.p = 4095;
    }
    return pixel;
  }

  void learn(const Pixel& pixel, int b) {
    using namespace plain_mixing;
    nested_[pixel.nested] = updatedSlot(nested_[pixel.nested], b);
    wide_[pixel.wide] = updatedSlot(wide_[pixel.wide], b);
    position_[pixel.position] = updatedSlot(position_[pixel.position], b);

    const int64_t target = int64_t{b} << 12;
    for (const auto& [set, dot] : {std::pair{&mixerA_[pixel.setA], pixel.dotA},
                                   std::pair{&mixerB_[pixel.setB], pixel.dotB}}) {
      const int64_t err = (target - squash(dot)) * 24;
      for (size_t i = 0; i < 4; ++i) {
        const auto step = static_cast<uint32_t>((pixel.x[i] * err + 8192) >> 14);
        (*set)[i] = static_cast<int32_t>(static_cast<uint32_t>((*set)[i]) + step);
      }
    }

    std::array<int32_t, 33>& t = map_[pixel.mapContext];
    const size_t j = pixel.lo + static_cast<size_t>(pixel.w >> 6);
    t[j] += ((b == 1 ? 0xFFFF : 0) - t[j]) >> 7;
  }

  std::vector<uint32_t> nested_ = std::vector<uint32_t>(size_t{1} << 16);
  std::vector<uint32_t> wide_ = std::vector<uint32_t>(size_t{1} << 18);
  std::vector<uint32_t> position_ = std::vector<uint32_t>(size_t{1} << 16);
  std::vector<Weights> mixerA_ = std::vector<Weights>(256);
  std::vector<Weights> mixerB_ = std::vector<Weights>(4096);
  std::vector<std::array<int32_t, 33>> map_ = std::vector<std::array<int32_t, 33>>(1024);
};

inline plain_mixing::NewShapePixels plain_mixing::shapeBitmapsModel() {
  // Held by value: a copy of the decoder copies the model with it.
  return [model = PlainShapeBitmaps()](ArithmeticDecoder& coder, uint32_t width,
                                       uint32_t height) mutable {
    return model.decode(coder, width, height);
  };
}

}  // namespace drel::test
