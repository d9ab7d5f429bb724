// Container header: fixed offsets of the 32-byte record and its soundness check.
#include "app/container_header.h"

#include <algorithm>

#include "common/byte_order.h"
#include "image/pixel_plane.h"

namespace drel {
namespace {

// Field offsets on disk.
constexpr uint32_t MagicAt = 0;
constexpr uint32_t PayloadSizeAt = 4;
constexpr uint32_t PlaneSizeAt = 8;
constexpr uint32_t HeaderSizeAt = 12;
constexpr uint32_t WidthAt = 16;
constexpr uint32_t HeightAt = 20;
constexpr uint32_t FormatAt = 24;
constexpr uint32_t FlagsAt = 28;
static_assert(FlagsAt + 4 == ContainerHeaderSize);

// How many plane bytes one payload byte can stand for. Every plane byte, header byte or pixel,
// costs each codec at least one coded decision or symbol; the cheapest plane of all is a blank
// (or full) one, for which the default codec codes about 1563 plane bytes per payload byte and
// the text codec about 21930 (measured on planes of 2^20 to 2^27 bytes). Twice that is still
// far below what a 32-byte file claiming a 4 GiB plane would need, and no encoder output
// comes near it.
constexpr uint64_t MaxPlaneBytesPerPayloadByte = 3200;
constexpr uint64_t MaxPlaneBytesPerPayloadByteText = 44000;

}  // namespace

ContainerBytes storeContainerHeader(const ContainerHeader& header) {
  ContainerBytes bytes{};
  std::copy(header.magic.begin(), header.magic.end(), bytes.begin() + MagicAt);
  storeLe32(bytes.data() + PayloadSizeAt, header.payloadSize);
  storeLe32(bytes.data() + PlaneSizeAt, header.planeSize);
  storeLe32(bytes.data() + HeaderSizeAt, header.headerSize);
  storeLe32(bytes.data() + WidthAt, header.width);
  storeLe32(bytes.data() + HeightAt, header.height);
  storeLe32(bytes.data() + FormatAt, header.format);
  bytes[FlagsAt] = header.flags;
  return bytes;
}

ContainerHeader loadContainerHeader(const uint8_t* bytes) {
  ContainerHeader header;
  std::copy(bytes + MagicAt, bytes + MagicAt + 4, header.magic.begin());
  header.payloadSize = loadLe32(bytes + PayloadSizeAt);
  header.planeSize = loadLe32(bytes + PlaneSizeAt);
  header.headerSize = loadLe32(bytes + HeaderSizeAt);
  header.width = loadLe32(bytes + WidthAt);
  header.height = loadLe32(bytes + HeightAt);
  header.format = loadLe32(bytes + FormatAt);
  header.flags = bytes[FlagsAt];
  return header;
}

bool hasContainerMagic(const ContainerHeader& header) { return header.magic == ContainerMagic; }

bool isSound(const ContainerHeader& header, uint64_t payloadLength) {
  // planeToImage copies the first headerSize plane bytes and picks its conversion by format;
  // the encoder never writes anything else.
  const bool knownFormat = header.format == FormatBmp || header.format == FormatPbm;
  // A plane larger than its payload can code is a decompression bomb: refuse it before the
  // plane is allocated and decoded.
  const uint64_t perPayloadByte = (header.flags & FlagTextCodec) != 0
                                      ? MaxPlaneBytesPerPayloadByteText
                                      : MaxPlaneBytesPerPayloadByte;
  const bool codable = header.planeSize <= payloadLength * perPayloadByte;
  return knownFormat && header.headerSize <= header.planeSize && codable;
}

}  // namespace drel
