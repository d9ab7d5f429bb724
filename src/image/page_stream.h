// Page stream: a P4 stream of images back to back (a multi-page document, as pdftoppm and
// tifftopnm write it) split into its pages while it is read, one page in memory at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/byte_buffer.h"
#include "image/pixel_plane.h"

namespace drel {

// Reading a P4 header from the bytes so far: whole (info filled), cut short (more bytes may
// complete it) or unreadable whatever follows. `file` starts with the P4 magic.
enum class PbmHeaderRead { Ok, CutShort, Unreadable };
PbmHeaderRead readPbmHeader(const uint8_t* file, size_t size, ImageInfo& info, std::string& reason);
// "P4" and white space or a comment: the start of a P4 image; needs 3 bytes.
bool startsPbm(const uint8_t* bytes, size_t size);
// Offset of the first P4 header that reads whole in `bytes`, if any.
std::optional<size_t> findPbmHeader(std::span<const uint8_t> bytes);

// Raster bytes of a P4 image: rows of (width + 7) / 8 bytes. 64 bits: may exceed 2^32.
constexpr uint64_t pbmRasterSize(const ImageInfo& info) {
  return (uint64_t{info.width} + 7) / 8 * info.height;
}

// Fills `buffer` from the input as far as it goes: the count read (0 only at the end of the
// input), nullopt when reading failed.
using ReadSome = std::function<std::optional<size_t>(std::span<uint8_t> buffer)>;

struct StreamPage {
  ByteBuffer bytes;  // the page's own bytes: its header and raster; the last page's also
                     // hold the bytes after the last image
  ImageInfo info;
  uint64_t offset = 0;  // of its first byte in the stream
  uint32_t number = 0;  // counted from 0
  bool last = false;
};

// Splits a stream into pages as it reads it. The first call tells a document (two images or
// more) from anything else: a single image, another kind of file or a P4 image that cannot be
// split stays whole, for the single-image path to judge exactly as it judges a file.
class PageSplitter {
 public:
  enum class Status {
    Page,        // `page` holds the next page
    Whole,       // first call only: not a document; `page.bytes` holds the whole input
    End,         // no pages left
    ReadFailed,  // the input could not be read
    TooLarge,    // the input (Whole) or one page would pass 4294967295 bytes
    Refused,     // a page of the document is not a sound P4 image; `reason` says why
  };

  explicit PageSplitter(ReadSome read);

  Status next(StreamPage& page, std::string& reason);
  uint64_t bytesRead() const { return consumed_ + pending_.size(); }

 private:
  Status first(StreamPage& page, std::string& reason);
  Status later(StreamPage& page, std::string& reason);
  // Reads the page's header into pending_, growing it as needed.
  Status readHeader(ImageInfo& info, std::string& reason, bool& cutShort);
  std::optional<uint64_t> gather(ByteBuffer& out, uint64_t wanted, uint64_t refuseAbove);
  // Moves `count` bytes to `out`, from pending_ first, then from the input; false at the end.
  std::optional<bool> take(ByteBuffer& out, uint64_t count);
  // Ensures pending_ holds at least `count` bytes unless the input ends; false on a read error.
  bool fill(size_t count);
  // Reads everything left onto `out`, within the size bound; the outcome as Status.
  Status takeRest(ByteBuffer& out);
  // After a page: decides whether it is the last, and refuses what cannot follow it.
  Status finishPage(StreamPage& page, std::string& reason);

  ReadSome read_;
  ByteBuffer pending_;     // bytes read ahead, not yet given to a page
  uint64_t consumed_ = 0;  // stream offset of pending_'s first byte
  uint32_t nextNumber_ = 0;
  bool atEnd_ = false;  // the input said it has no more
  bool done_ = false;
};

}  // namespace drel
