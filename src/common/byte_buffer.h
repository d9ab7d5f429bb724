// Byte buffer: the growing byte vector that files, planes and payloads are held in.
#pragma once

#include <cstdint>
#include <vector>

namespace drel {

using ByteBuffer = std::vector<uint8_t>;

}  // namespace drel
