// A whole compressed file through the decompression path the program takes, in memory: header,
// soundness and length checks, the decoder its flags choose, the conversion back to an image
// file and, for a file with the trailer, the checksum. The codec is the mixing codec when byte 1
// of the format field names one of its generations (1 to 3), else the one flags bit 1 names.
#include <cstdlib>
#include <span>

#include "drel/drel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const drel::Inspection header = drel::inspect(file);
  if (header.status != drel::Status::Ok) return 0;
  if (header.summary.pages != 1) return 0;              // a document: the document target's
  if (header.summary.planeSize > (1u << 18)) return 0;  // sound, but too slow to decode here
  const drel::Codec codec = data[25] >= 1 && data[25] <= 3 ? drel::Codec::Mixing
                            : (data[28] & 2) != 0          ? drel::Codec::Text
                                                           : drel::Codec::Default;
  if (header.summary.codec != codec || static_cast<uint8_t>(header.summary.format) != data[24]) {
    std::abort();
  }

  const drel::Result restored = drel::decompress(file);
  // A sound header decodes whatever its payload holds, within the recorded plane; only a file
  // with the checksum may then be refused, for a restored image that does not match it.
  const bool mismatch = restored.status == drel::Status::WrongInput && header.summary.checked &&
                        restored.reason == "damaged: checksum mismatch";
  if (restored.status != drel::Status::Ok && restored.status != drel::Status::OutOfMemory &&
      !mismatch) {
    std::abort();
  }
  if (restored.status != drel::Status::Ok && !restored.data.empty()) std::abort();
  if (restored.status == drel::Status::Ok && restored.data.size() > header.summary.planeSize) {
    std::abort();
  }
  return 0;
}
