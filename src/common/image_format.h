// The image file formats by the numbers that the image layer and the container both use.
#pragma once

#include <cstdint>

namespace drel {

enum ImageFormat : uint32_t { FormatBmp = 1, FormatPbm = 2 };

}  // namespace drel
