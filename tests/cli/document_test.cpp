// The built program on documents: a P4 stream of pages through pipes and files, the report
// line with the page count, t over every page, -jN, and refusals that leave no file behind or,
// to a pipe, the pages before the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/independent_reader.h"
#include "support/program_runner.h"
#include "support/scratch_folder.h"

namespace drel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::makeBitmap;
using test::makePbm;
using test::Pattern;
using namespace test::texts;

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class DocumentCliTest : public test::ProgramTest {
 protected:
  test::ProgramResult run(const std::vector<std::string>& args, const Bytes& input = {}) const {
    test::ProgramSetup setup;
    setup.folder = dir_;
    setup.input = input;
    return test::runProgram(binary_, args, setup);
  }
  static Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

  // Three pages of different widths, one odd, as pdftoppm writes them to a pipe.
  std::vector<Bytes> pages_ = {makePbm(makeBitmap(1653, 40, Pattern::TextLike, 1)),
                               makePbm(makeBitmap(1653, 40, Pattern::TextLike, 2)),
                               makePbm(makeBitmap(64, 30, Pattern::Noise, 3))};
  Bytes stream_ = concat(pages_);
};

// Through pipes both ways and through files, each codec, any -j: the same document, and the
// same stream back.
TEST_F(DocumentCliTest, StreamsComeBackThroughPipesAndFiles) {
  for (const std::vector<std::string>& codec :
       {std::vector<std::string>{}, {"-t"}, {"-m"}, {"-m", "-i"}}) {
    SCOPED_TRACE(testing::PrintToString(codec));
    std::vector<std::string> pipeArgs = {"e", "-", "-"};
    pipeArgs.insert(pipeArgs.end(), codec.begin(), codec.end());
    std::vector<std::string> one = pipeArgs;
    one.push_back("-j1");
    const test::ProgramResult piped = run(one, stream_);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    std::vector<std::string> four = pipeArgs;
    four.push_back("-j4");
    EXPECT_EQ(run(four, stream_).out, piped.out) << "the file depends on -j";

    put("doc.pbm", stream_);
    std::vector<std::string> fileArgs = {"e", "doc.pbm", "doc.drel"};
    fileArgs.insert(fileArgs.end(), codec.begin(), codec.end());
    const test::ProgramResult filed = run(fileArgs);
    ASSERT_EQ(filed.exitCode, 0) << filed.err;
    EXPECT_EQ(get("doc.drel"), bytesOf(piped.out));
    EXPECT_NE(filed.out.find(", 3 pages"), std::string::npos) << filed.out;

    const Bytes back = bytesOf(run({"d", "-", "-", "-j2"}, bytesOf(piped.out)).out);
    EXPECT_EQ(back, concat({test::zeroBitsPastWidth(pages_[0]), test::zeroBitsPastWidth(pages_[1]),
                            pages_[2]}));
    const test::ProgramResult toFile = run({"d", "doc.drel", "back.pbm"});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(get("back.pbm"), back);
    fs::remove(dir_ / "doc.pbm");
    fs::remove(dir_ / "doc.drel");
    fs::remove(dir_ / "back.pbm");
  }
}

// The report line names the first page's size, the page count and the codec; t checks every
// page and says OK, from a file and from a pipe.
TEST_F(DocumentCliTest, ReportNamesThePagesAndTestChecksThemAll) {
  put("doc.pbm", stream_);
  const test::ProgramResult r = run({"e", "doc.pbm", "-m"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Compressing: doc.pbm  (PBM:1653x40x1, 3 pages, mixing)\n"))
      << r.out;
  const test::ProgramResult tested = run({"t", "doc.drel"});
  EXPECT_EQ(tested.exitCode, 0) << tested.err;
  EXPECT_TRUE(tested.out.ends_with("  OK\n")) << tested.out;
  const test::ProgramResult piped = run({"t", "-"}, get("doc.drel"));
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_TRUE(piped.out.ends_with("  OK\n")) << piped.out;

  // A damaged last page: t refuses, naming the page.
  Bytes damaged = get("doc.drel");
  damaged[damaged.size() - 30] ^= 0x40;
  put("damaged.drel", damaged);
  const test::ProgramResult refused = run({"t", "damaged.drel"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("drel: damaged.drel: page 3: damaged"), std::string::npos)
      << refused.err;

  // Every page sound but the end record gone: t refuses the document as cut short.
  Bytes cut = get("doc.drel");
  cut.resize(cut.size() - 24);
  put("cut.drel", cut);
  for (const bool fromPipe : {false, true}) {
    const test::ProgramResult cutRun = fromPipe ? run({"t", "-"}, cut) : run({"t", "cut.drel"});
    EXPECT_EQ(cutRun.exitCode, 1);
    EXPECT_TRUE(cutRun.err.ends_with(
        ": truncated: the document ends after 3 pages, without its end record\n"))
        << cutRun.err;
  }
}

// A bad page: to a file nothing is written; to a pipe the pages before it are, and the run
// ends with the failure's code and reason.
TEST_F(DocumentCliTest, RefusalsLeaveNoFileAndKeepWhatAPipeGot) {
  Bytes cut = pages_[2];
  cut.resize(cut.size() - 3);
  const Bytes bad = concat({pages_[0], pages_[1], cut});
  const std::string reason = "drel: standard input: page 3 at byte " +
                             std::to_string(pages_[0].size() + pages_[1].size()) +
                             ": cut short, 237 of its 240 raster bytes\n";
  const test::ProgramResult toFile = run({"e", "-", "doc.drel", "-j1"}, bad);
  EXPECT_EQ(toFile.exitCode, 2);
  EXPECT_EQ(toFile.err, reason);
  EXPECT_EQ(toFile.out, std::string(Unsupported));
  EXPECT_TRUE(names().empty()) << "a partial document was left behind";

  put("doc.pbm", stream_);
  ASSERT_EQ(run({"e", "doc.pbm", "doc.drel"}).exitCode, 0);
  Bytes damaged = get("doc.drel");
  damaged[damaged.size() - 30] ^= 0x40;  // in the last page's payload
  const test::ProgramResult toPipe = run({"d", "-", "-", "-j1"}, damaged);
  EXPECT_EQ(toPipe.exitCode, 1);
  EXPECT_EQ(bytesOf(toPipe.out),
            concat({test::zeroBitsPastWidth(pages_[0]), test::zeroBitsPastWidth(pages_[1])}));
  EXPECT_TRUE(toPipe.err.ends_with("drel: standard input: page 3: damaged: checksum mismatch\n"))
      << toPipe.err;
  put("damaged.drel", damaged);
  const test::ProgramResult named = run({"d", "damaged.drel", "back.pbm"});
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_FALSE(fs::exists(dir_ / "back.pbm"));
}

// Progress shows only once a run has taken about a second. These runs are sized to take some
// seconds whatever the build: a first run of the mixing codec on one thread measures how many
// noise pixels (its costliest) this build codes in a second.
class ProgressCliTest : public DocumentCliTest {
 protected:
  static constexpr double RunSeconds = 2;

  double pixelsPerSecond() const {
    // Two samples, so that what a run costs whatever its size (the start, the tables) drops out.
    const auto secondsFor = [this](uint32_t height) {
      test::ProgramSetup setup;
      setup.folder = dir_;
      setup.input = makePbm(makeBitmap(512, height, Pattern::Noise, 9));
      const auto start = std::chrono::steady_clock::now();
      const test::ProgramResult r =
          test::runProgram(binary_, {"e", "-", "-", "-m", "-j1"}, setup);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double small = secondsFor(128);
    const double large = secondsFor(1024);
    return 512.0 * (1024 - 128) / std::max(large - small, 1e-3);
  }

  test::ProgramResult onTerminal(const std::vector<std::string>& args, const Bytes& input) const {
    test::ProgramSetup setup;
    setup.folder = dir_;
    setup.input = input;
    setup.err = {test::Stream::Terminal, {}};
    return test::runProgram(binary_, args, setup);
  }
};

// A run of more than about a second shows the pages done on standard error when it is a
// terminal, rewritten in place and wiped before the program ends, whether the pages come from a
// pipe or a file; never when standard error is a pipe.
TEST_F(ProgressCliTest, PagesShowOnATerminalOnly) {
  constexpr uint32_t Width = 256;
  constexpr uint32_t Height = 128;
  const auto count = static_cast<uint32_t>(std::clamp(
      RunSeconds * pixelsPerSecond() / (Width * Height), 2.0, 2000.0));
  std::vector<Bytes> pages;
  for (uint32_t k = 0; k < count; ++k) {
    pages.push_back(makePbm(makeBitmap(Width, Height, Pattern::Noise, k)));
  }
  const Bytes stream = concat(pages);
  const test::ProgramResult coded = onTerminal({"e", "-", "doc.drel", "-m", "-j1"}, stream);
  if (coded.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal here";
  const test::ProgramResult decoded = onTerminal({"d", "doc.drel", "back.pbm", "-j1"}, {});
  const std::string last = "\rdrel: page " + std::to_string(count) + " of " +
                           std::to_string(count) + " read, ";
  for (const test::ProgramResult* r : {&coded, &decoded}) {
    ASSERT_EQ(r->exitCode, 0) << r->terminal;
    EXPECT_NE(r->terminal.find(last), std::string::npos) << testing::PrintToString(r->terminal);
    EXPECT_TRUE(r->terminal.ends_with("\r\x1b[K")) << "the line is not wiped";
    EXPECT_EQ(r->terminal.find('\n'), std::string::npos) << "the line is not rewritten in place";
  }
  EXPECT_EQ(get("back.pbm"), stream);

  const test::ProgramResult piped = run({"d", "doc.drel", "again.pbm", "-j1"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
}

// One large page through the mixing codec shows the rows done instead, in either direction.
TEST_F(ProgressCliTest, RowsShowForOneLargeMixingPage) {
  constexpr uint32_t Width = 1024;
  const auto height =
      static_cast<uint32_t>(std::clamp(RunSeconds * pixelsPerSecond() / Width, 16.0, 1e5));
  const Bytes page = makePbm(makeBitmap(Width, height, Pattern::Noise, 5));
  put("page.pbm", page);
  const test::ProgramResult coded = onTerminal({"e", "page.pbm", "page.drel", "-m"}, {});
  if (coded.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal here";
  const test::ProgramResult decoded = onTerminal({"d", "-", "back.pbm"}, get("page.drel"));
  for (const test::ProgramResult* r : {&coded, &decoded}) {
    ASSERT_EQ(r->exitCode, 0) << r->terminal;
    EXPECT_TRUE(r->terminal.starts_with("\rdrel: row ")) << testing::PrintToString(r->terminal);
    EXPECT_NE(r->terminal.find(" of " + std::to_string(height) + " \x1b[K"), std::string::npos);
    EXPECT_TRUE(r->terminal.ends_with("\r\x1b[K")) << "the line is not wiped";
  }
  EXPECT_EQ(get("back.pbm"), page);

  const test::ProgramResult piped = run({"t", "page.drel"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
}

// -jN takes a count from 1 to 1024; anything else is an unknown switch, remarked and ignored.
TEST_F(DocumentCliTest, JobsSwitch) {
  for (const std::string bad : {"-j0", "-j", "-jx", "-j1025"}) {
    SCOPED_TRACE(bad);
    const test::ProgramResult r = run({"e", "-", "-", bad}, stream_);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("drel: " + bad + ": not a switch of drel"), std::string::npos) << r.err;
  }
  for (const std::string good : {"-j1", "-J3", "-j1024"}) {
    SCOPED_TRACE(good);
    const test::ProgramResult r = run({"e", "-", "-", good}, stream_);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find("not a switch"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace drel
