// Container header: fixed offsets of the 32-byte record and its soundness check.
#include "format/container_header.h"

#include <algorithm>
#include <string>

#include "common/byte_order.h"
#include "common/image_format.h"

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

std::string soundnessFault(const ContainerHeader& header, uint64_t payloadLength,
                           const PlaneBound& bound) {
  // finishImage keeps the first headerSize plane bytes and picks its steps by the image
  // format; the codec is picked by the generation. The encoder never writes anything else.
  const uint32_t imageFormat = imageFormatOf(header.format);
  const uint32_t generation = codecGenerationOf(header.format);
  if ((header.format >> 16) != 0 || (imageFormat != FormatBmp && imageFormat != FormatPbm)) {
    return "damaged header: image format " + std::to_string(header.format) +
           " is neither 1 (BMP) nor 2 (PBM)";
  }
  if (generation > NewestMixingGeneration) {
    return "damaged header: codec generation " + std::to_string(generation) +
           " is newer than this drel reads";
  }
  if (isMixingGeneration(generation) && (header.flags & FlagTextCodec) != 0) {
    return "damaged header: the mixing codec's file with the text codec's flag";
  }
  // Every writer of the mixing codec's files adds the checksum, so one without its flag has a
  // damaged flags byte.
  if (isMixingGeneration(generation) && (header.flags & FlagChecked) == 0) {
    return "damaged header: the mixing codec's file without the checksum flag";
  }
  if (header.headerSize > header.planeSize) {
    return "damaged header: an image header of " + std::to_string(header.headerSize) +
           " bytes in a plane of " + std::to_string(header.planeSize);
  }
  // A plane larger than its payload can code is a decompression bomb: refuse it before the
  // plane is allocated and decoded.
  if (header.planeSize > maxPlaneBytes(bound, header.headerSize, payloadLength)) {
    return "damaged header: a plane of " + std::to_string(header.planeSize) +
           " bytes cannot come from " + std::to_string(payloadLength) + " payload bytes";
  }
  return {};
}

ContainerReading readContainer(const ContainerHeader& header, std::span<const uint8_t> afterHeader,
                               const PlaneBound& bound) {
  ContainerReading reading;
  reading.fault = soundnessFault(header, header.payloadSize, bound);
  if (!reading.fault.empty()) return reading;
  const uint64_t payloadSize = header.payloadSize;
  const uint64_t present = afterHeader.size();
  if (present < payloadSize) {
    reading.fault = "truncated: " + std::to_string(present) + " of " + std::to_string(payloadSize) +
                    " payload bytes";
    return reading;
  }
  reading.payload = afterHeader.first(header.payloadSize);
  const std::span<const uint8_t> rest = afterHeader.subspan(header.payloadSize);
  if ((header.flags & FlagChecked) == 0) {
    // Exactly a trailer after the payload is what a checked file whose flag bit was lost looks
    // like: it is checked all the same. Other bytes after the payload are left out: a stray one
    // would change the last pixels it decodes.
    if (rest.size() == TrailerSize && loadLe32(rest.data()) == 0) {
      reading.checksum = loadLe32(rest.data() + 4);
    } else {
      reading.ignoredBytes = rest.size();
    }
    return reading;
  }
  if (rest.size() < TrailerSize) {
    reading.fault = "truncated: " + std::to_string(rest.size()) + " of " +
                    std::to_string(TrailerSize) + " checksum trailer bytes";
  } else if (rest.size() > TrailerSize) {
    const uint64_t extra = rest.size() - TrailerSize;
    reading.fault = "damaged: " + std::to_string(extra) + (extra == 1 ? " byte" : " bytes") +
                    " after the checksum";
  } else if (loadLe32(rest.data()) != 0) {
    reading.fault = "damaged: the checksum trailer does not start with four zero bytes";
  } else {
    reading.checksum = loadLe32(rest.data() + 4);
  }
  return reading;
}

}  // namespace drel
