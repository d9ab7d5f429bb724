// Page stream: reads a P4 stream page by page, holding the page being read and a few bytes
// read ahead, and tells where and why a page of a document cannot be taken.
#include "image/page_stream.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/size_limits.h"

namespace drel {
namespace {

// Reads go in steps of this size at least, so that a pipe is read in few calls; a page's buffer
// grows with what arrives, never to a size that a header only claims.
constexpr size_t ReadStep = size_t{1} << 16;
// The magic and the byte after it: enough to tell what follows a page.
constexpr size_t MagicLookahead = 3;

bool isOtherNetpbm(const uint8_t* bytes, size_t size) {
  if (size < MagicLookahead || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7' ||
      bytes[1] == '4') {
    return false;
  }
  const uint8_t c = bytes[2];
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '#';
}

std::string pageAt(uint32_t number, uint64_t offset) {
  return "page " + std::to_string(uint64_t{number} + 1) + " at byte " + std::to_string(offset);
}

}  // namespace

std::optional<size_t> findPbmHeader(std::span<const uint8_t> bytes) {
  for (size_t at = 0; at + MagicLookahead <= bytes.size(); ++at) {
    if (bytes[at] != 'P' || !startsPbm(bytes.data() + at, bytes.size() - at)) continue;
    ImageInfo info;
    std::string reason;
    if (readPbmHeader(bytes.data() + at, bytes.size() - at, info, reason) == PbmHeaderRead::Ok) {
      return at;
    }
  }
  return std::nullopt;
}

PageSplitter::PageSplitter(ReadSome read) : read_(std::move(read)) {}

bool PageSplitter::fill(size_t count) {
  while (pending_.size() < count && !atEnd_) {
    const size_t had = pending_.size();
    pending_.resize(had + std::max(count - had, ReadStep));
    const std::optional<size_t> got = read_(std::span(pending_).subspan(had));
    pending_.resize(had + got.value_or(0));
    if (!got) return false;
    if (*got == 0) atEnd_ = true;
  }
  return true;
}

// Reads up to `wanted` bytes onto `out` in pieces of a fixed size, appended once all are in:
// growing one buffer by doubling would hold the old and the new one at once. Reserved capacity
// is not touched until copied into, and each piece is freed once copied. The count read, or
// nullopt when reading failed; fewer than `wanted` only at the end of the input. With
// `refuseAbove`, nothing is appended once the count passes it.
std::optional<uint64_t> PageSplitter::gather(ByteBuffer& out, uint64_t wanted,
                                             uint64_t refuseAbove) {
  constexpr size_t PieceSize = size_t{1} << 20;
  std::vector<ByteBuffer> pieces;
  uint64_t total = 0;
  while (total < wanted && !atEnd_) {
    const size_t room = static_cast<size_t>(std::min<uint64_t>(PieceSize, wanted - total));
    ByteBuffer piece(room);
    size_t filled = 0;
    while (filled < room) {
      const std::optional<size_t> got = read_(std::span(piece).subspan(filled));
      if (!got) return std::nullopt;
      if (*got == 0) {
        atEnd_ = true;
        break;
      }
      filled += *got;
    }
    piece.resize(filled);
    total += filled;
    consumed_ += filled;
    pieces.push_back(std::move(piece));
  }
  if (total > refuseAbove) return total;
  out.reserve(out.size() + static_cast<size_t>(total));
  for (ByteBuffer& piece : pieces) {
    out.insert(out.end(), piece.begin(), piece.end());
    ByteBuffer().swap(piece);
  }
  return total;
}

std::optional<bool> PageSplitter::take(ByteBuffer& out, uint64_t count) {
  const size_t fromPending = static_cast<size_t>(std::min<uint64_t>(count, pending_.size()));
  out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(fromPending));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(fromPending));
  consumed_ += fromPending;
  const uint64_t left = count - fromPending;
  const std::optional<uint64_t> got = gather(out, left, UINT64_MAX);
  if (!got) return std::nullopt;
  return *got == left;
}

PageSplitter::Status PageSplitter::takeRest(ByteBuffer& out) {
  consumed_ += pending_.size();
  out.insert(out.end(), pending_.begin(), pending_.end());
  ByteBuffer().swap(pending_);
  if (out.size() > MaxFileSize) return Status::TooLarge;
  // One byte past the bound is enough to know that the input is too large.
  const uint64_t room = MaxFileSize + 1 - out.size();
  const std::optional<uint64_t> got = gather(out, room, MaxFileSize - out.size());
  if (!got) return Status::ReadFailed;
  return *got == room ? Status::TooLarge : Status::Whole;
}

PageSplitter::Status PageSplitter::readHeader(ImageInfo& info, std::string& reason,
                                              bool& cutShort) {
  cutShort = false;
  for (;;) {
    const PbmHeaderRead read = readPbmHeader(pending_.data(), pending_.size(), info, reason);
    if (read == PbmHeaderRead::Ok) return Status::Page;
    if (read == PbmHeaderRead::Unreadable || atEnd_ || pending_.size() > MaxFileSize) {
      cutShort = read == PbmHeaderRead::CutShort;
      return Status::Refused;
    }
    if (!fill(pending_.size() * 2)) return Status::ReadFailed;
  }
}

PageSplitter::Status PageSplitter::next(StreamPage& page, std::string& reason) {
  if (done_) return Status::End;
  page = StreamPage{};
  page.offset = consumed_;
  page.number = nextNumber_;
  const Status status = nextNumber_ == 0 ? first(page, reason) : later(page, reason);
  if (status == Status::Page) {
    ++nextNumber_;
    done_ = page.last;
  } else {
    done_ = true;
  }
  return status;
}

PageSplitter::Status PageSplitter::first(StreamPage& page, std::string& reason) {
  if (!fill(MagicLookahead)) return Status::ReadFailed;
  if (!startsPbm(pending_.data(), pending_.size())) return takeRest(page.bytes);
  bool cutShort = false;
  const Status header = readHeader(page.info, reason, cutShort);
  if (header == Status::ReadFailed) return header;
  reason.clear();
  if (header != Status::Page) return takeRest(page.bytes);
  const uint64_t size = page.info.headerSize + pbmRasterSize(page.info);
  if (size > MaxFileSize) return takeRest(page.bytes);
  const std::optional<bool> whole = take(page.bytes, size);
  if (!whole) return Status::ReadFailed;
  if (!*whole) return Status::Whole;  // an image cut short: judged as a file
  if (!fill(MagicLookahead)) return Status::ReadFailed;
  if (pending_.empty()) return Status::Whole;
  if (startsPbm(pending_.data(), pending_.size())) {
    if (page.info.width == 0 || page.info.height == 0) {
      reason = pageAt(0, 0) + ": a page of " + std::to_string(page.info.width) + "x" +
               std::to_string(page.info.height) + " pixels in a document";
      return Status::Refused;
    }
    return Status::Page;
  }
  const Status rest = finishPage(page, reason);
  if (rest == Status::TooLarge) reason.clear();  // the whole input is too large
  return rest == Status::Page ? Status::Whole : rest;
}

PageSplitter::Status PageSplitter::later(StreamPage& page, std::string& reason) {
  const std::string where = pageAt(page.number, page.offset);
  bool cutShort = false;
  const Status header = readHeader(page.info, reason, cutShort);
  if (header == Status::ReadFailed) return header;
  if (header != Status::Page) {
    reason = where + ": " + reason;
    return Status::Refused;
  }
  if (page.info.width == 0 || page.info.height == 0) {
    reason = where + ": a page of " + std::to_string(page.info.width) + "x" +
             std::to_string(page.info.height) + " pixels";
    return Status::Refused;
  }
  const uint64_t raster = pbmRasterSize(page.info);
  const uint64_t size = page.info.headerSize + raster;
  if (size > MaxFileSize) {
    reason = where + ": a page of " + std::to_string(page.info.width) + "x" +
             std::to_string(page.info.height) + " pixels, " + std::to_string(size) +
             " bytes, more than drel reads (4294967295)";
    return Status::TooLarge;
  }
  const std::optional<bool> whole = take(page.bytes, size);
  if (!whole) return Status::ReadFailed;
  if (!*whole) {
    reason = where + ": cut short, " + std::to_string(page.bytes.size() - page.info.headerSize) +
             " of its " + std::to_string(raster) + " raster bytes";
    return Status::Refused;
  }
  if (!fill(MagicLookahead)) return Status::ReadFailed;
  if (pending_.empty()) {
    page.last = true;
    return Status::Page;
  }
  if (startsPbm(pending_.data(), pending_.size())) return Status::Page;
  return finishPage(page, reason);
}

// The bytes after a page are neither the end nor a P4 image: they are the stream's last bytes,
// kept with this page when they would come back, unless they are another netpbm image or lie
// between this page and a later P4 image.
PageSplitter::Status PageSplitter::finishPage(StreamPage& page, std::string& reason) {
  const uint64_t restAt = consumed_;
  if (isOtherNetpbm(pending_.data(), pending_.size())) {
    reason = pageAt(page.number + 1, restAt) + ": " +
             std::string(fileKindOf(pending_.data(), pending_.size())) + ", not a P4 PBM";
    return Status::Refused;
  }
  const size_t pageSize = page.bytes.size();
  const Status rest = takeRest(page.bytes);
  if (rest != Status::Whole) {
    if (rest == Status::TooLarge) {
      reason = pageAt(page.number, page.offset) +
               ": with the bytes after it, more than drel reads (4294967295)";
    }
    return rest;
  }
  const std::span<const uint8_t> after = std::span(page.bytes).subspan(pageSize);
  if (const std::optional<size_t> header = findPbmHeader(after)) {
    reason = std::to_string(*header) + " bytes at byte " + std::to_string(restAt) +
             " that are no image, between " +
             (page.number == 0 ? std::string("the first image")
                               : "page " + std::to_string(uint64_t{page.number} + 1)) +
             " and a P4 image at byte " + std::to_string(restAt + *header);
    return Status::Refused;
  }
  page.last = true;
  return Status::Page;
}

}  // namespace drel
