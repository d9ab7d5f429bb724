// Recognition and the conversion both ways on arbitrary files: whatever is recognised converts
// within bounds, and converts back to the same file when no bits can be dropped (a width that is
// a multiple of 8); the check for loss finds none exactly when the file comes back but for the
// bits past the width, as an independent reader finds them. Also planeToImage on arbitrary
// planes and stored header values.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "image/pixel_plane.h"
#include "support/independent_reader.h"

namespace {

constexpr uint64_t MaxPlane = 1u << 22;

void checkFile(const uint8_t* data, size_t size, bool inverted) {
  std::string reason;
  const auto info = drel::recognizeImage(data, static_cast<uint32_t>(size), reason);
  if (!info) {
    if (reason.empty()) std::abort();  // every refusal says why
    return;
  }
  if (info->headerSize > size) std::abort();
  const uint64_t planeSize = drel::planeSizeOf(*info, static_cast<uint32_t>(size));
  if (planeSize > MaxPlane) return;
  drel::ByteBuffer file(data, data + size);
  const drel::ByteBuffer plane = drel::imageToPlane(file, *info, inverted);
  if (plane.size() != planeSize) std::abort();
  const drel::ByteBuffer back =
      drel::planeToImage(plane.data(), static_cast<uint32_t>(plane.size()), info->format,
                         info->headerSize, info->width, inverted);
  if (back.size() != size) std::abort();
  if (info->width % 8 == 0 && !std::equal(back.begin(), back.end(), data)) std::abort();
  const std::vector<uint8_t> original(data, data + size);
  const std::optional<drel::test::ImageRowsRead> rows = drel::test::readImageRows(original);
  if (!rows) std::abort();
  const bool comesBack = back == drel::test::zeroBitsPastWidth(original, *rows);
  if ((drel::lossOf(original, back, *info) == drel::ImageLoss::None) != comesBack) std::abort();
}

void checkPlane(const uint8_t* data, size_t size) {
  drel::fuzz::FuzzInput in(data, size);
  const uint32_t format = 1 + (in.take(1) & 1);
  const bool inverted = in.take(1) & 1;
  const uint32_t width = in.take(2);
  const uint32_t headerPick = in.take(2);
  const std::vector<uint8_t> plane(in.rest(), in.rest() + in.restSize());
  const auto planeSize = static_cast<uint32_t>(plane.size());
  const uint32_t headerSize = headerPick % (planeSize + 1);
  (void)drel::planeToImage(plane.data(), planeSize, format, headerSize, width, inverted);
  // The same plane read with its first bytes as header: a BMP header with any stored values.
  const uint32_t asHeader = planeSize < 62 ? planeSize : 62;
  (void)drel::planeToImage(plane.data(), planeSize, format, asHeader, width, inverted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkFile(data, size, false);
  checkFile(data, size, true);
  checkPlane(data, size);
  return 0;
}
