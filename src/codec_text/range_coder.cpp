// Range coder of the text codec: the encoder's byte output.
#include "codec_text/range_coder.h"

namespace drel {

void RangeEncoder::shiftLow() {
  // One test for both settling cases: low below 0xFF000000 (top byte not 0xFF) or at 2^32
  // and above (carry set) both leave bits outside 0..0xFFFFFF after the XOR.
  if ((low ^ 0xFF000000u) > 0xFFFFFFu) {
    const uint32_t carry = static_cast<uint32_t>(low >> 32);
    buffer->push_back(static_cast<uint8_t>(cache + carry));
    for (; pending != 0; --pending) buffer->push_back(static_cast<uint8_t>(0xFF + carry));
    cache = static_cast<uint32_t>(low >> 24) & 0xFF;
  } else {
    ++pending;
  }
  low = (low & 0xFFFFFF) << 8;  // drops the carry and the top byte
}

uint32_t RangeEncoder::flush() {
  // After four steps low is 0, so the fifth always settles; the cache it leaves (0) is never
  // written.
  for (int k = 0; k < 5; ++k) shiftLow();
  return outputPosition();
}

}  // namespace drel
