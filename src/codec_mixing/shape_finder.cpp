// Shape finder: a first form that finds nothing; every plane is coded by its pixels.
#include "codec_mixing/shape_finder.h"

namespace drel {

struct ShapeFinder::Dictionary {
  std::vector<Shape> shapes;
};

ShapeFinder::ShapeFinder() : dictionary_(std::make_unique<Dictionary>()) {}
ShapeFinder::~ShapeFinder() = default;
ShapeFinder::ShapeFinder(ShapeFinder&&) noexcept = default;
ShapeFinder& ShapeFinder::operator=(ShapeFinder&&) noexcept = default;

ShapePlan ShapeFinder::find(const uint8_t*, uint64_t, uint64_t) const { return {}; }

void ShapeFinder::commit(const ShapePlan& plan) {
  dictionary_->shapes.insert(dictionary_->shapes.end(), plan.newShapes.begin(),
                             plan.newShapes.end());
}

uint32_t ShapeFinder::dictionarySize() const {
  return static_cast<uint32_t>(dictionary_->shapes.size());
}

}  // namespace drel
