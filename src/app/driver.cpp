// Driver: runs one compression or decompression and owns its messages and exit codes.
#include "app/driver.h"

#include <cassert>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "app/container_header.h"
#include "app/file_io.h"
#include "app/report.h"
#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"
#include "common/codec_job.h"
#include "image/pixel_plane.h"

namespace drel {
namespace {

constexpr std::string_view UsageText =
    "DREL 1.0  Bi-level Lossless Image Compressor\n"
    "\n"
    "  Input formats: 1-bit BMP (non RLE) and PBM\n"
    "\n"
    "  Usage: drel [e|d] <in_file> [<out_file>] [<switches>...]\n"
    "\n"
    "    Switches:\n"
    "      -i - inverse colours\n"
    "      -t - useful for fax text files (size < 1MB)\n"
    "\n";

// How a run ends. Every path of the driver returns one of these, and only finish() turns it
// into text and a code.
enum class Outcome {
  Success,
  Usage,
  InputNotFound,
  WrongInput,
  InputTooLarge,
  NotDrelInput,
  UnsupportedImage,
  OutOfMemory,
  CannotWrite,
};

struct OutcomeRow {
  Outcome outcome;
  std::string_view message;
  int exitCode;
};

constexpr OutcomeRow OutcomeTable[] = {
    {Outcome::Success, "", 0},
    {Outcome::Usage, UsageText, 0},
    {Outcome::InputNotFound, "Input file not found!\n\n", 1},
    {Outcome::WrongInput, "Wrong input file!\n\n", 1},
    {Outcome::InputTooLarge, "Input file too large!\n\n", 1},
    {Outcome::NotDrelInput, "Not DREL input file!\n\n", 2},
    {Outcome::UnsupportedImage, "Unsupported image format!\n\n", 2},
    {Outcome::OutOfMemory, "Memory allocation error!\n\n", 3},
    {Outcome::CannotWrite, "Cannot write output file!\n\n", 4},
};

constexpr uint64_t MaxFileSize = std::numeric_limits<uint32_t>::max();

int finish(Console& console, Outcome outcome) {
  for (const OutcomeRow& row : OutcomeTable) {
    if (row.outcome != outcome) continue;
    console.print(row.message);
    writeStandardOutput(console.takeText());
    return row.exitCode;
  }
  return 1;
}

// Shows what has been printed so far before a long step.
void flush(Console& console) { writeStandardOutput(console.takeText()); }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Outcome compressFile(const CommandLine& line, Console& console) {
  InputFile input;
  if (!line.input || !input.open(*line.input)) return Outcome::InputNotFound;
  if (input.size() > MaxFileSize) return Outcome::InputTooLarge;
  const auto fileSize = static_cast<uint32_t>(input.size());
  const std::string outputName =
      line.output ? *line.output : deriveOutputName(*line.input, ".drel");

  ByteBuffer file(fileSize);
  if (!input.read(file.data(), file.size()) || !input.atEnd()) return Outcome::InputNotFound;

  const std::optional<ImageInfo> info = recognizeImage(file.data(), fileSize);
  if (!info) return Outcome::UnsupportedImage;
  const uint64_t planeSize = planeSizeOf(*info, fileSize);
  if (planeSize > MaxFileSize) return Outcome::InputTooLarge;

  ContainerHeader header;
  header.flags = line.flags;
  header.format = info->format;
  header.headerSize = info->headerSize;
  header.width = info->width;
  header.height = info->height;
  ByteBuffer plane = imageToPlane(file, *info, (line.flags & FlagInverted) != 0);
  ByteBuffer().swap(file);
  assert(plane.size() == planeSize);
  header.planeSize = static_cast<uint32_t>(planeSize);
  header.magic = ContainerMagic;

  printCompressionStart(console, *line.input, header.format, header.width, header.height);
  flush(console);

  CodecJob job;
  job.input = plane.data();
  job.inputLength = header.planeSize;
  job.headerSize = header.headerSize;
  job.width = header.width;
  ByteBuffer payload;
  const auto start = std::chrono::steady_clock::now();
  header.payloadSize = (line.flags & FlagTextCodec) != 0 ? TextCodec::compress(job, payload)
                                                         : DefaultCodec::compress(job, payload);
  const double seconds = secondsSince(start);

  printCompressionResult(console, seconds, fileSize, header.payloadSize);
  flush(console);

  assert(payload.size() == header.payloadSize);
  const ContainerBytes headerBytes = storeContainerHeader(header);
  if (!writeFileAtomically(outputName, {headerBytes, payload})) {
    return Outcome::CannotWrite;
  }
  return Outcome::Success;
}

Outcome decompressFile(const CommandLine& line, Console& console) {
  InputFile input;
  if (!line.input || !input.open(*line.input)) return Outcome::InputNotFound;
  if (input.size() > MaxFileSize) return Outcome::InputTooLarge;
  if (input.size() < ContainerHeaderSize) return Outcome::WrongInput;
  const auto payloadLength = static_cast<uint32_t>(input.size() - ContainerHeaderSize);

  ContainerBytes headerBytes;
  if (!input.read(headerBytes.data(), headerBytes.size())) return Outcome::InputNotFound;
  const ContainerHeader header = loadContainerHeader(headerBytes.data());
  if (!hasContainerMagic(header)) return Outcome::NotDrelInput;
  if (!isSound(header, payloadLength)) return Outcome::WrongInput;
  const std::string outputName =
      line.output ? *line.output
                  : deriveOutputName(*line.input, header.format == FormatBmp ? ".bmp" : ".pbm");

  ByteBuffer payload(payloadLength);
  if (!input.read(payload.data(), payload.size()) || !input.atEnd()) {
    return Outcome::InputNotFound;
  }

  printDecompressionStart(console, *line.input);
  flush(console);

  ByteBuffer plane(header.planeSize);
  CodecJob job;
  job.input = payload.data();
  job.output = plane.data();
  job.inputLength = payloadLength;
  job.outputLength = header.planeSize;
  job.headerSize = header.headerSize;
  job.width = header.width;
  const auto start = std::chrono::steady_clock::now();
  if ((header.flags & FlagTextCodec) != 0) {
    TextCodec::decompress(job);
  } else {
    DefaultCodec::decompress(job);
  }
  const double seconds = secondsSince(start);
  ByteBuffer().swap(payload);

  ByteBuffer image = planeToImage(plane.data(), header.planeSize, header.format, header.headerSize,
                                  header.width, (header.flags & FlagInverted) != 0);
  ByteBuffer().swap(plane);
  // A plane packs into at most as many bytes as it has, so the size fits 32 bits.
  const auto imageSize = static_cast<uint32_t>(image.size());

  printDecompressionResult(console, seconds, imageSize);
  flush(console);

  if (!writeFileAtomically(outputName, {std::span<const uint8_t>(image)})) {
    return Outcome::CannotWrite;
  }
  return Outcome::Success;
}

}  // namespace

int runDriver(int argc, char** argv) {
  Console console(
      wantColour(standardOutputIsTerminal(), std::getenv("NO_COLOR"), std::getenv("TERM")));
  if (argc < 2) return finish(console, Outcome::Usage);

  Outcome outcome;
  try {
    const CommandLine line = parseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    outcome = line.direction == Direction::Compress ? compressFile(line, console)
                                                    : decompressFile(line, console);
  } catch (const std::bad_alloc&) {
    outcome = Outcome::OutOfMemory;
  }
  return finish(console, outcome);
}

}  // namespace drel
