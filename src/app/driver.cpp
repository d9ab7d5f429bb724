// Driver: runs one compression, decompression or test through the public API, between the
// input and the output it moves, and owns its messages, reason lines and exit codes.
#include "app/driver.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "app/input_file.h"
#include "app/output_file.h"
#include "app/output_target.h"
#include "app/posix_io.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/stream_output.h"
#include "common/byte_buffer.h"
#include "common/size_limits.h"
#include "drel/drel.h"

namespace drel {
namespace {

constexpr std::string_view UsageText =
    "DREL 3.0  Bi-level Lossless Image Compressor\n"
    "\n"
    "  Input formats: 1-bit BMP (non RLE) and PBM\n"
    "\n"
    "  Usage: drel [e|d|t] <in_file> [<out_file>] [<switches>...]\n"
    "\n"
    "    Switches:\n"
    "      -i - inverse colours\n"
    "      -t - text codec: smaller on text pages, most on large high-resolution ones\n"
    "      -m - mixing codec: the smallest files, several times slower\n"
    "      -f - force: an output may replace any file you may write\n"
    "      -jN - N threads for a document's pages (default: every CPU)\n"
    "\n";

// What --help adds after the usage text: the modes and rules that the usage text leaves out.
constexpr std::string_view HelpText =
    "  Modes: e compresses, d decompresses (the default for a name ending in .drel),\n"
    "  t tests each .drel file named after it: decodes it, checks its checksum and\n"
    "  writes nothing.\n"
    "  '-' as <in_file> is standard input; as <out_file>, standard output.\n"
    "  -t is smaller than the default on most text pages (0.3-26% on 200-dpi fax\n"
    "  pages, about 45% on a 600-dpi page), larger on some small pages. -m selects\n"
    "  the mixing codec, with about 50 MB of memory for a fax page and 80 MB for a\n"
    "  600-dpi A4 page; with -t, -m holds. Decoding what -m writes takes release 3.0\n"
    "  or later; it reads the -m files of every release.\n"
    "  A P4 stream of several images (pdftoppm -mono, tifftopnm) is one document:\n"
    "  its pages are coded side by side on every CPU (-jN: N threads), -m carrying\n"
    "  what it learns from page to page; it comes back as the same stream. Pages\n"
    "  are read and written one by one. Documents take release 3.0.\n"
    "  A run of more than a second shows its progress (pages, or rows of one -m page)\n"
    "  on standard error when that is a terminal.\n"
    "\n"
    "  The image file comes back byte for byte (the unused bits past the width in\n"
    "  each row as 0), or drel refuses to compress it. Every .drel file carries a\n"
    "  CRC-32C.\n"
    "  An output name that drel derives never replaces an existing file (-f lets it).\n"
    "  A named output is replaced, but compressing never replaces an image or a\n"
    "  document (BMP, netpbm, PNG, JPEG, TIFF, GIF, PDF, PostScript, DjVu, JBIG2) nor\n"
    "  a file it cannot read, decompressing never a .drel file (-f lets both), and no\n"
    "  run a file you may not write. A new output gets its input's permissions. Links\n"
    "  are followed; devices and FIFOs are read and written as they are. A failed or\n"
    "  interrupted run leaves no partial file.\n"
    "  After every failure message a line 'drel: NAME: reason' on standard error says\n"
    "  what was found. To compress many files, use xargs -P (see man drel).\n"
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

// The reasons below write MaxFileSize out, as text that needs no allocation.
static_assert(MaxFileSize == 4294967295);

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

// Why an existing file is kept, as the reason line tells it.
constexpr std::string_view DerivedNameTaken = "exists; not replaced (name the output, or add -f)";
constexpr std::string_view KindUnknown =
    "exists and cannot be read to tell what it holds; not replaced";

// A line for standard error: "drel: NAME: reason".
struct Note {
  std::string name;
  std::string reason;
};

// The message of `outcome` and the exit code; every note on standard error.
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

// One file's run: where its bytes come from and go to, its console, and the notes it ends
// with. Compression and decompression are short lists of the steps below, each of which
// returns Success or the outcome that ends the run.
class Driver {
 public:
  Driver(const CommandLine& line, std::optional<std::string> input, std::string_view firstArgument)
      : line_(line), input_(std::move(input)), firstArgument_(firstArgument) {}

  // Decides where the output goes and with it where the report goes: to standard error
  // whenever the data go to standard output, so that the data stream stays clean.
  void plan() {
    readsStandardInput_ = input_ && *input_ == StandardStream;
    if (line_.direction == Direction::Test) return;
    if (line_.output) {
      outputName_ = *line_.output;
    } else if (readsStandardInput_) {
      outputName_.emplace(StandardStream);
    } else if (input_ && line_.direction == Direction::Compress) {
      outputName_ = deriveOutputName(*input_, ".drel");
      derivedName_ = true;
    }
    if (!outputName_) return;
    findTarget();
    if (targetError_ == 0 && target_.kind == OutputTarget::Kind::StandardOutput) {
      reportFd_ = STDERR_FILENO;
    }
  }

  int reportFd() const { return reportFd_; }
  Console& console() { return console_; }
  // Colours follow the report's stream. A terminal sees each step as it is reached; anything
  // else gets the report in one write at the end, so that the reports of runs side by side
  // (xargs -P) never interleave.
  void useTerminal(bool terminal, bool colour) {
    console_ = Console(colour);
    showsProgress_ = terminal;
  }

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
    return readsStandardInput_ ? std::string("standard input") : input_.value_or("");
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
  bool compressing() const { return line_.direction == Direction::Compress; }
  bool forced() const { return (line_.flags & SwitchForce) != 0; }

  void findTarget() {
    if (*outputName_ == StandardStream) {
      target_ = OutputTarget{};
      target_.kind = OutputTarget::Kind::StandardOutput;
      target_.terminal = isTerminal(STDOUT_FILENO);
      targetError_ = 0;
    } else {
      targetError_ = findOutputTarget(*outputName_, target_);
    }
  }

  Outcome openInput() {
    if (!input_) {
      // A mode letter alone: the first argument was taken for it.
      note(std::string(firstArgument_), "no input name after the mode letter");
      return Outcome::InputNotFound;
    }
    const int error = readsStandardInput_ ? file_.openStandardInput() : file_.open(*input_);
    if (error == 0) return Outcome::Success;
    const std::string& name = *input_;
    if (error == ENOENT && compressing() && name.size() == 2 && name[0] == '-' &&
        switchFlag(name) != 0) {
      note(name, "switches go after the input name: drel e page.pbm " + name);
    } else {
      note(name, errorText(error));
    }
    return Outcome::InputNotFound;
  }

  // The whole input, within the size the format can record.
  Outcome readInput(ByteBuffer& bytes) {
    switch (file_.read(bytes, MaxFileSize)) {
      case ReadOutcome::Complete:
        return Outcome::Success;
      case ReadOutcome::TooLarge:
        note(inputName(), "larger than 4294967295 bytes");
        return Outcome::InputTooLarge;
      case ReadOutcome::Failed:
        break;
    }
    note(inputName(), errorText(file_.error()));
    return Outcome::InputNotFound;
  }

  // Why the file that stands at `path` now may not be replaced by this run's output, or
  // nothing. A derived name replaces nothing unless forced. Without -f, compression keeps every
  // image and document, decompression every drel file, and both keep a file whose kind cannot
  // be read. Nobody but root replaces a file that they may not write, forced or not.
  std::optional<std::string> replaceRefusal(const std::string& path) const {
    if (derivedName_ && !forced()) return std::string(DerivedNameTaken);
    if (!forced()) {
      const std::optional<std::string> leading = leadingBytes(path, KindBytes);
      if (!leading) return std::string(KindUnknown);
      const auto bytes =
          std::span(reinterpret_cast<const uint8_t*>(leading->data()), leading->size());
      if (compressing() && !imageKindOf(bytes).empty()) {
        return "exists and holds an image; not replaced";
      }
      if (!compressing() && leading->starts_with(FileMagic)) {
        return "exists and holds a drel file; not replaced";
      }
    }
    // Renaming needs only the folder's permission: a read-only file says no by itself.
    if (const int error = writableError(path); error != 0) return errorText(error);
    return std::nullopt;
  }

  // Everything that can refuse the output before it is written: a name that cannot be a
  // file, a folder that is missing or may not be written, an existing file that may not be
  // replaced, a terminal for compressed data. The same look at an existing file is taken
  // again when the output is put in place.
  Outcome checkOutput() {
    if (targetError_ != 0) {
      note(outputName(), errorText(targetError_));
      return Outcome::CannotWrite;
    }
    if (target_.kind == OutputTarget::Kind::Replace) {
      if (const int error = folderWritableError(target_.path); error != 0) {
        note(outputName(), errorText(error));
        return Outcome::CannotWrite;
      }
      if (target_.exists) {
        if (std::optional<std::string> refusal = replaceRefusal(target_.path)) {
          note(outputName(), std::move(*refusal));
          return Outcome::CannotWrite;
        }
      }
    }
    if (compressing() && target_.terminal) {
      note(outputName(), "a terminal; compressed data go to a file or a pipe");
      return Outcome::TerminalOutput;
    }
    return Outcome::Success;
  }

  PlaceOptions placeOptions() {
    PlaceOptions place;
    place.owner = file_.owner();
    place.group = file_.group();
    place.mayReplace = [this](const std::string& path) {
      std::optional<std::string> refusal = replaceRefusal(path);
      if (!refusal) return 0;
      note(outputName(), std::move(*refusal));
      return ReplaceRefused;
    };
    return place;
  }

  Outcome writeResult(std::span<const uint8_t> bytes) {
    const int error = writeOutput(target_, file_.outputMode(), bytes, placeOptions());
    if (error == 0) return Outcome::Success;
    if (error != ReplaceRefused) note(outputName(), errorText(error));
    return Outcome::CannotWrite;
  }

  // A failure of the library, with its reason; on success, the remark it may have.
  Outcome libraryOutcome(const Result& result) {
    return libraryOutcome(result.status, result.reason);
  }
  Outcome libraryOutcome(Status status, const std::string& reason) {
    if (!reason.empty()) {
      note(inputName(), reason);
    } else if (status != Status::Ok) {
      note(inputName(), std::string(fallbackReason(status)));
    }
    return outcomeOf(status);
  }

  CompressOptions compressOptions() const {
    CompressOptions options;
    options.inverted = (line_.flags & SwitchInverted) != 0;
    options.codec = (line_.flags & SwitchMixing) != 0 ? Codec::Mixing
                    : (line_.flags & SwitchText) != 0 ? Codec::Text
                                                      : Codec::Default;
    options.jobs = line_.jobs;
    return options;
  }

  // Codes the image read into `file`, reporting before and after the codec.
  Outcome codeImage(ByteBuffer& file, Result& result) {
    const auto fileSize = static_cast<uint32_t>(file.size());
    Progress progress(isTerminal(STDERR_FILENO));
    const StreamEvents events =
        reportingEvents(progress, [this](const Summary& summary) { startCompression(summary); });
    result = compress(std::move(file), compressOptions(), events);
    progress.clear();
    if (const Outcome coded = libraryOutcome(result); coded != Outcome::Success) return coded;
    if (result.summary.pages > 1) {
      printDocumentStart(result.summary);
      printCompressionResult(console_, result.codecSeconds, fileSize, result.data.size());
      showProgress();
      return Outcome::Success;
    }
    printCompressionResult(console_, result.codecSeconds, fileSize, result.summary.payloadSize);
    showProgress();
    return Outcome::Success;
  }

  // Decodes the compressed file read into `file`, reporting before and after the codec.
  Outcome decodeFile(ByteBuffer& file, Result& result) {
    DecompressOptions options;
    options.jobs = line_.jobs;
    Progress progress(isTerminal(STDERR_FILENO));
    const StreamEvents events = reportingEvents(progress, [this](const Summary&) {
      printDecompressionStart(console_, *input_);
      showProgress();
    });
    result = decompress(file, options, events);
    progress.clear();
    if (const Outcome decoded = libraryOutcome(result); decoded != Outcome::Success) {
      return decoded;
    }
    ByteBuffer().swap(file);
    printDecompressionResult(console_, result.codecSeconds, result.data.size());
    showProgress();
    return Outcome::Success;
  }

  // Decompression's output name, when none is given, follows the format that the header
  // records; a header that is not sound is left for decompress() to refuse with its reason.
  Outcome deriveDecompressedName(const ByteBuffer& file) {
    const Inspection inspection = inspect(file);
    if (inspection.status != Status::Ok) return Outcome::Success;
    outputName_ =
        deriveOutputName(*input_, inspection.summary.format == Format::Bmp ? ".bmp" : ".pbm");
    derivedName_ = true;
    findTarget();
    return checkOutput();
  }

  // Whether the regular file input is a document, by its first bytes: it is then coded page by
  // page as a stream is, so that memory follows a few pages, not the file, and the file may be
  // larger than one page's limit. Other files are read whole.
  bool holdsDocument() const {
    std::array<uint8_t, 4096> leading{};
    const size_t got = file_.peek(leading);
    const auto bytes = std::span(leading).first(got);
    return compressing() ? holdsPages(bytes, file_.size()) : isDocument(bytes);
  }

  // Each run is its steps in order; the first that does not succeed ends it.
  Outcome compressFile() {
    ByteBuffer file;
    Result result;
    // The output is refused before anything is read, so that no input is consumed for nothing.
    Outcome outcome = checkOutput();
    if (outcome == Outcome::Success && (!file_.isRegularFile() || holdsDocument())) {
      return compressStreamed();
    }
    if (outcome == Outcome::Success) outcome = readInput(file);
    if (outcome == Outcome::Success) outcome = codeImage(file, result);
    if (outcome == Outcome::Success) outcome = writeResult(result.data);
    return outcome;
  }

  Outcome decompressFile() {
    ByteBuffer file;
    Result result;
    // A derived name is known only from the header, and checked once that is read.
    const bool derived = !outputName_;
    Outcome outcome = derived ? Outcome::Success : checkOutput();
    if (outcome == Outcome::Success && (!file_.isRegularFile() || holdsDocument())) {
      return decompressStreamed(false);
    }
    if (outcome == Outcome::Success) outcome = readInput(file);
    if (outcome == Outcome::Success && derived) outcome = deriveDecompressedName(file);
    if (outcome == Outcome::Success) outcome = decodeFile(file, result);
    if (outcome == Outcome::Success) outcome = writeResult(result.data);
    return outcome;
  }

  Outcome testFile() {
    if (!file_.isRegularFile() || holdsDocument()) return decompressStreamed(true);
    ByteBuffer file;
    Result result;
    Outcome outcome = readInput(file);
    if (outcome == Outcome::Success) outcome = decodeFile(file, result);
    if (outcome != Outcome::Success) return outcome;
    if (result.summary.checked) {
      printTestResult(console_);
    } else {
      note(inputName(), "holds no checksum: it decodes, but cannot be checked");
    }
    return Outcome::Success;
  }

  void printDocumentStart(const Summary& summary) {
    printCompressionStart(console_, *input_, summary.format, summary.width, summary.height,
                          summary.codec == Codec::Mixing, summary.pages);
  }

  // The end of a streamed run: the library's outcome, the reading's or the output's error.
  Outcome streamOutcome(const StreamResult& result, const StreamOutput* out) {
    if (result.status == Status::InputNotFound) {
      note(inputName(), errorText(file_.error()));
      return Outcome::InputNotFound;
    }
    if (result.status == Status::CannotWrite && out != nullptr) {
      if (out->error() != ReplaceRefused) note(outputName(), errorText(out->error()));
      return Outcome::CannotWrite;
    }
    return libraryOutcome(result.status, result.reason);
  }

  Outcome finishOutput(StreamOutput& out) {
    const int error = out.finish();
    if (error == 0) return Outcome::Success;
    if (error != ReplaceRefused) note(outputName(), errorText(error));
    return Outcome::CannotWrite;
  }

  // A stream read as it comes (a pipe, a FIFO, a device): a document's pages are read, coded and
  // written one by one, so that memory follows a few pages, not the document.
  Outcome compressStreamed() {
    StreamOutput out(target_, file_.outputMode(), placeOptions());
    Progress progress(isTerminal(STDERR_FILENO));
    const StreamEvents events =
        reportingEvents(progress, [this](const Summary& summary) { startCompression(summary); });
    const StreamResult result =
        compressStream([this](std::span<uint8_t> buffer) { return file_.readSome(buffer); },
                       [&out](std::span<const uint8_t> bytes) { return out.write(bytes) == 0; },
                       compressOptions(), events);
    progress.clear();
    if (const Outcome coded = streamOutcome(result, &out); coded != Outcome::Success) {
      return coded;
    }
    if (result.summary.pages > 1) printDocumentStart(result.summary);
    printCompressionResult(console_, result.codecSeconds, result.bytesIn,
                           result.summary.pages > 1 ? result.bytesOut : result.summary.payloadSize);
    showProgress();
    return finishOutput(out);
  }

  Outcome decompressStreamed(bool testing) {
    const bool derived = !testing && !outputName_;
    std::optional<StreamOutput> out;
    Outcome placed = Outcome::Success;
    Progress progress(isTerminal(STDERR_FILENO));
    const StreamEvents events = reportingEvents(progress, [&](const Summary& summary) {
      printDecompressionStart(console_, *input_);
      showProgress();
      if (testing) return;
      if (derived) {
        outputName_ = deriveOutputName(*input_, summary.format == Format::Bmp ? ".bmp" : ".pbm");
        derivedName_ = true;
        findTarget();
        placed = checkOutput();
      }
      if (placed == Outcome::Success) out.emplace(target_, file_.outputMode(), placeOptions());
    });
    DecompressOptions options;
    options.jobs = line_.jobs;
    const StreamResult result =
        decompressStream([this](std::span<uint8_t> buffer) { return file_.readSome(buffer); },
                         [&](std::span<const uint8_t> bytes) {
                           if (testing) return true;
                           return out && out->write(bytes) == 0;
                         },
                         options, events);
    progress.clear();
    if (placed != Outcome::Success) return placed;
    if (const Outcome decoded = streamOutcome(result, out ? &*out : nullptr);
        decoded != Outcome::Success) {
      return decoded;
    }
    printDecompressionResult(console_, result.codecSeconds, result.bytesOut);
    if (testing) {
      if (result.summary.checked) {
        printTestResult(console_);
      } else {
        note(inputName(), "holds no checksum: it decodes, but cannot be checked");
      }
      return Outcome::Success;
    }
    showProgress();
    return out ? finishOutput(*out) : Outcome::Success;
  }

  // A run's events: `starts` when the codec starts, then each page and row done shown by
  // `progress`.
  static StreamEvents reportingEvents(Progress& progress, CodingStarts starts) {
    StreamEvents events;
    events.codingStarts = std::move(starts);
    events.pageDone = [&progress](const PageReport& report) { progress.pageDone(report); };
    events.rowsDone = [&progress](uint64_t done, uint64_t rows) { progress.rowsDone(done, rows); };
    return events;
  }

  // Compression's first line; a document's names its page count, known once it is read.
  void startCompression(const Summary& summary) {
    if (summary.pages == 0) return;
    printCompressionStart(console_, *input_, summary.format, summary.width, summary.height,
                          summary.codec == Codec::Mixing);
    showProgress();
  }

  // Shows what has been printed so far before a long step, on a terminal only.
  void showProgress() {
    if (showsProgress_) static_cast<void>(writeData(reportFd_, console_.takeText()));
  }

  const CommandLine& line_;
  std::optional<std::string> input_;
  std::string_view firstArgument_;
  bool readsStandardInput_ = false;
  std::optional<std::string> outputName_;
  bool derivedName_ = false;
  OutputTarget target_;
  int targetError_ = 0;
  int reportFd_ = STDOUT_FILENO;
  bool showsProgress_ = false;
  InputFile file_;
  Console console_{false};
  std::vector<Note> notes_;
};

bool wantsColour(int fd) {
  return wantColour(isTerminal(fd), std::getenv("NO_COLOR"), std::getenv("TERM"));
}

// Runs one file from its plan to its finish; the exit code. `remarks` go first among its notes.
int runFile(const CommandLine& line, std::optional<std::string> input,
            std::string_view firstArgument, const std::vector<Note>& remarks) {
  std::optional<Driver> driver;
  try {
    driver.emplace(line, std::move(input), firstArgument);
    for (const Note& remark : remarks) driver->note(remark.name, remark.reason);
    driver->plan();
  } catch (const std::bad_alloc&) {
    Console plain(false);
    return finish(plain, STDOUT_FILENO, Outcome::OutOfMemory, {});
  }
  driver->useTerminal(isTerminal(driver->reportFd()), wantsColour(driver->reportFd()));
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

// `t` with files named after it: each tested in order with its own report, the exit code the
// first failure's; more than one end with a count.
int testFiles(const CommandLine& line, std::string_view firstArgument,
              const std::vector<Note>& remarks) {
  if (line.moreInputs.empty()) return runFile(line, line.input, firstArgument, remarks);
  std::vector<std::string> inputs = {*line.input};
  inputs.insert(inputs.end(), line.moreInputs.begin(), line.moreInputs.end());
  int firstFailure = 0;
  size_t failed = 0;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const int code =
        runFile(line, inputs[k], firstArgument, k == 0 ? remarks : std::vector<Note>{});
    if (code != 0) {
      ++failed;
      if (firstFailure == 0) firstFailure = code;
    }
  }
  const std::string count = "drel: " + std::to_string(inputs.size()) +
                            " files tested: " + std::to_string(inputs.size() - failed) + " OK, " +
                            std::to_string(failed) + " failed\n";
  static_cast<void>(writeData(STDOUT_FILENO, count));
  return firstFailure;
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
    Console console(wantsColour(STDOUT_FILENO));
    return finish(console, STDOUT_FILENO, Outcome::Usage, {});
  }

  CommandLine line;
  std::vector<Note> remarks;
  try {
    line = parseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    for (const std::string& unknown : line.unknownSwitches) {
      remarks.push_back({unknown, "not a switch of drel; ignored (drel --help lists them)"});
    }
  } catch (const std::bad_alloc&) {
    Console plain(false);
    return finish(plain, STDOUT_FILENO, Outcome::OutOfMemory, {});
  }
  if (line.direction == Direction::Test) return testFiles(line, argv[1], remarks);
  return runFile(line, line.input, argv[1], remarks);
}

}  // namespace drel
