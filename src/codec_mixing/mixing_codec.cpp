// Mixing codec: the walk over a plane. The header bytes, then the pixels row by row, each either
// predicted by the pixel model or, inside a uniform area, coded with its neighbours as one run.
// One loop serves both directions; the sides differ only in where a value comes from.
#include "codec_mixing/mixing_codec.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codec_mixing/arithmetic_coder.h"
#include "codec_mixing/bit_model.h"
#include "codec_mixing/known_pixels.h"
#include "codec_mixing/pixel_model.h"
#include "codec_mixing/row_windows.h"
#include "codec_mixing/run_length_model.h"
#include "codec_mixing/shape_finder.h"
#include "codec_mixing/shape_layer.h"
#include "common/packed_plane.h"
#include "common/plane_memory.h"
#include "common/row_progress.h"
#include "common/uniform_rows.h"

namespace drel {

// What a plane is coded with, and what a chain carries from one plane to the next.
struct MixingModels {
  MixingModels(uint32_t generation_, uint32_t tableBits)
      : generation(generation_),
        pixels(tableBits),
        shapes(generation_ >= PredictedShapeMixingGeneration) {}

  // A copy of every model, for a plane that may have to be coded again.
  std::unique_ptr<MixingModels> clone() const { return std::make_unique<MixingModels>(*this); }

  uint32_t generation;
  bool lastPlane = false;  // no plane follows in the chain: the shape layer goes once coded
  PixelModel pixels;
  RunLengthModel runs;
  HeaderByteTree header;
  ShapeLayer shapes;  // the second generation's and after
};

static_assert(MaxRunExtent == MixingCodec::MaxRunPixels, "the bound counts runs of this length");

namespace {

// Compression: every value is read from the plane and coded.
struct EncodeSide {
  static constexpr bool Decodes = false;
  ArithmeticEncoder coder;
  const uint8_t* plane;

  void codeHeaderByte(HeaderByteTree& tree, uint64_t k) { tree.code(*this, plane[k]); }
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
  uint32_t codeDecision(uint32_t bit, uint32_t probability) {
    coder.encode(bit, probability);
    return bit;
  }
  static constexpr bool exhausted() { return false; }
  // The run at i: the pixels equal to `value` from i on, at most `extent`.
  uint64_t runLength(uint64_t i, uint64_t extent, uint32_t value) const {
    return sameValueRun(plane + i, extent, value);
  }
  void fillRun(uint64_t, uint64_t, uint64_t, uint32_t) {}
};

// Decompression: every value is decoded and written to the plane, which the models then read.
struct DecodeSide {
  static constexpr bool Decodes = true;
  ArithmeticDecoder coder;
  uint8_t* plane;

  void codeHeaderByte(HeaderByteTree& tree, uint64_t k) { plane[k] = tree.code(*this, 0); }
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
  uint32_t codeDecision(uint32_t, uint32_t probability) { return coder.decode(probability); }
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

// Codes the row of `length` pixels at g.row. With `known` (WithKnown), the pixels it holds are
// skipped, and no run reaches into them; without, the walk pays nothing for them.
template <class Side, bool AllRowsAbove, bool WithKnown>
void codeRow(Side& side, MixingModels& models, const RowGeometry& g, uint64_t length,
             const KnownPixels* known) {
  const uint64_t rowStart = g.pixelStart + g.row * g.width;
  // The current pixel's windows and the next one's, swapped after each pixel.
  RowWindows buffers[2];
  RowWindows* current = &buffers[0];
  RowWindows* following = &buffers[1];
  loadWindows(*current, g, 0);
  models.pixels.start(*current);
  RunExtents extents;
  uint32_t rowEqual = 1;
  uint64_t c = 0;
  // The first known column from c on (the row's length if none).
  const uint64_t knownBase = g.row * g.width;
  uint64_t nextKnown = length;
  if constexpr (WithKnown) nextKnown = known->next(knownBase, knownBase + length, true) - knownBase;
  while (c < length) {
    if (side.exhausted()) [[unlikely]]
      return;
    if constexpr (WithKnown) {
      if (c == nextKnown) [[unlikely]] {
        // Known pixels are not coded and teach no model; the walk goes on after them as after
        // a run, its pairs looked up afresh.
        const uint64_t end = known->next(knownBase + c, knownBase + length, false) - knownBase;
        for (; c < end; ++c) {
          const uint8_t pixel = side.plane[rowStart + c];
          const uint32_t above = g.row == 0 ? 0 : side.plane[rowStart + c - g.width];
          rowEqual &= static_cast<uint32_t>(pixel == above);
        }
        if (c < length) {
          nextKnown = known->next(knownBase + c, knownBase + length, true) - knownBase;
          loadWindows(*current, g, c);
          models.pixels.start(*current);
        }
        continue;
      }
    }
    const int32_t uniform = uniformValue(*current);
    if (uniform >= 0) [[unlikely]] {
      const auto value = static_cast<uint32_t>(uniform);
      uint64_t extent = extents.at(g, c, length, value);
      if constexpr (WithKnown) extent = std::min(extent, nextKnown - c);
      if (extent >= MinRunExtent) {
        const uint64_t i = rowStart + c;
        const uint64_t run =
            models.runs.code(side, value, extent, side.runLength(i, extent, value));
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
    uint32_t pixel;
    if (models.pixels.predictsSurely(w)) {
      pixel = side.codePixel(rowStart + c, models.pixels.sureProbability());
      models.pixels.updateSure(pixel);
    } else {
      models.pixels.prepareMixed(next);
      models.pixels.prefetchSources(side.plane, rowStart + c + 1, c + 1);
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

template <class Side, bool WithKnown>
void codeRows(Side& side, MixingModels& models, const RowGeometry& start, const PixelLayout& layout,
              KnownPixels* known) {
  RowGeometry g = start;
  for (uint64_t first = 0; first < layout.pixels && !side.exhausted();
       first += layout.width, ++g.row) {
    g.rowsAbove = static_cast<uint32_t>(std::min<uint64_t>(g.row, WindowRows));
    const uint64_t length = std::min(layout.width, layout.pixels - first);
    if (g.rowsAbove == WindowRows) {
      codeRow<Side, true, WithKnown>(side, models, g, length, known);
    } else {
      codeRow<Side, false, WithKnown>(side, models, g, length, known);
    }
    if constexpr (WithKnown) known->forgetBefore(first + length);
    RowProgress::rowDone(g.row, layout.rows);
  }
}

// Codes a plane: its header bytes, then (from the second generation on) the shape layer with `plan`
// (the encoder's), then the pixels.
template <class Side>
void codePlane(Side& side, MixingModels& models, const PlaneShape& shape, const ShapePlan& plan) {
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  for (uint32_t k = 0; k < headerSize && !side.exhausted(); ++k) {
    side.codeHeaderByte(models.header, k);
  }
  const PixelLayout layout = pixelLayoutOf(shape);
  RowGeometry g{side.plane, headerSize, layout.width, 0, 0};
  if (models.generation == 1) {
    codeRows<Side, false>(side, models, g, layout, nullptr);
    return;
  }
  KnownPixels known(layout.pixels, layout.width);
  uint8_t* pixels = nullptr;
  if constexpr (Side::Decodes) pixels = side.plane + headerSize;
  if (!models.shapes.code(side, plan, layout, known, pixels)) return;
  if (models.lastPlane) models.shapes.forget();
  if (known.empty()) {
    codeRows<Side, false>(side, models, g, layout, nullptr);
  } else {
    codeRows<Side, true>(side, models, g, layout, &known);
  }
}

// Whether a plane coded with `plan`, whose placements make `knownPixels` pixels known, could
// come out too short for the bound: from the fewest bits it can cost. Every decision of a bit
// model costs at least log2(256 / 255) = 0.00565 bits: eight per header byte, one at least for
// each number, each new shape's width and height and each placement's shape and position; a
// shape pixel at least log2(4096 / 4095) = 0.000352; a pixel that is not known at least 0.00565
// over the 1025 pixels of the longest run. In 10^-7 bits; the coder may write two bytes fewer
// than the bits.
bool mayPassTheBound(const PlaneShape& shape, const PixelLayout& layout, const ShapePlan& plan,
                     uint64_t knownPixels) {
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  uint64_t area = 0;
  for (const Shape& s : plan.newShapes) area += uint64_t{s.width} * s.height;
  const uint64_t decisions =
      8 * uint64_t{headerSize} + 2 + 2 * plan.newShapes.size() + 2 * plan.placements.size();
  const uint64_t tenthsOfMicrobits =
      56500 * decisions + 3520 * area + 55 * (layout.pixels - knownPixels);
  const uint64_t bytes = tenthsOfMicrobits / 80000000;
  const uint64_t fewest = bytes > 3 ? bytes - 2 : 1;
  return maxPlaneBytes(MixingCodec::planeBound(shape.width), headerSize, fewest) < shape.planeSize;
}

ByteBuffer encodePlane(const PlaneShape& shape, const uint8_t* plane, MixingModels& models,
                       const ShapePlan& plan) {
  ByteBuffer payload;
  EncodeSide side{ArithmeticEncoder{}, plane};
  side.coder.init(payload);
  codePlane(side, models, shape, plan);
  side.coder.finish();
  return payload;
}

void decodePlane(const PlaneShape& shape, std::span<const uint8_t> payload, uint8_t* plane,
                 MixingModels& models) {
  DecodeSide side{ArithmeticDecoder{}, plane};
  side.coder.init(payload.data(), payload.size());
  codePlane(side, models, shape, ShapePlan{});
}

}  // namespace

// The models reach arbitrarily far back (the match and glyph models), so the whole plane is
// unpacked into plane bytes first and packed from them after.
ByteBuffer MixingCodec::encode(const PlaneShape& shape, std::span<const uint8_t> packed) {
  return MixingChain(FirstMixingGeneration).encode(shape, packed);
}

void MixingCodec::decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                         std::span<uint8_t> packed) {
  MixingChain(FirstMixingGeneration).decodeLast(shape, payload, packed);
}

ByteBuffer ShapeMixingCodec::encode(const PlaneShape& shape, std::span<const uint8_t> packed) {
  return MixingChain(ShapeMixingGeneration).encode(shape, packed);
}

void ShapeMixingCodec::decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                              std::span<uint8_t> packed) {
  MixingChain(ShapeMixingGeneration).decodeLast(shape, payload, packed);
}

ByteBuffer PredictedShapeMixingCodec::encode(const PlaneShape& shape,
                                             std::span<const uint8_t> packed) {
  return MixingChain(PredictedShapeMixingGeneration).encode(shape, packed);
}

ByteBuffer PredictedShapeMixingCodec::encodeReleasing(const PlaneShape& shape,
                                                      std::span<uint8_t> packed) {
  return MixingChain(PredictedShapeMixingGeneration).encodeReleasing(shape, packed);
}

void PredictedShapeMixingCodec::decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                                       std::span<uint8_t> packed) {
  MixingChain(PredictedShapeMixingGeneration).decodeLast(shape, payload, packed);
}

PixelLayout pixelLayoutOf(const PlaneShape& shape) {
  const uint64_t pixels = shape.planeSize - std::min(shape.headerSize, shape.planeSize);
  if (pixels == 0) return {};
  const uint64_t width = shape.width == 0 ? pixels : std::min<uint64_t>(shape.width, pixels);
  return {pixels, width, (pixels + width - 1) / width};
}

MixingChain::MixingChain(uint32_t generation) : generation_(generation) {
  assert(generation >= FirstMixingGeneration && generation <= PredictedShapeMixingGeneration);
}
MixingChain::~MixingChain() = default;
MixingChain::MixingChain(MixingChain&&) noexcept = default;
MixingChain& MixingChain::operator=(MixingChain&&) noexcept = default;

MixingModels& MixingChain::modelsForNextPlane(const PlaneShape& shape) {
  if (!models_) {
    models_ = std::make_unique<MixingModels>(
        generation_, mixingTableBits(generation_, pixelLayoutOf(shape).pixels));
  } else {
    models_->pixels.startPlane();
  }
  return *models_;
}

ByteBuffer MixingChain::encode(const PlaneShape& shape, std::span<const uint8_t> packed) {
  if (generation_ == FirstMixingGeneration) {
    PlaneMemory plane(shape.planeSize);
    unpackPlane(shape, packed, plane.data());
    return encodePlane(shape, plane.data(), modelsForNextPlane(shape), ShapePlan{});
  }
  return encodeShapes(shape, packed, nullptr);
}

ByteBuffer MixingChain::encode(const PlaneShape& shape, std::span<const uint8_t> packed,
                               const ShapePlan& plan) {
  assert(generation_ >= ShapeMixingGeneration);
  return encodeShapes(shape, packed, &plan);
}

ByteBuffer MixingChain::encodeReleasing(const PlaneShape& shape, std::span<uint8_t> packed) {
  assert(generation_ >= ShapeMixingGeneration);
  return encodeShapes(shape, packed, nullptr, packed.data());
}

ByteBuffer MixingChain::encodeShapes(const PlaneShape& shape, std::span<const uint8_t> packed,
                                     const ShapePlan* given, uint8_t* releasable) {
  PlaneMemory plane(shape.planeSize);
  unpackPlane(shape, packed, plane.data());
  if (releasable != nullptr) PlaneMemory::releasePages(releasable, packed.size());
  const bool first = !models_;
  MixingModels& models = modelsForNextPlane(shape);
  models.lastPlane = releasable != nullptr;  // a plane alone
  if (!finder_) finder_ = std::make_unique<ShapeFinder>();
  const PixelLayout layout = pixelLayoutOf(shape);
  const uint8_t* pixels = plane.data() + std::min(shape.headerSize, shape.planeSize);
  ShapePlan plan;
  if (given != nullptr) {
    plan = *given;
  } else {
    plan = finder_->find(pixels, layout.width, layout.pixels, ShapeLayer::Ink);
  }
  uint64_t knownPixels = 0;
  if (!plan.newShapes.empty() || !plan.placements.empty()) {
    KnownPixels known(layout.pixels, layout.width);
    if (!models.shapes.accepts(plan, pixels, layout, known)) plan = ShapePlan{};
    knownPixels = known.size();
  }
  if (plan.newShapes.empty() && plan.placements.empty()) {
    return encodePlane(shape, plane.data(), models, plan);
  }
  // A plane whose placements stand for more pixels per payload byte than the bound lets a file
  // claim goes again without them, from the models as they were before it: kept aside where the
  // plane could come to that.
  std::unique_ptr<MixingModels> before;
  if (!first && mayPassTheBound(shape, layout, plan, knownPixels)) before = models.clone();
  ByteBuffer payload = encodePlane(shape, plane.data(), models, plan);
  if (maxPlaneBytes(MixingCodec::planeBound(shape.width),
                    std::min(shape.headerSize, shape.planeSize),
                    payload.size()) >= shape.planeSize) {
    finder_->commit(plan);
    return payload;
  }
  if (first) {
    models_.reset();
  } else {
    assert(before != nullptr && "mayPassTheBound said the plane could not get here");
    models_ = std::move(before);
  }
  MixingModels& again = modelsForNextPlane(shape);
  return encodePlane(shape, plane.data(), again, ShapePlan{});
}

void MixingChain::decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                         std::span<uint8_t> packed) {
  decodeInto(shape, payload, packed, false);
}

void MixingChain::decodeLast(const PlaneShape& shape, std::span<const uint8_t> payload,
                             std::span<uint8_t> packed) {
  decodeInto(shape, payload, packed, true);
}

void MixingChain::decodeInto(const PlaneShape& shape, std::span<const uint8_t> payload,
                             std::span<uint8_t> packed, bool last) {
  // packPlane writes every byte of `packed`: until then its pages go back to the system, so that
  // the packed plane and the walk's known pixels are not held at once (a 600-dpi page's are
  // about 4 MiB each).
  PlaneMemory::releasePages(packed.data(), packed.size());
  PlaneMemory plane(shape.planeSize);
  MixingModels& models = modelsForNextPlane(shape);
  models.lastPlane = last;
  decodePlane(shape, payload, plane.data(), models);
  if (last) models_.reset();
  packPlane(shape, plane.data(), packed);
}

}  // namespace drel
