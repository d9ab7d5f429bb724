// Driver: runs one compression, decompression or test through the public API, between the
// input and the output it moves, and owns its messages, reason lines and exit codes.
#include "app/driver.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "app/input_file.h"
#include "app/output_file.h"
#include "app/output_target.h"
#include "app/posix_io.h"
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

// What --help adds after the usage text: the modes and rules the original text leaves out.
constexpr std::string_view HelpText =
    "  Modes: e compresses, d decompresses (the default for a name ending in .drel),\n"
    "  t tests: decodes a .drel file, checks its checksum and writes nothing.\n"
    "  '-' as <in_file> is standard input; as <out_file>, standard output.\n"
    "  -m selects the mixing codec: the smallest files, several times slower, with\n"
    "  about 50 MB of memory for a fax page and 80 MB for a 600-dpi A4 page; with -t,\n"
    "  -m holds. Decoding -m files takes this release or a later one; the first\n"
    "  release refuses them.\n"
    "\n"
    "  The image file comes back byte for byte (the unused bits past the width in each\n"
    "  row as 0), or drel refuses to compress it. Every .drel file carries a CRC-32C.\n"
    "  drel never replaces an existing image when compressing, nor a .drel file when\n"
    "  decompressing, nor a file you may not write; a new output gets its input's\n"
    "  permissions. Links are followed; devices and FIFOs are read and written as they\n"
    "  are. A failed or interrupted run leaves no partial file.\n"
    "  After every failure message a line 'drel: NAME: reason' on standard error says\n"
    "  what was found. One file per run: for many, use xargs -P (see man drel).\n"
    "  Exit codes: 0 success, 1 input, 2 format, 3 memory, 4 output.\n"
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

// The reason told for a refusal of the library that came without one of its own.
std::string_view fallbackReason(Status status) {
  switch (status) {
    case Status::WrongInput:
      return "not a whole, sound drel file";
    case Status::InputTooLarge:
      return "too large for a drel file (4294967295 bytes at most)";
    case Status::NotDrel:
      return "does not begin with DREL";
    case Status::UnsupportedImage:
      return "neither an uncompressed 1-bit BMP nor a P4 PBM";
    case Status::OutOfMemory:
      return "Cannot allocate memory";
    default:
      return "";
  }
}

// The name that stands for standard input as the input, and for standard output as the output.
constexpr std::string_view StandardStream = "-";

// Compressing refuses to replace a file of the kind it reads, decompressing one of the kind it
// reads: a mistyped glob or an output named like the input must destroy nothing.
constexpr std::string_view ImageMagics[] = {"BM", "P4"};
constexpr std::string_view DrelMagic = "DREL";

// A line for standard error: "drel: NAME: reason".
struct Note {
  std::string name;
  std::string reason;
};

// One run: where its bytes come from and go to, its console, and the notes it ends with.
class Driver {
 public:
  Driver(const CommandLine& line, std::string_view firstArgument)
      : line_(line), firstArgument_(firstArgument) {}

  // Decides where the output goes and with it where the report goes: to standard error
  // whenever the data go to standard output, so that the data stream stays clean.
  void plan() {
    readsStandardInput_ = line_.input && *line_.input == StandardStream;
    if (line_.direction == Direction::Test) return;
    if (line_.output) {
      outputName_ = *line_.output;
    } else if (readsStandardInput_) {
      outputName_ = StandardStream;
    } else if (line_.input && line_.direction == Direction::Compress) {
      outputName_ = deriveOutputName(*line_.input, ".drel");
    }
    if (!outputName_) return;
    if (*outputName_ == StandardStream) {
      target_.kind = OutputTarget::Kind::StandardOutput;
      target_.terminal = isTerminal(STDOUT_FILENO);
    } else {
      targetError_ = findOutputTarget(*outputName_, target_);
    }
    if (targetError_ == 0 && target_.kind == OutputTarget::Kind::StandardOutput) {
      reportFd_ = STDERR_FILENO;
    }
  }

  int reportFd() const { return reportFd_; }
  Console& console() { return console_; }
  void useColour(bool colour) { console_ = Console(colour); }

  Outcome run() {
    if (const Outcome opened = openInput(); opened != Outcome::Success) return opened;
    switch (line_.direction) {
      case Direction::Compress:
        return compressFile();
      case Direction::Decompress:
        return decompressFile();
      case Direction::Test:
        return testFile();
    }
    return Outcome::Success;
  }

  // The name that a note about the input or the output shows.
  std::string inputName() const {
    return readsStandardInput_ ? std::string("standard input") : line_.input.value_or("");
  }
  std::string outputName() const {
    return !outputName_ || *outputName_ == StandardStream ? std::string("standard output")
                                                          : *outputName_;
  }

  void note(std::string name, std::string reason) {
    notes_.push_back({std::move(name), std::move(reason)});
  }
  const std::vector<Note>& notes() const { return notes_; }

 private:
  Outcome openInput() {
    if (!line_.input) {
      // A mode letter alone: the first argument was taken for it.
      note(std::string(firstArgument_), "no input name after the mode letter");
      return Outcome::InputNotFound;
    }
    const int error = readsStandardInput_ ? input_.openStandardInput() : input_.open(*line_.input);
    if (error == 0) return Outcome::Success;
    const std::string& name = *line_.input;
    if (error == ENOENT && line_.direction == Direction::Compress && name.size() == 2 &&
        name[0] == '-' && switchFlag(name) != 0) {
      note(name, "switches go after the input name: drel e page.pbm " + name);
    } else {
      note(name, errorText(error));
    }
    return Outcome::InputNotFound;
  }

  // The whole input, within the size the format can record.
  Outcome readInput(ByteBuffer& bytes) {
    switch (input_.read(bytes, MaxFileSize)) {
      case ReadOutcome::Complete:
        return Outcome::Success;
      case ReadOutcome::TooLarge:
        note(inputName(), "larger than 4294967295 bytes");
        return Outcome::InputTooLarge;
      case ReadOutcome::Failed:
        break;
    }
    note(inputName(), errorText(input_.error()));
    return Outcome::InputNotFound;
  }

  // Everything that can refuse the output before it is written: a name that cannot be a
  // file, an existing file of the kind being read, one the user may not write, a terminal for
  // compressed data. `kind` names the kind of file that is kept ("an image").
  Outcome checkOutput(std::string_view kind) {
    if (targetError_ != 0) {
      note(outputName(), errorText(targetError_));
      return Outcome::CannotWrite;
    }
    const bool compressing = line_.direction == Direction::Compress;
    if (target_.kind == OutputTarget::Kind::Replace && target_.exists) {
      const std::string leading = leadingBytes(target_.path, 4);
      bool kept = false;
      if (compressing) {
        for (std::string_view magic : ImageMagics) kept = kept || leading.starts_with(magic);
      } else {
        kept = leading.starts_with(DrelMagic);
      }
      if (kept) {
        note(outputName(), "exists and holds " + std::string(kind) + "; not replaced");
        return Outcome::CannotWrite;
      }
      // Renaming needs only the folder's permission: a read-only file says no by itself.
      if (const int error = writableError(target_.path); error != 0) {
        note(outputName(), errorText(error));
        return Outcome::CannotWrite;
      }
    }
    if (compressing && target_.terminal) {
      note(outputName(), "a terminal; compressed data go to a file or a pipe");
      return Outcome::TerminalOutput;
    }
    return Outcome::Success;
  }

  Outcome writeResult(std::span<const uint8_t> bytes) {
    const int error = writeOutput(target_, input_.outputMode(), bytes);
    if (error == 0) return Outcome::Success;
    note(outputName(), errorText(error));
    return Outcome::CannotWrite;
  }

  // A failure of the library, with its reason; on success, the remark it may have.
  Outcome libraryOutcome(const Result& result) {
    if (!result.reason.empty()) {
      note(inputName(), result.reason);
    } else if (result.status != Status::Ok) {
      note(inputName(), std::string(fallbackReason(result.status)));
    }
    return outcomeOf(result.status);
  }

  Outcome compressFile() {
    // Refused before anything is read, so that no input is consumed for nothing.
    if (const Outcome checked = checkOutput("an image"); checked != Outcome::Success) {
      return checked;
    }
    ByteBuffer file;
    if (const Outcome read = readInput(file); read != Outcome::Success) return read;
    const auto fileSize = static_cast<uint32_t>(file.size());
    CompressOptions options;
    options.inverted = (line_.flags & SwitchInverted) != 0;
    options.codec = (line_.flags & SwitchMixing) != 0 ? Codec::Mixing
                    : (line_.flags & SwitchText) != 0 ? Codec::Text
                                                      : Codec::Default;
    const Result result = compress(std::move(file), options, [this](const Summary& summary) {
      printCompressionStart(console_, *line_.input, static_cast<uint32_t>(summary.format),
                            summary.width, summary.height, summary.codec == Codec::Mixing);
      flush();
    });
    if (const Outcome coded = libraryOutcome(result); coded != Outcome::Success) return coded;

    printCompressionResult(console_, result.codecSeconds, fileSize, result.summary.payloadSize);
    flush();
    return writeResult(result.data);
  }

  Outcome decompressFile() {
    const bool derived = !outputName_;
    if (!derived) {
      if (const Outcome checked = checkOutput("a drel file"); checked != Outcome::Success) {
        return checked;
      }
    }
    ByteBuffer file;
    if (const Outcome read = readInput(file); read != Outcome::Success) return read;
    if (derived) {
      // The derived name depends on the format the header records; a header that is not
      // sound is left for decompress() to refuse with its reason.
      const Inspection inspection = inspect(file);
      if (inspection.status == Status::Ok) {
        outputName_ = deriveOutputName(*line_.input,
                                       inspection.summary.format == Format::Bmp ? ".bmp" : ".pbm");
        targetError_ = findOutputTarget(*outputName_, target_);
        if (const Outcome checked = checkOutput("a drel file"); checked != Outcome::Success) {
          return checked;
        }
      }
    }
    Result result = decompress(file, [this](const Summary&) {
      printDecompressionStart(console_, *line_.input);
      flush();
    });
    if (const Outcome decoded = libraryOutcome(result); decoded != Outcome::Success) {
      return decoded;
    }
    ByteBuffer().swap(file);

    // A plane packs into at most as many bytes as it has, so the size fits 32 bits.
    printDecompressionResult(console_, result.codecSeconds,
                             static_cast<uint32_t>(result.data.size()));
    flush();
    return writeResult(result.data);
  }

  Outcome testFile() {
    ByteBuffer file;
    if (const Outcome read = readInput(file); read != Outcome::Success) return read;
    const Result result = decompress(file, [this](const Summary&) {
      printDecompressionStart(console_, *line_.input);
      flush();
    });
    if (const Outcome decoded = libraryOutcome(result); decoded != Outcome::Success) {
      return decoded;
    }
    printDecompressionResult(console_, result.codecSeconds,
                             static_cast<uint32_t>(result.data.size()));
    if (result.summary.checked) {
      printTestResult(console_);
    } else {
      note(inputName(), "holds no checksum: it decodes, but cannot be checked");
    }
    flush();
    return Outcome::Success;
  }

  // Shows what has been printed so far before a long step.
  void flush() { static_cast<void>(writeData(reportFd_, console_.takeText())); }

  const CommandLine& line_;
  std::string_view firstArgument_;
  bool readsStandardInput_ = false;
  std::optional<std::string> outputName_;
  OutputTarget target_;
  int targetError_ = 0;
  int reportFd_ = STDOUT_FILENO;
  InputFile input_;
  Console console_{false};
  std::vector<Note> notes_;
};

// The message of `outcome` on `fd`, then every note on standard error; the exit code.
int finish(Console& console, int fd, Outcome outcome, const std::vector<Note>& notes) {
  int exitCode = 1;
  for (const OutcomeRow& row : OutcomeTable) {
    if (row.outcome != outcome) continue;
    console.print(row.message);
    exitCode = row.exitCode;
  }
  static_cast<void>(writeData(fd, console.takeText()));
  std::string lines;
  for (const Note& note : notes) {
    lines += "drel: " + escapeControls(note.name) + ": " + note.reason + "\n";
  }
  static_cast<void>(writeData(STDERR_FILENO, lines));
  return exitCode;
}

}  // namespace

int runDriver(int argc, char** argv) {
  // A closed reader of the data or of the report is an error of that write, told by its
  // result (the data's as "Cannot write output file!"), not a silent death mid-run.
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file size limit a write then fails with EFBIG, which is told like any failed write
  // ("File too large", code 4) and leaves nothing behind, instead of killing the run.
  std::signal(SIGXFSZ, SIG_IGN);

  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help" || only == "-h") {
      static_cast<void>(writeData(STDOUT_FILENO, std::string(UsageText) + std::string(HelpText)));
      return 0;
    }
    if (only == "--version") {
      static_cast<void>(writeData(STDOUT_FILENO, UsageText.substr(0, UsageText.find('\n') + 1)));
      return 0;
    }
  }
  if (argc < 2) {
    Console console(
        wantColour(isTerminal(STDOUT_FILENO), std::getenv("NO_COLOR"), std::getenv("TERM")));
    return finish(console, STDOUT_FILENO, Outcome::Usage, {});
  }

  CommandLine line;
  std::optional<Driver> driver;
  try {
    line = parseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    driver.emplace(line, argv[1]);
    driver->plan();
  } catch (const std::bad_alloc&) {
    Console plain(false);
    return finish(plain, STDOUT_FILENO, Outcome::OutOfMemory, {});
  }
  driver->useColour(
      wantColour(isTerminal(driver->reportFd()), std::getenv("NO_COLOR"), std::getenv("TERM")));
  Outcome outcome;
  try {
    outcome = driver->run();
  } catch (const std::bad_alloc&) {
    outcome = Outcome::OutOfMemory;
    try {
      driver->note(driver->inputName(), errorText(ENOMEM));
    } catch (const std::bad_alloc&) {
      // The message alone, then.
    }
  }
  return finish(driver->console(), driver->reportFd(), outcome, driver->notes());
}

}  // namespace drel
