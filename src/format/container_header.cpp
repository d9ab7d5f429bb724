// Container header: fixed offsets of the 32-byte record and its soundness check.
#include "format/container_header.h"

#include <algorithm>
#include <string>

#include "codec_mixing/mixing_codec.h"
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

// How many plane bytes one payload byte can stand for, per codec. Every plane byte, header
// byte or pixel, costs at least one coded decision (default codec) or symbol (text codec):
// - a default-codec decision has a probability of at most 255/256, so it costs at least about
//   log2(256/255) = 0.0056 bits, some 1400 decisions per payload byte (the coder's rounding of
//   the range makes the likely side a little wider, so real planes get somewhat further);
// - a text-codec pixel has counts of at least 1 against at most about 6000, so it costs at
//   least about log2(5999/5998) bits; a header byte through the 256-symbol table costs far more.
// Measured, the cheapest planes are blank and full ones (the image's size and width do not
// matter): 2^26 pixels of 0 or 1 at widths 1, 1728 and 8192 give 42938 payload bytes with the
// default codec (1562.9 plane bytes per payload byte) and 3062 with the text codec (21916.7);
// 2^26 header bytes of 0 give 1309.0 and 984.2; planes of 2^20 to 2^27 bytes never got past
// 1563 and 21930. The limits keep a margin of more than 2x over those (3200 = 2.05 x 1563,
// 44000 = 2.01 x 21930), so no encoder output is refused, while a 32-byte file claiming a
// 4 GiB plane is far beyond them. The mixing codec keeps its own bound beside its model.
constexpr uint64_t MaxPlaneBytesPerPayloadByte = 3200;
constexpr uint64_t MaxPlaneBytesPerPayloadByteText = 44000;

uint64_t maxPlaneBytes(const ContainerHeader& header, uint64_t payloadLength) {
  if (codecGenerationOf(header.format) == MixingGeneration) {
    return MixingCodec::maxPlaneBytes(payloadLength);
  }
  return payloadLength * ((header.flags & FlagTextCodec) != 0 ? MaxPlaneBytesPerPayloadByteText
                                                              : MaxPlaneBytesPerPayloadByte);
}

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

std::string soundnessFault(const ContainerHeader& header, uint64_t payloadLength) {
  // finishImage keeps the first headerSize plane bytes and picks its steps by the image
  // format; the codec is picked by the generation. The encoder never writes anything else.
  const uint32_t imageFormat = imageFormatOf(header.format);
  const uint32_t generation = codecGenerationOf(header.format);
  if ((header.format >> 16) != 0 || (imageFormat != FormatBmp && imageFormat != FormatPbm)) {
    return "damaged header: image format " + std::to_string(header.format) +
           " is neither 1 (BMP) nor 2 (PBM)";
  }
  if (generation > MixingGeneration) {
    return "damaged header: codec generation " + std::to_string(generation) +
           " is newer than this drel reads";
  }
  if (generation == MixingGeneration && (header.flags & FlagTextCodec) != 0) {
    return "damaged header: the mixing codec's file with the text codec's flag";
  }
  if (header.headerSize > header.planeSize) {
    return "damaged header: an image header of " + std::to_string(header.headerSize) +
           " bytes in a plane of " + std::to_string(header.planeSize);
  }
  // A plane larger than its payload can code is a decompression bomb: refuse it before the
  // plane is allocated and decoded.
  if (header.planeSize > maxPlaneBytes(header, payloadLength)) {
    return "damaged header: a plane of " + std::to_string(header.planeSize) +
           " bytes cannot come from " + std::to_string(payloadLength) + " payload bytes";
  }
  return {};
}

bool isSound(const ContainerHeader& header, uint64_t payloadLength) {
  return soundnessFault(header, payloadLength).empty();
}

ContainerReading readContainer(const ContainerHeader& header,
                               std::span<const uint8_t> afterHeader) {
  ContainerReading reading;
  reading.fault = soundnessFault(header, header.payloadSize);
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
    // A stray byte after the payload would change the last pixels it decodes; it is left out.
    reading.ignoredBytes = rest.size();
    return reading;
  }
  if (rest.size() < TrailerSize) {
    reading.fault = "truncated: " + std::to_string(rest.size()) + " of " +
                    std::to_string(TrailerSize) + " checksum trailer bytes";
  } else if (rest.size() > TrailerSize) {
    reading.fault =
        "damaged: " + std::to_string(rest.size() - TrailerSize) + " bytes after the checksum";
  } else if (loadLe32(rest.data()) != 0) {
    reading.fault = "damaged: the checksum trailer does not start with four zero bytes";
  } else {
    reading.checksum = loadLe32(rest.data() + 4);
  }
  return reading;
}

}  // namespace drel
