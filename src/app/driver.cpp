// Driver: runs one compression or decompression through the public API, between the input
// and the output it moves, and owns its messages and exit codes.
#include "app/driver.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "app/file_io.h"
#include "app/report.h"
#include "common/byte_buffer.h"
#include "common/size_limits.h"
#include "drel/drel.h"
#include "format/container_header.h"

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
  TerminalOutput,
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
    // Compressed bytes would garble the terminal and serve no one, as gzip and zstd agree.
    {Outcome::TerminalOutput, "Compressed data not written to a terminal!\n\n", 4},
};

Outcome outcomeOf(Status status) {
  switch (status) {
    case Status::Ok:
      return Outcome::Success;
    case Status::InputNotFound:
      return Outcome::InputNotFound;
    case Status::WrongInput:
      return Outcome::WrongInput;
    case Status::InputTooLarge:
      return Outcome::InputTooLarge;
    case Status::NotDrel:
      return Outcome::NotDrelInput;
    case Status::UnsupportedImage:
      return Outcome::UnsupportedImage;
    case Status::OutOfMemory:
      return Outcome::OutOfMemory;
    case Status::CannotWrite:
      return Outcome::CannotWrite;
  }
  return Outcome::OutOfMemory;
}

// The name that stands for standard input as the input, and for standard output as the output.
constexpr std::string_view StandardStream = "-";

// Where one run's bytes come from and go to. When the data go to standard output, the report
// and every message go to standard error, so that the data stream stays clean.
struct Streams {
  bool readsStandardInput = false;
  bool writesStandardOutput = false;
  int reportFd = STDOUT_FILENO;
};

Streams streamsOf(const CommandLine& line) {
  Streams streams;
  streams.readsStandardInput = line.input && *line.input == StandardStream;
  // Compressing, "-" after the input is an ignored switch, never an output name: there only an
  // input read from standard input without an output name sends the data to standard output.
  streams.writesStandardOutput =
      line.output ? *line.output == StandardStream : streams.readsStandardInput;
  if (streams.writesStandardOutput) streams.reportFd = STDERR_FILENO;
  return streams;
}

int finish(Console& console, int fd, Outcome outcome) {
  for (const OutcomeRow& row : OutcomeTable) {
    if (row.outcome != outcome) continue;
    console.print(row.message);
    writeData(fd, console.takeText());
    return row.exitCode;
  }
  return 1;
}

// The whole input: standard input to its end, or a regular file of a size known up front.
Outcome readInput(const CommandLine& line, const Streams& streams, ByteBuffer& bytes) {
  if (streams.readsStandardInput) {
    switch (readToEnd(STDIN_FILENO, bytes, MaxFileSize)) {
      case ReadOutcome::Complete:
        return Outcome::Success;
      case ReadOutcome::TooLarge:
        return Outcome::InputTooLarge;
      case ReadOutcome::Failed:
        return Outcome::InputNotFound;
    }
  }
  InputFile input;
  if (!line.input || !input.open(*line.input)) return Outcome::InputNotFound;
  if (input.size() > MaxFileSize) return Outcome::InputTooLarge;
  bytes.resize(static_cast<size_t>(input.size()));
  if (!input.read(bytes.data(), bytes.size()) || !input.atEnd()) return Outcome::InputNotFound;
  return Outcome::Success;
}

Outcome writeOutput(const Streams& streams, const std::string& name,
                    std::span<const uint8_t> bytes) {
  const bool written = streams.writesStandardOutput ? writeData(STDOUT_FILENO, bytes)
                                                    : writeFileAtomically(name, {bytes});
  return written ? Outcome::Success : Outcome::CannotWrite;
}

class Driver {
 public:
  Driver(const CommandLine& line, const Streams& streams, Console& console)
      : line_(line), streams_(streams), console_(console) {}

  Outcome compressFile() {
    // Refused before anything is read, so that no input is consumed for nothing.
    if (streams_.writesStandardOutput && isTerminal(STDOUT_FILENO)) {
      return Outcome::TerminalOutput;
    }
    ByteBuffer file;
    if (const Outcome read = readInput(line_, streams_, file); read != Outcome::Success) {
      return read;
    }
    const auto fileSize = static_cast<uint32_t>(file.size());
    CompressOptions options;
    options.inverted = (line_.flags & FlagInverted) != 0;
    options.textCodec = (line_.flags & FlagTextCodec) != 0;
    const Result result = compress(std::move(file), options, [this](const Summary& summary) {
      printCompressionStart(console_, *line_.input, static_cast<uint32_t>(summary.format),
                            summary.width, summary.height);
      flush();
    });
    if (result.status != Status::Ok) return outcomeOf(result.status);

    printCompressionResult(console_, result.codecSeconds, fileSize, result.summary.payloadSize);
    flush();
    const std::string name = line_.output ? *line_.output : deriveOutputName(*line_.input, ".drel");
    return writeOutput(streams_, name, result.data);
  }

  Outcome decompressFile() {
    ByteBuffer file;
    if (const Outcome read = readInput(line_, streams_, file); read != Outcome::Success) {
      return read;
    }
    const Result result = decompress(file, [this](const Summary&) {
      printDecompressionStart(console_, *line_.input);
      flush();
    });
    if (result.status != Status::Ok) return outcomeOf(result.status);
    ByteBuffer().swap(file);

    // A plane packs into at most as many bytes as it has, so the size fits 32 bits.
    printDecompressionResult(console_, result.codecSeconds,
                             static_cast<uint32_t>(result.data.size()));
    flush();
    const std::string name =
        line_.output ? *line_.output
                     : deriveOutputName(*line_.input,
                                        result.summary.format == Format::Bmp ? ".bmp" : ".pbm");
    return writeOutput(streams_, name, result.data);
  }

 private:
  // Shows what has been printed so far before a long step.
  void flush() { writeData(streams_.reportFd, console_.takeText()); }

  const CommandLine& line_;
  const Streams& streams_;
  Console& console_;
};

}  // namespace

int runDriver(int argc, char** argv) {
  // A closed reader of the data or of the report is an error of that write, told by its
  // result (the data's as "Cannot write output file!"), not a silent death mid-run.
  std::signal(SIGPIPE, SIG_IGN);

  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help" || only == "-h") {
      writeData(STDOUT_FILENO, UsageText);
      return 0;
    }
    if (only == "--version") {
      writeData(STDOUT_FILENO, UsageText.substr(0, UsageText.find('\n') + 1));
      return 0;
    }
  }

  CommandLine line;
  Streams streams;
  if (argc >= 2) {
    try {
      line = parseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
      streams = streamsOf(line);
    } catch (const std::bad_alloc&) {
      Console plain(false);
      return finish(plain, STDOUT_FILENO, Outcome::OutOfMemory);
    }
  }
  Console console(
      wantColour(isTerminal(streams.reportFd), std::getenv("NO_COLOR"), std::getenv("TERM")));
  if (argc < 2) return finish(console, streams.reportFd, Outcome::Usage);

  Outcome outcome;
  try {
    Driver driver(line, streams, console);
    outcome =
        line.direction == Direction::Compress ? driver.compressFile() : driver.decompressFile();
  } catch (const std::bad_alloc&) {
    outcome = Outcome::OutOfMemory;
  }
  return finish(console, streams.reportFd, outcome);
}

}  // namespace drel
