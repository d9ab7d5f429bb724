// The built program in a pipeline: "-" for standard input and output, the report moved to
// standard error, the refusal to write compressed data to a terminal, closed readers, and the
// --help and --version words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/example_pbm.h"
#include "support/image_builder.h"
#include "support/program_runner.h"
#include "support/report_patterns.h"
#include "support/scratch_folder.h"

namespace drel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::makeBitmap;
using test::makeBmp;
using test::makePbm;
using test::Pattern;
using namespace test::texts;

using test::CompressReport;
using test::DecompressReport;

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

using test::Stream;

struct Outcome {
  int exitCode = -1;
  Bytes out;
  std::string err;
  std::string terminal;  // what the program wrote to the terminal, for Kind Terminal
};

class StreamTest : public test::ProgramTest {
 protected:
  // Runs the program in the test's folder with `input` on a pipe as its standard input (or
  // the streams chosen), collecting standard output and standard error apart. Colours are
  // allowed (TERM=xterm, no NO_COLOR), so a terminal shows whether the program chose them.
  Outcome run(const std::vector<std::string>& args, const Bytes& input = {}, Stream in = {},
              Stream out = {}, Stream err = {}) const {
    test::ProgramSetup setup;
    setup.folder = dir_;
    setup.input = input;
    setup.in = in;
    setup.out = out;
    setup.err = err;
    setup.colourEnvironment = true;
    const test::ProgramResult r = test::runProgram(binary_, args, setup);
    return {r.status(), Bytes(r.out.begin(), r.out.end()), r.err, r.terminal};
  }

  // The compressed file that a run with file names writes, to compare the stream's bytes with.
  Bytes compressedFile(const Bytes& image, std::vector<std::string> switches = {}) {
    put("reference.img", image);
    std::vector<std::string> args = {"e", "reference.img", "reference.drel"};
    args.insert(args.end(), switches.begin(), switches.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.exitCode, 0) << text(r.out);
    Bytes file = get("reference.drel");
    fs::remove(dir_ / "reference.img");
    fs::remove(dir_ / "reference.drel");
    return file;
  }
};

TEST_F(StreamTest, StandardStreamsCarryTheDataAndStandardErrorTheReport) {
  const Bytes pbm = test::examplePbm();
  const Bytes bmp = makeBmp(makeBitmap(40, 11, Pattern::TextLike, 2));
  const Bytes pbmPacked = compressedFile(pbm);
  const Bytes bmpText = compressedFile(bmp, {"-t", "-i"});
  put("page.drel", pbmPacked);

  struct Case {
    std::vector<std::string> args;
    Bytes input;
    Bytes output;
    const std::regex& report;
  };
  const Case cases[] = {
      {{"e", "-"}, pbm, pbmPacked, CompressReport},
      {{"e", "-", "-t", "-i"}, bmp, bmpText, CompressReport},
      {{"E", "-", "-"}, pbm, pbmPacked, CompressReport},
      {{"d", "-"}, pbmPacked, pbm, DecompressReport},
      {{"D", "-", "-"}, bmpText, bmp, DecompressReport},
      {{"d", "page.drel", "-"}, {}, pbm, DecompressReport},
      {{"page.drel", "-", "ignored"}, {}, pbm, DecompressReport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto before = names();
    const Outcome r = run(c.args, c.input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.output);
    EXPECT_TRUE(std::regex_match(r.err, c.report)) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no colours on a pipe";
    EXPECT_EQ(names(), before) << "no file written";
  }
  // The name shown is the one given.
  EXPECT_EQ(run({"e", "-"}, pbm).err.rfind("Compressing: -  (PBM:16x8x1)\n", 0), 0u);
}

TEST_F(StreamTest, NamedOutputsOfStandardInputAreFilesAndTheReportStaysOnStandardOutput) {
  const Bytes pbm = makePbm(makeBitmap(24, 5, Pattern::Checkerboard));
  const Bytes packed = compressedFile(pbm, {"-t"});
  Outcome r = run({"e", "-", "-t", "out.drel"}, pbm);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(get("out.drel"), packed);
  EXPECT_TRUE(std::regex_match(text(r.out), CompressReport)) << text(r.out);
  EXPECT_EQ(r.err, "");

  r = run({"d", "-", "back.pbm"}, packed);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(get("back.pbm"), pbm);
  EXPECT_TRUE(std::regex_match(text(r.out), DecompressReport)) << text(r.out);
  EXPECT_EQ(r.err, "");
}

// Compressing, a lone minus sign after the input names standard output, as when decompressing.
// Without a mode letter "-" is one character long, so it is the mode letter and the input is
// missing.
TEST_F(StreamTest, MinusAfterTheInputIsStandardOutput) {
  const Bytes pbm = test::examplePbm();
  const Bytes packed = compressedFile(pbm);
  const Bytes textCoded = compressedFile(pbm, {"-t"});
  put("in.pbm", pbm);
  struct Case {
    std::vector<std::string> args;
    Bytes output;
  };
  const Case cases[] = {
      {{"e", "in.pbm", "-"}, packed},
      {{"in.pbm", "-"}, packed},
      {{"e", "in.pbm", "-", "-t"}, textCoded},
      {{"e", "in.pbm", "-t", "-"}, textCoded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto before = names();
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.output);
    EXPECT_TRUE(std::regex_match(r.err, CompressReport)) << r.err;
    EXPECT_EQ(names(), before) << "no in.drel";
  }

  const auto before = names();
  Outcome r = run({"-"}, pbm);
  EXPECT_EQ(text(r.out), NotFound);
  EXPECT_EQ(r.err, "drel: -: no input name after the mode letter\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(names(), before);

  // After that mode letter, "-" is the input: standard input to standard output.
  r = run({"-", "-"}, pbm);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, packed);
}

TEST_F(StreamTest, RefusalsGoToStandardErrorWhenTheDataGoToStandardOutput) {
  const Bytes garbage(40, 'x');
  const std::string words = "just some text, long enough to pass 32 bytes\n";
  Bytes bomb(32, 0);
  std::copy_n("DREL", 4, bomb.begin());
  bomb[8] = bomb[9] = bomb[10] = bomb[11] = 0xFF;  // a 4 GiB plane
  bomb[24] = 2;
  bomb.push_back(0);
  struct Case {
    std::vector<std::string> args;
    Bytes input;
    std::string_view message;
    int exitCode;
    std::string name;  // in the reason line
  };
  const std::string standardInput = "standard input";
  const Case cases[] = {
      {{"d", "-"}, {}, WrongInput, 1, standardInput},
      {{"d", "-"}, Bytes(31, 0), WrongInput, 1, standardInput},
      {{"d", "-"}, garbage, NotDrel, 2, standardInput},
      {{"d", "-"}, bomb, WrongInput, 1, standardInput},
      {{"e", "-"}, Bytes(words.begin(), words.end()), Unsupported, 2, standardInput},
      {{"e", "-"}, {}, Unsupported, 2, standardInput},
      {{"e", "missing.pbm", "-"}, {}, NotFound, 1, "missing.pbm"},
      {{"d", "missing.drel", "-"}, {}, NotFound, 1, "missing.drel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " on " + std::to_string(c.input.size()));
    const Outcome r = run(c.args, c.input);
    // The message, then one reason line about the input.
    ASSERT_TRUE(r.err.starts_with(c.message)) << r.err;
    const std::string reason = r.err.substr(c.message.size());
    EXPECT_TRUE(reason.starts_with("drel: " + c.name + ": ")) << reason;
    EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
    EXPECT_TRUE(reason.ends_with("\n")) << reason;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(names().empty());
  }
}

// A redirected file is measured before it is read; the same 4 GiB limit as for a named input.
TEST_F(StreamTest, RedirectedInputsOverFourGigabytesAreTooLarge) {
  put("huge.pbm", Bytes{'P', '4', '\n', '8', ' ', '1', '\n'});
  std::error_code error;
  fs::resize_file(dir_ / "huge.pbm", (uint64_t{1} << 32) + 1, error);
  if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
  for (const char* mode : {"e", "d"}) {
    SCOPED_TRACE(mode);
    const Outcome r = run({mode, "-"}, {}, {Stream::File, dir_ / "huge.pbm"});
    EXPECT_EQ(r.err,
              std::string(TooLarge) + "drel: standard input: larger than 4294967295 bytes\n");
    EXPECT_EQ(r.exitCode, 1);
  }
}

// Compressed data are refused by a terminal, whatever names it: "-", /dev/stdout, the
// terminal's own device name. Nothing is read first.
TEST_F(StreamTest, CompressedDataAreNotWrittenToATerminal) {
  const Bytes pbm = test::examplePbm();
  put("page.pbm", pbm);
  const std::string refusal = std::string(TerminalRefused) + "drel: ";
  const std::string why = ": a terminal; compressed data go to a file or a pipe\n";
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"e", "-"}, refusal + "standard output" + why},
      {{"e", "page.pbm", "-"}, refusal + "standard output" + why},
      {{"e", "page.pbm", "/dev/stdout"}, refusal + "/dev/stdout" + why},
      {{"e", "page.pbm", "/dev/tty"}, ""},  // no controlling terminal: cannot be opened
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = run(c.args, pbm, {}, {Stream::Terminal, {}});
    if (r.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(r.terminal.find("DREL"), std::string::npos) << r.terminal;
    EXPECT_EQ(r.exitCode, 4);
    if (!c.reason.empty()) {
      EXPECT_EQ(r.terminal, "") << "the refusal goes to standard error";
      EXPECT_EQ(r.err, c.reason);
    }
  }
  EXPECT_EQ(names(), std::vector<std::string>{"page.pbm"});

  // A restored image is the user's to see, as with gzip -dc.
  put("page.drel", compressedFile(pbm));
  const Outcome shown = run({"d", "page.drel", "-"}, {}, {}, {Stream::Terminal, {}});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.terminal, "");
}

// The report's colours follow the stream it goes to.
TEST_F(StreamTest, ColoursFollowStandardErrorWhenItCarriesTheReport) {
  const Bytes pbm = test::examplePbm();
  put("page.drel", compressedFile(pbm));
  const Outcome onTerminal = run({"d", "page.drel", "-"}, {}, {}, {}, {Stream::Terminal, {}});
  if (onTerminal.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(onTerminal.exitCode, 0);
  EXPECT_EQ(onTerminal.out, pbm);
  EXPECT_NE(onTerminal.terminal.find("\x1b["), std::string::npos) << onTerminal.terminal;

  // Standard output on a terminal no longer colours a report that goes to a pipe.
  const Outcome offTerminal = run({"d", "page.drel", "-"}, {}, {}, {Stream::Terminal, {}}, {});
  EXPECT_EQ(offTerminal.exitCode, 0);
  EXPECT_TRUE(std::regex_match(offTerminal.err, DecompressReport)) << offTerminal.err;
}

TEST_F(StreamTest, AClosedReaderOfTheDataFailsTheRunButNotOfTheReport) {
  const Bytes pbm = makePbm(makeBitmap(64, 64, Pattern::Noise, 3));
  put("page.pbm", pbm);
  put("page.drel", compressedFile(pbm));

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"d", "page.drel", "-"}, std::vector<std::string>{"e", "-"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome r = run(args, pbm, {}, {Stream::ClosedPipe, {}});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(r.err.ends_with(std::string(CannotWrite) + "drel: standard output: Broken pipe\n"))
        << r.err;
  }

  // The data go to a file: a report nobody reads does not stop the run.
  const Outcome r = run({"e", "page.pbm", "out.drel"}, {}, {}, {Stream::ClosedPipe, {}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(get("out.drel"), get("page.drel"));
}

// Off a terminal the report of a run goes out in one write, so that the lines of runs side by side
// (xargs -P into one log) never interleave; a terminal sees the first line before the codec.
TEST_F(StreamTest, AReportOffATerminalIsWrittenAtOnce) {
  put("page.pbm", makePbm(makeBitmap(1024, 1024, Pattern::Noise, 9)));  // -m takes a while
  const struct {
    std::vector<std::string> args;
    const std::regex& report;
  } cases[] = {
      {{"e", "page.pbm", "page.drel", "-m"}, CompressReport},
      {{"d", "page.drel", "back.pbm"}, DecompressReport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    test::ProgramSetup setup;
    setup.folder = dir_;
    const test::ProgramResult r = test::runProgram(binary_, c.args, setup);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, c.report)) << r.out;
    EXPECT_EQ(r.outReads, 1u) << "the report came in pieces";
  }
  EXPECT_EQ(get("back.pbm"), get("page.pbm"));
}

TEST_F(StreamTest, HelpAndVersionOnlyAsTheSoleArgument) {
  put("-h", test::examplePbm());
  struct Case {
    std::vector<std::string> args;
    std::string_view out;
    int exitCode;
  };
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(run({"-h"}).out, help.out);
  const std::string helpText = text(help.out);
  EXPECT_TRUE(helpText.starts_with(Usage)) << helpText;
  for (const char* topic :
       {"t tests each", "checksum", "drel: NAME: reason", "permissions", "man drel", "-m selects",
        "-f - force", "derives never replaces", "600-dpi page", "-jN", "one document",
        "shows its progress"}) {
    EXPECT_NE(helpText.find(topic), std::string::npos) << topic;
  }
  // Within an 80-column terminal.
  for (size_t at = 0; at < helpText.size();) {
    const size_t end = std::min(helpText.find('\n', at), helpText.size());
    EXPECT_LE(end - at, 80u) << helpText.substr(at, end - at);
    at = end + 1;
  }
  const Case cases[] = {
      {{"--version"}, "DREL 3.0  Bi-level Lossless Image Compressor\n", 0},
      // Anywhere else they are names or switches, as before.
      {{"--help", "x"}, NotFound, 1},
      {{"--version", "-t"}, NotFound, 1},
      {{"e", "--help"}, NotFound, 1},
      {{"-H"}, NotFound, 1},
      {{"-v"}, NotFound, 1},
      {{"--HELP"}, NotFound, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = run(c.args);
    EXPECT_EQ(text(r.out), c.out);
    // Not found, they are missing files, not misplaced switches.
    const std::string& input = c.args[c.args[0] == "e" ? 1 : 0];
    EXPECT_EQ(r.err, c.exitCode == 0 ? "" : "drel: " + input + ": No such file or directory\n");
    EXPECT_EQ(r.exitCode, c.exitCode);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"-h"});

  // After a mode letter "-h" is an input like any other.
  const Outcome r = run({"e", "-h"});
  EXPECT_EQ(r.exitCode, 0) << text(r.out);
  EXPECT_FALSE(get("-h.drel").empty());
}

}  // namespace
}  // namespace drel
