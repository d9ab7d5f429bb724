// Public API: whole-file compression, decompression and header inspection in memory. The
// program's driver runs every file through these three calls.
#include <chrono>
#include <new>
#include <optional>
#include <utility>

#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"
#include "common/byte_buffer.h"
#include "common/plane_memory.h"
#include "common/plane_shape.h"
#include "common/size_limits.h"
#include "drel/drel.h"
#include "format/container_header.h"
#include "image/pixel_plane.h"

namespace drel {
namespace {

static_assert(static_cast<uint32_t>(Format::Bmp) == FormatBmp);
static_assert(static_cast<uint32_t>(Format::Pbm) == FormatPbm);

Summary summaryOf(const ContainerHeader& header) {
  Summary summary;
  summary.format = static_cast<Format>(header.format);
  summary.width = header.width;
  summary.height = header.height;
  summary.headerSize = header.headerSize;
  summary.planeSize = header.planeSize;
  summary.payloadSize = header.payloadSize;
  summary.inverted = (header.flags & FlagInverted) != 0;
  summary.textCodec = (header.flags & FlagTextCodec) != 0;
  return summary;
}

// The two calls of a codec. codecOf is the one place that chooses among the codecs.
struct CodecCalls {
  ByteBuffer (*encode)(const PlaneShape& shape, const uint8_t* plane);
  void (*decode)(const PlaneShape& shape, std::span<const uint8_t> payload, uint8_t* plane);
};

template <class Codec>
constexpr CodecCalls callsOf() {
  return {&Codec::encode, &Codec::decode};
}

CodecCalls codecOf(const Summary& summary) {
  return summary.textCodec ? callsOf<TextCodec>() : callsOf<DefaultCodec>();
}

PlaneShape shapeOf(const ContainerHeader& header) {
  return {header.headerSize, header.width, header.planeSize};
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The header checks shared by inspect and decompress, in the program's order: size, length,
// magic, soundness. `header` is filled whenever the 32 bytes are there.
Status checkHeader(std::span<const uint8_t> compressed, ContainerHeader& header) {
  if (compressed.size() > MaxFileSize) return Status::InputTooLarge;
  if (compressed.size() < ContainerHeaderSize) return Status::WrongInput;
  header = loadContainerHeader(compressed.data());
  if (!hasContainerMagic(header)) return Status::NotDrel;
  if (!isSound(header, compressed.size() - ContainerHeaderSize)) return Status::WrongInput;
  return Status::Ok;
}

void compressInto(Result& result, ByteBuffer& file, const CompressOptions& options,
                  const CodingStarts& codingStarts) {
  if (file.size() > MaxFileSize) {
    result.status = Status::InputTooLarge;
    return;
  }
  const auto fileSize = static_cast<uint32_t>(file.size());
  const std::optional<ImageInfo> info = recognizeImage(file.data(), fileSize);
  if (!info) {
    result.status = Status::UnsupportedImage;
    return;
  }
  const uint64_t planeSize = planeSizeOf(*info, fileSize);
  if (planeSize > MaxFileSize) {
    result.status = Status::InputTooLarge;
    return;
  }

  ContainerHeader header;
  header.magic = ContainerMagic;
  header.flags = static_cast<uint8_t>((options.inverted ? FlagInverted : 0) |
                                      (options.textCodec ? FlagTextCodec : 0));
  header.format = info->format;
  header.headerSize = info->headerSize;
  header.width = info->width;
  header.height = info->height;
  header.planeSize = static_cast<uint32_t>(planeSize);
  result.summary = summaryOf(header);

  std::optional<PlaneMemory> plane(std::in_place, header.planeSize);
  imageToPlane(file, *info, options.inverted, plane->data());
  ByteBuffer().swap(file);

  if (codingStarts) codingStarts(result.summary);
  const auto start = std::chrono::steady_clock::now();
  const ByteBuffer payload = codecOf(result.summary).encode(shapeOf(header), plane->data());
  result.codecSeconds = secondsSince(start);
  // A plane near 4 GiB of incompressible bytes can code to more than the 32-bit payloadSize
  // holds; such a file could not be read back, so it is refused rather than written wrapped.
  if (payload.size() > MaxFileSize - ContainerHeaderSize) {
    result.status = Status::InputTooLarge;
    return;
  }
  header.payloadSize = static_cast<uint32_t>(payload.size());
  plane.reset();
  result.summary.payloadSize = header.payloadSize;

  const ContainerBytes headerBytes = storeContainerHeader(header);
  result.data.reserve(headerBytes.size() + payload.size());
  result.data.assign(headerBytes.begin(), headerBytes.end());
  result.data.insert(result.data.end(), payload.begin(), payload.end());
}

}  // namespace

std::string_view version() { return "1.0"; }

Result compress(std::vector<uint8_t>&& image, const CompressOptions& options,
                const CodingStarts& codingStarts) {
  Result result;
  try {
    ByteBuffer file = std::move(image);
    compressInto(result, file, options, codingStarts);
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
  }
  if (result.status != Status::Ok) ByteBuffer().swap(result.data);
  return result;
}

Result compress(std::span<const uint8_t> image, const CompressOptions& options,
                const CodingStarts& codingStarts) {
  if (image.size() > MaxFileSize) {
    Result result;
    result.status = Status::InputTooLarge;
    return result;
  }
  try {
    return compress(ByteBuffer(image.begin(), image.end()), options, codingStarts);
  } catch (const std::bad_alloc&) {
    Result result;
    result.status = Status::OutOfMemory;
    return result;
  }
}

Result decompress(std::span<const uint8_t> compressed, const CodingStarts& codingStarts) {
  Result result;
  ContainerHeader header;
  result.status = checkHeader(compressed, header);
  if (result.status != Status::Ok) return result;
  result.summary = summaryOf(header);
  try {
    const std::span<const uint8_t> payload = compressed.subspan(ContainerHeaderSize);
    if (codingStarts) codingStarts(result.summary);
    PlaneMemory plane(header.planeSize);
    const auto start = std::chrono::steady_clock::now();
    codecOf(result.summary).decode(shapeOf(header), payload, plane.data());
    result.codecSeconds = secondsSince(start);
    result.data = planeToImage(plane.data(), header.planeSize, header.format, header.headerSize,
                               header.width, result.summary.inverted);
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    ByteBuffer().swap(result.data);
  }
  return result;
}

Inspection inspect(std::span<const uint8_t> compressed) {
  Inspection inspection;
  ContainerHeader header;
  inspection.status = checkHeader(compressed, header);
  if (inspection.status == Status::Ok ||
      (inspection.status == Status::WrongInput && compressed.size() >= ContainerHeaderSize)) {
    inspection.summary = summaryOf(header);
  }
  return inspection;
}

}  // namespace drel
