// Recognition and the steps both ways on arbitrary files: whatever is recognised is prepared
// into its packed plane and finished back within bounds, into exactly the plane and the file of
// the byte-per-pixel conversion, so back to the same file when no bits can be dropped (a width
// that is a multiple of 8); the check for loss finds none exactly when the file comes back but
// for the bits past the width, as an independent reader finds them. Also finishImage on
// arbitrary packed planes and stored header values, against the same conversion.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/packed_plane.h"
#include "fuzz_input.h"
#include "image/pixel_plane.h"
#include "support/independent_reader.h"
#include "support/plane_conversion_reference.h"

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
  drel::ByteBuffer scratch(data, data + size);
  const drel::ByteBuffer plane = drel::test::referenceImageToPlane(scratch, *info, inverted);
  if (plane.size() != planeSize) std::abort();
  drel::ByteBuffer back(data, data + size);
  drel::prepareImage(back, *info, inverted);
  const drel::PlaneShape shape{info->headerSize, info->width, static_cast<uint32_t>(planeSize)};
  if (drel::packedSizeOf(shape) != size) std::abort();
  drel::ByteBuffer pixels(planeSize);
  drel::unpackPlane(shape, back, pixels.data());
  if (pixels != plane) std::abort();
  drel::finishImage(back, shape, info->format, inverted);
  if (back != drel::test::referencePlaneToImage(plane, info->format, info->headerSize, info->width,
                                                inverted)) {
    std::abort();
  }
  if (info->width % 8 == 0 && !std::equal(back.begin(), back.end(), data)) std::abort();
  const std::vector<uint8_t> original(data, data + size);
  const std::optional<drel::test::ImageRowsRead> rows = drel::test::readImageRows(original);
  if (!rows) std::abort();
  const bool comesBack = back == drel::test::zeroBitsPastWidth(original, *rows);
  drel::ByteBuffer prepared(data, data + size);
  drel::prepareImage(prepared, *info, inverted);
  const drel::ImageLoss loss = drel::lossOfPrepared(prepared, *info, inverted);
  if (loss != drel::test::referenceLossOf(original, back, *info)) std::abort();
  if ((loss == drel::ImageLoss::None) != comesBack) std::abort();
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
  // The same plane also read with its first bytes as header: a BMP header with any values.
  for (const uint32_t header : {headerSize, planeSize < 62 ? planeSize : 62}) {
    const drel::PlaneShape shape{header, width, planeSize};
    drel::ByteBuffer packed(drel::packedSizeOf(shape));
    drel::packPlane(shape, plane.data(), packed);
    drel::finishImage(packed, shape, format, inverted);
    if (packed != drel::test::referencePlaneToImage(plane.data(), planeSize, format, header, width,
                                                    inverted)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkFile(data, size, false);
  checkFile(data, size, true);
  checkPlane(data, size);
  return 0;
}
