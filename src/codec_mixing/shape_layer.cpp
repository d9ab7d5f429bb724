// Shape layer of the mixing codec's second and third generations: the encoder's check of a plan.
#include "codec_mixing/shape_layer.h"

namespace drel {

bool ShapeLayer::accepts(const ShapePlan& plan, const uint8_t* plane, const PixelLayout& layout,
                         KnownPixels& known) const {
  uint64_t area = 0;
  for (const Shape& shape : plan.newShapes) {
    const uint64_t width = shape.width;
    const uint64_t height = shape.height;
    if (width == 0 || height == 0 || width > layout.width || height > layout.rows ||
        shape.pixels.size() != width * height) {
      return false;
    }
    area += width * height;
    if (area > layout.pixels) return false;
    for (const uint8_t pixel : shape.pixels) {
      if (pixel > 1) return false;
    }
  }
  if (plan.placements.size() > NumberModel::MaxNumber) return false;
  const uint64_t shapes = dictionary_.size() + plan.newShapes.size();
  KnownPixels ink(layout.pixels, layout.width);
  area = 0;
  uint64_t firstUnplaced = dictionary_.size();
  for (const Placement& placement : plan.placements) {
    if (placement.shape >= shapes) return false;
    if (predicted_ && placement.shape >= firstUnplaced) {
      // The third generation places the new shapes first in the order they were added.
      if (placement.shape != firstUnplaced) return false;
      ++firstUnplaced;
    }
    const Shape& shape = placement.shape < dictionary_.size()
                             ? dictionary_[placement.shape]
                             : plan.newShapes[placement.shape - dictionary_.size()];
    const uint64_t width = shape.width;
    const uint64_t height = shape.height;
    if (width > layout.width || height > layout.rows || placement.left > layout.width - width ||
        placement.bottom + 1 < height || placement.bottom >= layout.rows ||
        placement.bottom * layout.width + placement.left + width - 1 >= layout.pixels) {
      return false;
    }
    area += width * height;
    if (area > layout.pixels) return false;
    paste(shape, static_cast<int64_t>(placement.bottom + 1 - height),
          static_cast<int64_t>(placement.left), known, nullptr, &ink);
  }
  // Every known pixel must read in the image as the placements paint it.
  bool same = true;
  known.forEach([&](uint64_t k) { same = same && plane[k] == (ink.contains(k) ? Ink : Paper); });
  return same;
}

}  // namespace drel
