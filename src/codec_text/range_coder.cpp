// Range coder of the text codec: the encoder's byte output.
#include "codec_text/range_coder.h"

#include <cstddef>

namespace drel {

void RangeEncoder::shiftLow() {
  const std::size_t size = buffer->size();
  buffer->resize(size + 1 + pending);
  const uint8_t* end = shiftLowInto(buffer->data() + size);
  buffer->resize(static_cast<std::size_t>(end - buffer->data()));
}

uint32_t RangeEncoder::flush() {
  // After four steps low is 0, so the fifth always settles; the cache it leaves (0) is never
  // written.
  for (int k = 0; k < 5; ++k) shiftLow();
  return outputPosition();
}

}  // namespace drel
