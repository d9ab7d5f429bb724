// Public API: whole-file compression, decompression and header inspection in memory. The
// program's driver runs every file through these three calls.
#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "api/api_internal.h"
#include "api/codec_choice.h"
#include "api/plane_preparation.h"
#include "common/byte_buffer.h"
#include "common/byte_order.h"
#include "common/crc32c.h"
#include "common/packed_plane.h"
#include "common/plane_shape.h"
#include "common/row_progress.h"
#include "common/size_limits.h"
#include "drel/drel.h"
#include "format/container_header.h"
#include "image/pixel_plane.h"

namespace drel {
namespace {

static_assert(static_cast<uint32_t>(Format::Bmp) == FormatBmp);
static_assert(static_cast<uint32_t>(Format::Pbm) == FormatPbm);

std::string bytesText(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Why a file without the magic is no compressed file: what it seems to be instead.
std::string notDrelReason(std::span<const uint8_t> file) {
  const std::string_view kind = fileKindOf(file.data(), file.size());
  if (kind.empty()) return "not a drel file";
  return std::string(kind) + ", not a drel file";
}

PlaneShape shapeOf(const ContainerHeader& header) {
  return {header.headerSize, header.width, header.planeSize};
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The header checks shared by inspect and decompress, in the program's order: size, length,
// magic, soundness, the length against payloadSize and the trailer. `header` is filled
// whenever the 32 bytes are there.
Status checkHeader(std::span<const uint8_t> compressed, ContainerHeader& header,
                   ContainerReading& reading, std::string& reason) {
  if (compressed.size() > MaxFileSize) {
    reason = tooLargeReason(compressed.size());
    return Status::InputTooLarge;
  }
  if (compressed.size() < ContainerHeaderSize) {
    const size_t seen = std::min<size_t>(compressed.size(), ContainerMagic.size());
    const bool magicSoFar =
        !compressed.empty() &&
        std::equal(compressed.begin(), compressed.begin() + static_cast<ptrdiff_t>(seen),
                   ContainerMagic.begin());
    reason = magicSoFar ? "truncated: " + std::to_string(compressed.size()) + " of 32 header bytes"
                        : notDrelReason(compressed);
    return Status::WrongInput;
  }
  header = loadContainerHeader(compressed.data());
  if (!hasContainerMagic(header)) {
    reason = notDrelReason(compressed);
    return Status::NotDrel;
  }
  // The header's own claims are judged against the bound of the codec it names.
  const PlaneBound bound = codecOf(codecNamedBy(header)).planeBound(header.width);
  reading = readContainer(header, compressed.subspan(ContainerHeaderSize), bound);
  if (!reading.fault.empty()) {
    reason = reading.fault;
    return Status::WrongInput;
  }
  return Status::Ok;
}

// Compression's first step: a file within the size drel records, recognised as an image whose
// plane fits the format too. Refusals fill `result`.
std::optional<ImageInfo> recognizeInput(std::span<const uint8_t> file, Result& result) {
  if (file.size() > MaxFileSize) {
    result.status = Status::InputTooLarge;
    result.reason = tooLargeReason(file.size());
    return std::nullopt;
  }
  const auto fileSize = static_cast<uint32_t>(file.size());
  std::optional<ImageInfo> info = recognizeImage(file.data(), fileSize, result.reason);
  if (!info) {
    result.status = Status::UnsupportedImage;
    return std::nullopt;
  }
  const uint64_t planeSize = planeSizeOf(*info, fileSize);
  if (planeSize > MaxFileSize) {
    result.status = Status::InputTooLarge;
    result.reason = "its pixels would take " + std::to_string(planeSize) +
                    " plane bytes, more than drel codes (" + std::to_string(MaxFileSize) + ")";
    return std::nullopt;
  }
  return info;
}

// The header of the compressed file of a recognised image, all but its payloadSize.
ContainerHeader headerFor(const ImageInfo& info, uint32_t fileSize,
                          const CompressOptions& options) {
  ContainerHeader header;
  header.magic = ContainerMagic;
  header.flags =
      static_cast<uint8_t>((options.inverted ? FlagInverted : 0) |
                           (options.codec == Codec::Text ? FlagTextCodec : 0) | FlagChecked);
  header.format =
      containerFormat(info.format, options.codec == Codec::Mixing ? NewestMixingGeneration : 0);
  header.headerSize = info.headerSize;
  header.width = info.width;
  header.height = info.height;
  header.planeSize = static_cast<uint32_t>(planeSizeOf(info, fileSize));
  return header;
}

// Turns the file itself into the packed plane that the codec codes (no plane of a byte per
// pixel is made) and returns the checksum of the file that decompression will give; nullopt,
// with the refusal in `result`, when that file would not be the input.
std::optional<uint32_t> prepareInput(ByteBuffer& file, const ImageInfo& info,
                                     const PlaneShape& shape, bool inverted, Result& result) {
  uint32_t checksum = 0;
  const ImageLoss loss = preparePlane(file, info, shape, inverted, checksum);
  if (loss != ImageLoss::None) {
    result.status = Status::UnsupportedImage;
    result.reason = lossReason(loss, info);
    return std::nullopt;
  }
  return checksum;
}

// Whatever follows a PBM's header is kept, so a cut raster comes back cut as it is; worth a
// word, since a tool that wrote it may have failed.
std::string cutRasterRemark(const ImageInfo& info, uint32_t fileSize) {
  if (info.format != FormatPbm) return {};
  const uint64_t raster = pbmRasterBytes(info);
  const uint64_t present = fileSize - info.headerSize;
  if (present >= raster) return {};
  return "a P4 PBM whose raster is cut short (" + std::to_string(present) + " of " +
         bytesText(raster) + "); kept as it is";
}

// The whole compressed file: header, payload, trailer with the restored file's checksum.
void assembleFile(const ContainerHeader& header, std::span<const uint8_t> payload,
                  uint32_t checksum, ByteBuffer& data) {
  const ContainerBytes headerBytes = storeContainerHeader(header);
  uint8_t trailer[TrailerSize] = {};
  storeLe32(trailer + 4, checksum);
  data.reserve(headerBytes.size() + payload.size() + TrailerSize);
  data.assign(headerBytes.begin(), headerBytes.end());
  data.insert(data.end(), payload.begin(), payload.end());
  data.insert(data.end(), trailer, trailer + TrailerSize);
}

void compressInto(Result& result, ByteBuffer& file, const CompressOptions& options,
                  const CodingStarts& codingStarts) {
  const std::optional<ImageInfo> info = recognizeInput(file, result);
  if (!info) return;
  ContainerHeader header = headerFor(*info, static_cast<uint32_t>(file.size()), options);
  result.summary = summaryOf(header);
  const PlaneShape shape = shapeOf(header);
  const std::optional<uint32_t> checksum =
      prepareInput(file, *info, shape, options.inverted, result);
  if (!checksum) return;
  const std::string remark = cutRasterRemark(*info, static_cast<uint32_t>(file.size()));

  if (codingStarts) codingStarts(result.summary);
  const auto start = std::chrono::steady_clock::now();
  // The file goes once coded; the mixing codec, which works from an unpacked copy, lets its
  // pages go as soon as it has that copy.
  const ByteBuffer payload = result.summary.codec == Codec::Mixing
                                 ? PredictedShapeMixingCodec::encodeReleasing(shape, file)
                                 : codecOf(result.summary.codec).encode(shape, file);
  result.codecSeconds = secondsSince(start);
  ByteBuffer().swap(file);
  // A plane near 4 GiB of incompressible bytes can code to more than the 32-bit payloadSize
  // holds, or than a file drel reads; such a file could not be read back, so it is refused
  // rather than written wrapped.
  if (payload.size() > MaxFileSize - ContainerHeaderSize - TrailerSize) {
    result.status = Status::InputTooLarge;
    result.reason =
        "the compressed file would take more than " + std::to_string(MaxFileSize) + " bytes";
    return;
  }
  header.payloadSize = static_cast<uint32_t>(payload.size());
  result.summary.payloadSize = header.payloadSize;
  result.reason = remark;
  assembleFile(header, payload, *checksum, result.data);
}

}  // namespace

// The codec that a header names: the mixing codec by its generation, the text codec by its flag.
Codec codecNamedBy(const ContainerHeader& header) {
  return isMixingGeneration(codecGenerationOf(header.format)) ? Codec::Mixing
         : (header.flags & FlagTextCodec) != 0                ? Codec::Text
                                                              : Codec::Default;
}

Summary summaryOf(const ContainerHeader& header) {
  Summary summary;
  summary.format = static_cast<Format>(imageFormatOf(header.format));
  summary.width = header.width;
  summary.height = header.height;
  summary.headerSize = header.headerSize;
  summary.planeSize = header.planeSize;
  summary.payloadSize = header.payloadSize;
  summary.inverted = (header.flags & FlagInverted) != 0;
  summary.codec = codecNamedBy(header);
  summary.checked = (header.flags & FlagChecked) != 0;
  return summary;
}

std::string tooLargeReason(uint64_t size) {
  return std::to_string(size) + " bytes, more than drel reads (" + std::to_string(MaxFileSize) +
         ")";
}

// Compression refuses what would not come back byte for byte; only a width that is not a
// multiple of 8 drops bits, so that is what the reason names, unless the BMP's pixel data are
// compressed and so are no rows at all.
std::string lossReason(ImageLoss loss, const ImageInfo& info) {
  const uint32_t width = info.width;
  if (info.format == FormatBmp && info.compression != 0 && info.compression != 3 &&
      loss != ImageLoss::None) {
    const std::string kind = info.compression == 1   ? "an RLE8-compressed"
                             : info.compression == 2 ? "an RLE4-compressed"
                                                     : "a compressed (biCompression " +
                                                           std::to_string(info.compression) + ")";
    return kind + " BMP of width " + std::to_string(width) +
           " would not come back (drel reads uncompressed rows)";
  }
  const std::string why = " (width " + std::to_string(width) + " is not a multiple of 8)";
  switch (loss) {
    case ImageLoss::AfterImage:
      return "bytes after the image data would not come back" + why;
    case ImageLoss::RowPadding:
      return "row padding bits that are not 0 would not come back" + why;
    case ImageLoss::None:
    case ImageLoss::Elsewhere:
      break;
  }
  return "the image would not come back byte for byte";
}

std::string_view version() { return "3.0"; }

static_assert(FileMagic.size() == ContainerMagic.size() && FileMagic[0] == ContainerMagic[0] &&
              FileMagic[1] == ContainerMagic[1] && FileMagic[2] == ContainerMagic[2] &&
              FileMagic[3] == ContainerMagic[3]);

std::string_view imageKindOf(std::span<const uint8_t> leading) {
  const size_t seen = std::min(leading.size(), KindBytes);
  if (seen >= FileMagic.size() && std::equal(FileMagic.begin(), FileMagic.end(), leading.begin())) {
    return {};
  }
  if (seen == 0) return {};
  const std::string_view kind = fileKindOf(leading.data(), seen);
  if (!kind.empty()) return kind;
  // A netpbm magic without the white space after it is no PBM, but better a refusal to
  // replace it than a lost file that was one.
  if (seen >= 2 && leading[0] == 'P' && leading[1] == '4') return "a P4 PBM file";
  return {};
}

Result compress(std::vector<uint8_t>&& image, const CompressOptions& options,
                const CodingStarts& codingStarts) {
  StreamEvents events;
  events.codingStarts = codingStarts;
  return compress(std::move(image), options, events);
}

Result compress(std::vector<uint8_t>&& image, const CompressOptions& options,
                const StreamEvents& events) {
  if (image.size() <= MaxFileSize && isPageStream(image)) {
    return compressDocumentInMemory(image, options, events);
  }
  const RowProgress rows(events.rowsDone);
  return compressImage(std::move(image), options, events.codingStarts);
}

Result compressImage(ByteBuffer&& image, const CompressOptions& options,
                     const CodingStarts& codingStarts) {
  Result result;
  try {
    ByteBuffer file = std::move(image);
    compressInto(result, file, options, codingStarts);
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    result.reason = "not enough memory";
  }
  if (result.status != Status::Ok) ByteBuffer().swap(result.data);
  return result;
}

Result compress(std::span<const uint8_t> image, const CompressOptions& options,
                const CodingStarts& codingStarts) {
  if (image.size() > MaxFileSize) {
    Result result;
    result.status = Status::InputTooLarge;
    result.reason = tooLargeReason(image.size());
    return result;
  }
  if (isPageStream(image)) {
    StreamEvents events;
    events.codingStarts = codingStarts;
    return compressDocumentInMemory(image, options, events);
  }
  try {
    return compress(ByteBuffer(image.begin(), image.end()), options, codingStarts);
  } catch (const std::bad_alloc&) {
    Result result;
    result.status = Status::OutOfMemory;
    result.reason = "not enough memory";
    return result;
  }
}

Result decompress(std::span<const uint8_t> compressed, const CodingStarts& codingStarts) {
  return decompress(compressed, DecompressOptions{}, codingStarts);
}

Result decompress(std::span<const uint8_t> compressed, const DecompressOptions& options,
                  const CodingStarts& codingStarts) {
  StreamEvents events;
  events.codingStarts = codingStarts;
  return decompress(compressed, options, events);
}

Result decompress(std::span<const uint8_t> compressed, const DecompressOptions& options,
                  const StreamEvents& events) {
  if (compressed.size() <= MaxFileSize && isDocumentFile(compressed)) {
    return decompressDocumentInMemory(compressed, options, events);
  }
  const RowProgress rows(events.rowsDone);
  return decompressImage(compressed, events.codingStarts);
}

Result decompressImage(std::span<const uint8_t> compressed, const CodingStarts& codingStarts) {
  Result result;
  ContainerHeader header;
  ContainerReading reading;
  result.status = checkHeader(compressed, header, reading, result.reason);
  if (result.status != Status::Ok) return result;
  result.summary = summaryOf(header);
  result.summary.checked = reading.checksum.has_value();
  try {
    if (codingStarts) codingStarts(result.summary);
    // The codec decodes straight into the file, which is then finished in place.
    const PlaneShape shape = shapeOf(header);
    result.data.resize(packedSizeOf(shape));
    const auto start = std::chrono::steady_clock::now();
    codecOf(result.summary.codec, codecGenerationOf(header.format))
        .decode(shape, reading.payload, result.data);
    result.codecSeconds = secondsSince(start);
    finishImage(result.data, shape, imageFormatOf(header.format), result.summary.inverted);
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    result.reason = "not enough memory";
    ByteBuffer().swap(result.data);
    return result;
  }
  if (reading.checksum && crc32c(result.data) != *reading.checksum) {
    result.status = Status::WrongInput;
    result.reason = "damaged: checksum mismatch";
    ByteBuffer().swap(result.data);
  } else if (reading.ignoredBytes > 0) {
    result.reason = bytesText(reading.ignoredBytes) + " after the payload ignored";
  }
  return result;
}

Inspection inspect(std::span<const uint8_t> compressed) {
  return compressed.size() <= MaxFileSize && isDocumentFile(compressed)
             ? inspectDocument(compressed)
             : inspectImage(compressed);
}

Inspection inspectImage(std::span<const uint8_t> compressed) {
  Inspection inspection;
  ContainerHeader header;
  ContainerReading reading;
  std::string reason;
  inspection.status = checkHeader(compressed, header, reading, reason);
  if (inspection.status == Status::Ok ||
      (inspection.status == Status::WrongInput && compressed.size() >= ContainerHeaderSize)) {
    inspection.summary = summaryOf(header);
    if (inspection.status == Status::Ok) inspection.summary.checked = reading.checksum.has_value();
  }
  return inspection;
}

}  // namespace drel
