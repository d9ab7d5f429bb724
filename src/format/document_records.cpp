// Document records: fixed offsets of the page and end records, and the order checks of reading.
#include "format/document_records.h"

#include <algorithm>
#include <span>
#include <string>

#include "common/byte_order.h"
#include "common/crc32c.h"
#include "common/packed_plane.h"
#include "common/plane_shape.h"

namespace drel {
namespace {

// Page record offsets.
constexpr uint32_t PageNumberAt = 4;
constexpr uint32_t ChainStartAt = 8;
constexpr uint32_t PayloadSizeAt = 12;
constexpr uint32_t PlaneSizeAt = 16;
constexpr uint32_t HeaderSizeAt = 20;
constexpr uint32_t WidthAt = 24;
constexpr uint32_t HeightAt = 28;
constexpr uint32_t ChecksumAt = 32;
constexpr uint32_t PageRecordCrcAt = 36;
// Ties the offsets to the record's size: the CRC takes the last four of the 40 bytes and covers
// the 36 before it, so a field added without moving the later offsets and the size fails to
// compile.
static_assert(PageRecordCrcAt + 4 == PageRecordSize);

// End record offsets.
constexpr uint32_t PagesAt = 4;
constexpr uint32_t StreamBytesAt = 8;
// Lies 8 bytes after StreamBytesAt because the stream length is a 64-bit field, stored as two
// 32-bit halves.
constexpr uint32_t PageChecksumsAt = 16;
constexpr uint32_t EndRecordCrcAt = 20;
static_assert(EndRecordCrcAt + 4 == EndRecordSize);

constexpr uint8_t KnownDocumentFlags = FlagInverted | FlagTextCodec | FlagChecked;

uint32_t crcOf(const uint8_t* bytes, uint32_t size) { return crc32c({bytes, size}); }

bool hasTag(const uint8_t* bytes, const std::array<uint8_t, 4>& tag) {
  return std::equal(tag.begin(), tag.end(), bytes);
}

// Pages are counted from 0 in the records and from 1 in messages, so record page 2 reads as "page
// 3".
std::string pageText(uint32_t page) { return "page " + std::to_string(page + 1); }

}  // namespace

// The size fields keep their default 0, which documentHeaderFault insists on; shapes stand in the
// page records and the page count in the end record.
ContainerBytes storeDocumentHeader(uint32_t generation, uint8_t flags) {
  ContainerHeader header;
  header.magic = ContainerMagic;
  header.format = documentFormat(generation);
  header.flags = static_cast<uint8_t>(flags | FlagChecked);
  return storeContainerHeader(header);
}

// Holds for a layout other than DocumentLayout too, so that documentHeaderFault can name an
// unknown layout instead of the file being taken for a single image.
bool isDocumentHeader(const ContainerHeader& header) {
  return documentLayoutOf(header.format) != 0;
}

std::string documentHeaderFault(const uint8_t* bytes) {
  const ContainerHeader header = loadContainerHeader(bytes);
  // Looked at in the raw bytes, since loadContainerHeader does not carry these three into the
  // struct.
  if (bytes[29] != 0 || bytes[30] != 0 || bytes[31] != 0) {
    return "damaged header: bytes 29-31 are not 0";
  }
  const uint32_t generation = codecGenerationOf(header.format);
  if (documentLayoutOf(header.format) != DocumentLayout) {
    return "damaged header: document layout " + std::to_string(documentLayoutOf(header.format)) +
           " is not one this drel reads";
  }
  if ((header.format >> 24) != 0 || imageFormatOf(header.format) != FormatPbm ||
      generation > NewestMixingGeneration) {
    return "damaged header: document format " + std::to_string(header.format);
  }
  if (header.payloadSize != 0 || header.planeSize != 0 || header.headerSize != 0 ||
      header.width != 0 || header.height != 0) {
    return "damaged header: a document header with sizes that are not 0";
  }
  // The known flags add up to 7: flags 12 leave bit 8 over and are refused, and flags 3 are
  // refused for lacking FlagChecked (4).
  if ((header.flags & ~KnownDocumentFlags) != 0 || (header.flags & FlagChecked) == 0) {
    return "damaged header: document flags " + std::to_string(header.flags);
  }
  if (isMixingGeneration(generation) && (header.flags & FlagTextCodec) != 0) {
    return "damaged header: the mixing codec's file with the text codec's flag";
  }
  return {};
}

std::array<uint8_t, PageRecordSize> storePageRecord(const PageRecord& record) {
  std::array<uint8_t, PageRecordSize> bytes{};
  std::copy(PageTag.begin(), PageTag.end(), bytes.begin());
  storeLe32(bytes.data() + PageNumberAt, record.page);
  storeLe32(bytes.data() + ChainStartAt, record.chainStart);
  storeLe32(bytes.data() + PayloadSizeAt, record.payloadSize);
  storeLe32(bytes.data() + PlaneSizeAt, record.planeSize);
  storeLe32(bytes.data() + HeaderSizeAt, record.headerSize);
  storeLe32(bytes.data() + WidthAt, record.width);
  storeLe32(bytes.data() + HeightAt, record.height);
  storeLe32(bytes.data() + ChecksumAt, record.checksum);
  // Stored last, because the CRC covers the tag and every field written above.
  storeLe32(bytes.data() + PageRecordCrcAt, crcOf(bytes.data(), PageRecordCrcAt));
  return bytes;
}

std::array<uint8_t, EndRecordSize> storeEndRecord(const EndRecord& record) {
  std::array<uint8_t, EndRecordSize> bytes{};
  std::copy(EndTag.begin(), EndTag.end(), bytes.begin());
  storeLe32(bytes.data() + PagesAt, record.pages);
  storeLe32(bytes.data() + StreamBytesAt, static_cast<uint32_t>(record.streamBytes));
  // Low half first makes the pair one little-endian 64-bit number: a length of 2^32 + 5 is stored
  // as 5 at offset 8 and 1 at offset 12.
  storeLe32(bytes.data() + StreamBytesAt + 4, static_cast<uint32_t>(record.streamBytes >> 32));
  storeLe32(bytes.data() + PageChecksumsAt, record.pageChecksums);
  storeLe32(bytes.data() + EndRecordCrcAt, crcOf(bytes.data(), EndRecordCrcAt));
  return bytes;
}

uint64_t restoredSizeOf(const PageRecord& record) {
  return packedSizeOf(PlaneShape{record.headerSize, record.width, record.planeSize});
}

// Carries the CRC on from page to page over the little-endian bytes of each checksum, so the
// result depends on page order and is the same on any host. Writer and reader must add the pages
// in file order to agree.
void DocumentTally::addPage(const PageRecord& record) {
  uint8_t checksum[4];
  storeLe32(checksum, record.checksum);
  pageChecksums_ = crc32c(checksum, pageChecksums_);
  streamBytes_ += restoredSizeOf(record);
  ++pages_;
}

DocumentReader::DocumentReader(const ContainerHeader& header, PlaneBoundOf planeBound)
    : header_(header), planeBound_(planeBound) {}

// `fault` is written only when neither tag matches. Nothing advances here; pagesRead_ is the index
// of the record expected next.
DocumentReader::Next DocumentReader::kindOf(const uint8_t* tag, std::string& fault) const {
  if (hasTag(tag, PageTag)) return Next::Page;
  if (hasTag(tag, EndTag)) return Next::End;
  fault = "damaged: no page record or end record at " + pageText(pagesRead_);
  return Next::Fault;
}

ContainerHeader DocumentReader::pageHeader(const PageRecord& record) const {
  ContainerHeader page;
  page.magic = ContainerMagic;
  page.payloadSize = record.payloadSize;
  page.planeSize = record.planeSize;
  page.headerSize = record.headerSize;
  page.width = record.width;
  page.height = record.height;
  // Rebuilt from the generation alone, which drops the document layout byte: the page then looks
  // like a single image to the decoder and to soundnessFault.
  page.format = containerFormat(FormatPbm, codecGenerationOf(header_.format));
  page.flags = header_.flags;
  return page;
}

// Checks run from the record's own integrity to its place, its chain and its shape. `record` is
// filled once the CRC matches, so it may hold refused numbers when a fault comes back; the
// reader's own state moves on only after the last check.
std::string DocumentReader::readPage(const uint8_t* bytes, PageRecord& record) {
  const std::string where = pageText(pagesRead_) + ": ";
  if (!hasTag(bytes, PageTag)) return where + "damaged: not a page record";
  if (loadLe32(bytes + PageRecordCrcAt) != crcOf(bytes, PageRecordCrcAt)) {
    return where + "damaged: record checksum mismatch";
  }
  record.page = loadLe32(bytes + PageNumberAt);
  record.chainStart = loadLe32(bytes + ChainStartAt);
  record.payloadSize = loadLe32(bytes + PayloadSizeAt);
  record.planeSize = loadLe32(bytes + PlaneSizeAt);
  record.headerSize = loadLe32(bytes + HeaderSizeAt);
  record.width = loadLe32(bytes + WidthAt);
  record.height = loadLe32(bytes + HeightAt);
  record.checksum = loadLe32(bytes + ChecksumAt);
  if (record.page != pagesRead_) {
    // Widened before adding 1, so that page 2^32 - 1 is not reported as page 0.
    return where + "damaged: the record of page " + std::to_string(uint64_t{record.page} + 1) +
           " in its place (a record dropped, repeated or moved)";
  }
  // A page either starts a chain, naming itself, or continues the one of the page before. Chain
  // starts 0, 0, 2, 2 pass; 0, 0, 1 fails at the third page, whose predecessor's chain began at 0.
  // Outside the mixing generations every page must start its own chain.
  const bool startsChain = record.chainStart == record.page;
  if (!startsChain && (pagesRead_ == 0 || record.chainStart != lastChainStart_ ||
                       !isMixingGeneration(codecGenerationOf(header_.format)))) {
    return where + "damaged: its chain does not run on from the page before";
  }
  if (record.width == 0 || record.height == 0) {
    return where + "damaged: a page of " + std::to_string(record.width) + "x" +
           std::to_string(record.height) + " pixels";
  }
  // 64 bits, as 65536 x 65536 would wrap to 0 in 32 bits and let any plane through.
  const uint64_t pixels = uint64_t{record.width} * record.height;
  // The first comparison keeps the subtraction from wrapping. With a 10-byte header and 8x2
  // pixels, the plane needs at least 26 bytes; a larger one passes this test.
  if (record.headerSize > record.planeSize || record.planeSize - record.headerSize < pixels) {
    return where + "damaged: a plane of " + std::to_string(record.planeSize) +
           " bytes cannot hold its header and " + std::to_string(pixels) + " pixels";
  }
  const std::string fault =
      soundnessFault(pageHeader(record), record.payloadSize, planeBound_(record.width));
  if (!fault.empty()) return where + fault;
  // Reached only by an accepted page, so the totals that readEnd compares hold no refused ones.
  tally_.addPage(record);
  lastChainStart_ = record.chainStart;
  ++pagesRead_;
  return {};
}

std::string DocumentReader::readEnd(const uint8_t* bytes) const {
  if (!hasTag(bytes, EndTag)) return "damaged: not an end record";
  if (loadLe32(bytes + EndRecordCrcAt) != crcOf(bytes, EndRecordCrcAt)) {
    return "damaged: end record checksum mismatch";
  }
  const EndRecord expected = tally_.endRecord();
  const uint32_t pages = loadLe32(bytes + PagesAt);
  // The high half is widened before the shift; shifting it by 32 as a 32-bit value would be
  // undefined.
  const uint64_t streamBytes =
      loadLe32(bytes + StreamBytesAt) | uint64_t{loadLe32(bytes + StreamBytesAt + 4)} << 32;
  if (pages != expected.pages) {
    return "damaged: the end record counts " + std::to_string(pages) + " pages, the file holds " +
           std::to_string(expected.pages);
  }
  // The count already agrees with the pages read, so this refuses a consistent document of 0 or 1
  // pages.
  if (pages < MinDocumentPages) {
    return "damaged: a document of " + std::to_string(pages) + (pages == 1 ? " page" : " pages");
  }
  // Catches what the count cannot, such as a page record exchanged for another valid one with a
  // different checksum.
  if (streamBytes != expected.streamBytes ||
      loadLe32(bytes + PageChecksumsAt) != expected.pageChecksums) {
    return "damaged: the end record does not match the pages";
  }
  return {};
}

}  // namespace drel
