// Plane preparation: an image file turned in place into the packed plane that is coded, with
// the checksum of the file that decompression will give; shared by single images and pages.
#pragma once

#include <cstdint>
#include <span>

#include "common/crc32c.h"
#include "common/plane_shape.h"
#include "image/pixel_plane.h"

namespace drel {

// Returns ImageLoss::None and sets `checksum` when the file comes back (but for the bits past
// the width in each row's last byte, which come back 0); the file is then the packed plane of
// `shape`. Otherwise the loss, and the file is no longer the input.
inline ImageLoss preparePlane(std::span<uint8_t> file, const ImageInfo& info,
                              const PlaneShape& shape, bool inverted, uint32_t& checksum) {
  if (info.width % 8 == 0) {
    // Every bit is kept: each is a header byte's or a pixel, so the file is exactly what
    // decompression will give, and its checksum is the file's own.
    checksum = crc32c(file);
    prepareImage(file, info, inverted);
    return ImageLoss::None;
  }
  // Lossless or refused: the file that decompression will give must be the input, but for
  // the bits past the width that come back 0. The prepared file tells what it would lose;
  // finished once, it is the file that the checksum covers, and prepared again the plane that
  // is coded (only bits that are no pixels differ).
  prepareImage(file, info, inverted);
  const ImageLoss loss = lossOfPrepared(file, info, inverted);
  if (loss != ImageLoss::None) return loss;
  finishImage(file, shape, info.format, inverted);
  checksum = crc32c(file);
  prepareImage(file, info, inverted);
  return ImageLoss::None;
}

}  // namespace drel
