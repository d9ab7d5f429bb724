// Document records: the header, page records and end record of a file that holds a stream of
// P4 pages, and the checks that a reader applies to them in the order they come.
//
// A document is its 32-byte header, one record per page (a 40-byte record header, then the page's
// payload) and a 24-byte end record. Each page is an ordinary plane of one of the codecs; the
// record header carries the page's shape, its chain and the CRC-32C of its restored bytes, and a
// CRC of its own so that its numbers are trusted before anything is read or allocated from them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/image_format.h"
#include "format/container_header.h"

namespace drel {

inline constexpr uint32_t DocumentHeaderSize = ContainerHeaderSize;
inline constexpr uint32_t PageRecordSize = 40;
inline constexpr uint32_t EndRecordSize = 24;
// Tags are the first four bytes of a record; a reader tells the records apart by them.
inline constexpr uint32_t RecordTagSize = 4;
inline constexpr std::array<uint8_t, 4> PageTag = {'P', 'A', 'G', 'E'};
inline constexpr std::array<uint8_t, 4> EndTag = {'D', 'E', 'N', 'D'};
// A stream of one image is written as a single-image file, never as a document.
inline constexpr uint32_t MinDocumentPages = 2;

// Byte 2 of the header's `format` is the document layout, 0 in a single-image file. Earlier
// releases compare the whole field with their few known values, so they refuse a document.
inline constexpr uint32_t DocumentLayout = 1;
constexpr uint32_t documentLayoutOf(uint32_t format) { return (format >> 16) & 0xFF; }
constexpr uint32_t documentFormat(uint32_t generation) {
  return containerFormat(FormatPbm, generation) | DocumentLayout << 16;
}

// The document header: a single-image header with every size 0 and the layout in `format`.
// `generation` and `flags` as in a single-image file; FlagChecked is always set.
ContainerBytes storeDocumentHeader(uint32_t generation, uint8_t flags);
bool isDocumentHeader(const ContainerHeader& header);
// Empty when a header for which isDocumentHeader holds may be read on, else what is wrong.
// `bytes` are its 32 bytes, of which every one is checked.
std::string documentHeaderFault(const uint8_t* bytes);

struct PageRecord {
  uint32_t page = 0;        // counted from 0
  uint32_t chainStart = 0;  // the first page of the chain this page belongs to
  uint32_t payloadSize = 0;
  uint32_t planeSize = 0;
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t checksum = 0;  // CRC-32C of the page's restored bytes
};

struct EndRecord {
  uint32_t pages = 0;
  uint64_t streamBytes = 0;    // the restored stream's length
  uint32_t pageChecksums = 0;  // CRC-32C of the pages' checksum fields, in page order
};

// The record header, its own CRC in its last four bytes.
std::array<uint8_t, PageRecordSize> storePageRecord(const PageRecord& record);
std::array<uint8_t, EndRecordSize> storeEndRecord(const EndRecord& record);

// What the pages of a document add up to, kept by the writer and the reader alike.
class DocumentTally {
 public:
  void addPage(const PageRecord& record);
  EndRecord endRecord() const { return {pages_, streamBytes_, pageChecksums_}; }

 private:
  uint32_t pages_ = 0;
  uint64_t streamBytes_ = 0;
  uint32_t pageChecksums_ = 0;
};

// Reads the records of one document in file order and refuses any that does not follow from
// the ones before: a wrong tag or record CRC, a page out of order, a chain that does not run on
// from the page before, a shape that is not sound for the document's codec, an end record that
// disagrees with the pages read. Faults are in words ("page 3: ...").
class DocumentReader {
 public:
  // `header` is a document header without fault; `planeBound` gives the bound of its codec for
  // a page's width, against which each page's plane is judged as a single image's would be.
  using PlaneBoundOf = PlaneBound (*)(uint32_t width);
  DocumentReader(const ContainerHeader& header, PlaneBoundOf planeBound);

  enum class Next { Page, End, Fault };
  // Tells from its tag what the record starting with these four bytes is.
  Next kindOf(const uint8_t* tag, std::string& fault) const;
  // A page's record header (PageRecordSize bytes): fills `record` and returns an empty fault
  // when it may be decoded; its payload is `record.payloadSize` bytes after it.
  std::string readPage(const uint8_t* bytes, PageRecord& record);
  // The end record (EndRecordSize bytes); empty when the document is whole.
  std::string readEnd(const uint8_t* bytes) const;

  // The codec's header for the page, as a single image of its shape would have it: the shape and
  // codec for the decoder, the flags for finishing the plane into the page's bytes.
  ContainerHeader pageHeader(const PageRecord& record) const;
  uint32_t pagesRead() const { return pagesRead_; }

 private:
  ContainerHeader header_;
  PlaneBoundOf planeBound_;
  DocumentTally tally_;
  uint32_t pagesRead_ = 0;
  uint32_t lastChainStart_ = 0;
};

// Restored bytes of a page of this shape (header, then its packed rows), as the codec's
// planes are packed.
uint64_t restoredSizeOf(const PageRecord& record);

}  // namespace drel
