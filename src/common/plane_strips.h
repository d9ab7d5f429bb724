// Plane strips: a packed plane coded a strip of whole rows at a time through one small buffer of
// plane bytes, instead of a plane byte for every pixel of the image.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "common/packed_plane.h"
#include "common/plane_memory.h"
#include "common/plane_neighbour.h"
#include "common/plane_shape.h"

namespace drel {

// Plane bytes a strip aims at: with the rows behind it, a fax page's buffer (1728 wide) is
// 68 KiB and stays in the second-level cache with the coders' tables.
inline constexpr uint64_t StripPixels = uint64_t{1} << 16;

// Pixels of one strip of a plane `width` wide: whole rows, at least one; width 0 has no rows,
// and its strips are whole bytes.
constexpr uint64_t stripPixelsOf(uint32_t width) {
  if (width == 0) return StripPixels;
  return std::max<uint64_t>(1, StripPixels / width) * width;
}

// Pixels behind a strip that the codecs' contexts read: from three rows and four pixels up to
// the one before (fullContextStart's depth), and the four pixels left of a plane narrower than 4.
constexpr uint64_t rowsBehindOf(uint32_t width) { return fullContextStart(0, width); }

// The buffer holds plane positions [origin(), end()) at buffer()[0] on: the strip
// [begin(), end()) and up to rowsBehindOf(W) positions before it, never before the header's end.
// Positions in the buffer are relative to origin(); a codec codes a strip at those positions,
// which keeps every neighbour's distance (i - W and so on) as in the whole plane. Between strips
// the rows behind move to the buffer's start.
//
// Encoding unpacks each strip from the packed plane into the buffer (load); decoding packs each
// decoded strip into it (store). The header bytes stay in the packed plane: the codecs code them
// there.
class PlaneStrips {
 public:
  explicit PlaneStrips(const PlaneShape& shape)
      : headerSize_(std::min(shape.headerSize, shape.planeSize)),
        width_(shape.width),
        planeSize_(shape.planeSize),
        behind_(rowsBehindOf(shape.width)),
        strip_(stripPixelsOf(shape.width)),
        buffer_(capacityOf(headerSize_, planeSize_, behind_, strip_)),
        origin_(headerSize_),
        begin_(headerSize_),
        end_(headerSize_),
        packedAt_(headerSize_) {}

  // Moves on to the next strip; false when every pixel has had one.
  bool next() {
    packedAt_ += packedSizeOf(end_ - begin_, width_);
    begin_ = end_;
    if (begin_ >= planeSize_) return false;
    const uint64_t origin = std::max<uint64_t>(headerSize_, begin_ - std::min(begin_, behind_));
    if (origin > origin_) {
      std::memmove(buffer(), buffer() + (origin - origin_), begin_ - origin);
    }
    origin_ = origin;
    end_ = std::min<uint64_t>(planeSize_, begin_ + strip_);
    assert(end_ - origin_ <= buffer_.size());
    return true;
  }

  // Encoding: the strip's pixels from the packed plane into the buffer.
  void load(const uint8_t* packed) {
    unpackRows(packed + packedAt_, buffer() + (begin_ - origin_), end_ - begin_, width_);
  }
  // Decoding: the strip's pixels, decoded into the buffer, into the packed plane.
  void store(uint8_t* packed) {
    packRows(buffer() + (begin_ - origin_), packed + packedAt_, end_ - begin_, width_);
  }

  uint8_t* buffer() { return buffer_.data(); }
  uint64_t origin() const { return origin_; }
  uint64_t begin() const { return begin_; }
  uint64_t end() const { return end_; }

 private:
  static size_t capacityOf(uint64_t headerSize, uint64_t planeSize, uint64_t behind,
                           uint64_t strip) {
    return static_cast<size_t>(std::min(planeSize - headerSize, behind + strip));
  }

  uint64_t headerSize_;
  uint32_t width_;
  uint64_t planeSize_;
  uint64_t behind_;
  uint64_t strip_;
  PlaneMemory buffer_;
  uint64_t origin_;
  uint64_t begin_;
  uint64_t end_;
  uint64_t packedAt_;  // where the strip's pixels begin in the packed plane
};

}  // namespace drel
