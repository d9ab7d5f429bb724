// Plane shape: what every codec needs to know of the plane it codes, in both directions.
#pragma once

#include <cstdint>

namespace drel {

// A plane is `headerSize` image header bytes, then one byte (0 or 1) per pixel in rows of
// `width` pixels; `planeSize` counts both.
struct PlaneShape {
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t planeSize = 0;
};

}  // namespace drel
