// The size limit the library and the program share.
#pragma once

#include <cstdint>
#include <limits>

namespace drel {

// The largest input file, and the largest file written: the container records the sizes in
// 32-bit fields.
inline constexpr uint64_t MaxFileSize = std::numeric_limits<uint32_t>::max();

}  // namespace drel
