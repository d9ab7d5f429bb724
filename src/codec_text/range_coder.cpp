// Range coder of the text codec: the encoder's byte output.
#include "codec_text/range_coder.h"

#include <cstddef>

namespace drel {

void RangeEncoder::shiftLow() {
  openRoom(written + 1 + pending);
  const uint8_t* end = shiftLowInto(buffer->data() + written);
  written = static_cast<std::size_t>(end - buffer->data());
}

uint32_t RangeEncoder::flush() {
  // After four steps low is 0, so the fifth always settles; the cache it leaves (0) is never
  // written.
  for (int k = 0; k < 5; ++k) shiftLow();
  buffer->resize(written);
  return outputPosition();
}

}  // namespace drel
