// What the API's single-image and document parts share, inside the library.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/byte_buffer.h"
#include "drel/drel.h"
#include "format/container_header.h"
#include "image/pixel_plane.h"

namespace drel {

// The codec that a header names: the mixing codec by its generation, the text codec by its flag.
Codec codecNamedBy(const ContainerHeader& header);
Summary summaryOf(const ContainerHeader& header);
std::string tooLargeReason(uint64_t size);
// Why compression refuses an image that would not come back byte for byte.
std::string lossReason(ImageLoss loss, const ImageInfo& info);

// The single-image calls, which a stream of one image goes through as well.
Result compressImage(ByteBuffer&& image, const CompressOptions& options,
                     const CodingStarts& codingStarts);
Result decompressImage(std::span<const uint8_t> compressed, const CodingStarts& codingStarts);
Inspection inspectImage(std::span<const uint8_t> compressed);

// Whether a whole file in memory is to be split as a stream: a P4 image with bytes after its
// raster (the next page, or what the stream's splitter judges). Other files are single images.
bool isPageStream(std::span<const uint8_t> file);
// Whether a whole file in memory starts with a document's header (sound or not).
bool isDocumentFile(std::span<const uint8_t> file);
Inspection inspectDocument(std::span<const uint8_t> compressed);
// A document through the stream calls, whole in memory.
Result compressDocumentInMemory(std::span<const uint8_t> image, const CompressOptions& options,
                                const StreamEvents& events);
Result decompressDocumentInMemory(std::span<const uint8_t> compressed,
                                  const DecompressOptions& options, const StreamEvents& events);

}  // namespace drel
