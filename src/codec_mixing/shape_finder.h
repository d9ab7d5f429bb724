// Shape finder: the mixing codec's encoder-side search for shapes worth placing by reference.
// It finds the plane's 8-connected black components, groups the exact copies (on this plane and
// in the chain's dictionary, which it mirrors), picks the ones that pay, and orders their
// placements in text lines, as docs/MIXING_FORMAT.md section 12 codes them. Every choice here
// is the encoder's: the decoder follows whatever the plan says.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace drel {

// A bitmap of width x height pixels, row by row, one byte 0 or 1 per pixel.
struct Shape {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Shape `shape` (a dictionary index) with its left column at `left` and its bottom row at
// `bottom`, both in pixel coordinates of the plane.
struct Placement {
  uint32_t shape = 0;
  uint64_t left = 0;
  uint64_t bottom = 0;
};

// What a plane's shape layer codes: the shapes it adds to the dictionary (their indexes follow
// the dictionary's current size, in order) and its placements, in coding order.
struct ShapePlan {
  std::vector<Shape> newShapes;
  std::vector<Placement> placements;
};

class ShapeFinder {
 public:
  ShapeFinder();
  ~ShapeFinder();
  ShapeFinder(ShapeFinder&&) noexcept;
  ShapeFinder& operator=(ShapeFinder&&) noexcept;

  // The plan for a plane of `pixelCount` pixels (one byte 0 or 1 each, `ink` for ink, the other
  // value paper) in rows of `width` (the last row may be partial; a width of 0 or beyond the
  // pixels makes one row). Every placement is an 8-connected component of ink, exactly, so that
  // its ring of neighbours is paper; the shapes' 1 pixels are its ink. Deterministic: the same
  // plane and dictionary give the same plan.
  ShapePlan find(const uint8_t* pixels, uint64_t width, uint64_t pixelCount, uint8_t ink = 1) const;

  // The plan was coded: its new shapes join the dictionary that later planes of the chain see.
  void commit(const ShapePlan& plan);

  uint32_t dictionarySize() const;

 private:
  struct Dictionary;
  std::unique_ptr<Dictionary> dictionary_;
};

}  // namespace drel
