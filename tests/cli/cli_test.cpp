// The built program, run in a fresh folder: messages, exit codes, files written and not written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "support/example_pbm.h"
#include "support/image_builder.h"
#include "support/program_runner.h"
#include "support/report_patterns.h"
#include "support/scratch_folder.h"

namespace drel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::BmpOptions;
using test::CoderLines;
using test::makeBitmap;
using test::makeBmp;
using test::makePbm;
using test::Pattern;
using test::TotalLines;
using namespace test::texts;

using test::CannotRunUnprivileged;

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A container header as the program writes it; every field is given.
Bytes containerHeader(const char* magic, uint32_t payloadSize, uint32_t planeSize,
                      uint32_t headerSize, uint32_t width, uint32_t height, uint32_t format,
                      uint8_t flags) {
  Bytes h(32, 0);
  std::copy(magic, magic + 4, h.begin());
  const uint32_t fields[] = {payloadSize, planeSize, headerSize, width, height, format};
  for (size_t k = 0; k < std::size(fields); ++k) storeLe32(h.data() + 4 + 4 * k, fields[k]);
  h[28] = flags;
  return h;
}

// The flag bit of every file compression writes now: the payload is followed by a checksum.
constexpr uint8_t Checked = 4;

Bytes pbm16x8() { return test::examplePbm(); }

class CliTest : public test::ProgramTest {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_ / "locked", fs::perms::owner_all, ignored);
    ProgramTest::TearDown();
  }

  // Runs the program in the test's folder without a shell; captures standard output and
  // standard error apart. With `unprivileged` a root test run drops to the user nobody, so
  // that file permissions bind. `umaskValue` is the program's umask.
  RunResult run(const std::vector<std::string>& args, bool unprivileged = false,
                mode_t umaskValue = 022) const {
    test::ProgramSetup setup;
    setup.folder = dir_;
    setup.unprivileged = unprivileged;
    setup.umaskValue = umaskValue;
    const test::ProgramResult r = test::runProgram(binary_, args, setup);
    return {r.status(), r.out, r.err};
  }

  // Lets an unprivileged run enter the test's folder (and nothing more).
  void openToOthers() const {
    fs::permissions(dir_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }

  // Every entry below the folder with its content ("/" for a folder).
  std::map<std::string, Bytes> snapshot() const {
    std::map<std::string, Bytes> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string name = fs::relative(e.path(), dir_).string();
      entries[name] = e.is_directory() ? Bytes{'/'} : get(name);
    }
    return entries;
  }

  // Compresses `image` stored as `name` into `output` and checks the run succeeded.
  void compress(const std::string& name, const Bytes& image, const std::string& output,
                std::vector<std::string> switches = {}) const {
    put(name, image);
    std::vector<std::string> args = {"e", name, output};
    args.insert(args.end(), switches.begin(), switches.end());
    const RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }
};

TEST_F(CliTest, UsageWithoutArguments) {
  const RunResult r = run({});
  EXPECT_EQ(r.out, Usage);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(snapshot().empty());
}

TEST_F(CliTest, RefusalsPrintOneMessageAndWriteNothing) {
  Bytes soundHeader = containerHeader("DREL", 24, 136, 8, 16, 8, 2, 0);
  soundHeader.resize(56, 0x5A);
  Bytes lowercase = containerHeader("drel", 0, 136, 8, 16, 8, 2, 0);
  put("short.drel", Bytes(31, 0));
  put("short.bin", Bytes(31, 0));
  put("empty.drel", Bytes{});
  put("zeros.drel", Bytes(32, 0));
  put("lower.drel", lowercase);
  put("header-past-plane.drel", containerHeader("DREL", 0, 7, 8, 16, 8, 2, 0));
  put("format0.drel", containerHeader("DREL", 0, 136, 8, 16, 8, 0, 0));
  put("format3.drel", containerHeader("DREL", 0, 136, 8, 16, 8, 3, 0));
  put("sound.drel", soundHeader);
  // Decompression bombs: a 4 GiB plane claimed by a payload of a few bytes.
  Bytes bomb = containerHeader("DREL", 1, 0xFFFFFFFF, 0, 1728, 2376, 2, 0);
  bomb.push_back(0);
  put("bomb.drel", bomb);
  Bytes textBomb = containerHeader("DREL", 5, 0xFFFFFFFF, 0, 1728, 2376, 2, 2);
  textBomb.resize(37, 0);
  put("text-bomb.drel", textBomb);
  put("text.txt", "just some text, long enough to pass 32 bytes\n");
  put("x.drel.bak", "just some text, long enough to pass 32 bytes\n");
  put("p4letter.pbm", "P4x16 8\n0123456789abcdef");
  fs::create_directory(dir_ / "folder");
  fs::create_directory(dir_ / "folder.drel");

  // The reason line that follows each message on standard error; "library" stands for a
  // reason the library words, which must be there and name the input.
  constexpr std::string_view Library = "library";
  struct RefusalCase {
    std::vector<std::string> args;
    std::string_view message;
    int exitCode;
    std::string_view reason;
  };
  const RefusalCase cases[] = {
      {{"missing.pbm"}, NotFound, 1, "drel: missing.pbm: No such file or directory\n"},
      {{"e", "missing.pbm"}, NotFound, 1, "drel: missing.pbm: No such file or directory\n"},
      {{"missing.drel"}, NotFound, 1, "drel: missing.drel: No such file or directory\n"},
      {{"d", "missing.drel", "out.pbm"},
       NotFound,
       1,
       "drel: missing.drel: No such file or directory\n"},
      {{"t", "missing.drel"}, NotFound, 1, "drel: missing.drel: No such file or directory\n"},
      {{"folder"}, NotFound, 1, "drel: folder: Is a directory\n"},
      {{"folder.drel"}, NotFound, 1, "drel: folder.drel: Is a directory\n"},
      {{""}, NotFound, 1, "drel: : No such file or directory\n"},
      // A mode letter alone: the input would be the second argument.
      {{"e"}, NotFound, 1, "drel: e: no input name after the mode letter\n"},
      {{"d"}, NotFound, 1, "drel: d: no input name after the mode letter\n"},
      {{"x"}, NotFound, 1, "drel: x: no input name after the mode letter\n"},
      {{"T"}, NotFound, 1, "drel: T: no input name after the mode letter\n"},
      {{"e", "-t", "text.txt"},
       NotFound,
       1,
       "drel: -t: switches go after the input name: drel e page.pbm -t\n"},
      {{"-i", "page.pbm"},
       NotFound,
       1,
       "drel: -i: switches go after the input name: drel e page.pbm -i\n"},
      {{"short.drel"}, WrongInput, 1, Library},
      {{"d", "short.bin"}, WrongInput, 1, Library},
      {{"t", "short.bin"}, WrongInput, 1, Library},
      {{"empty.drel"}, WrongInput, 1, Library},
      {{"zeros.drel"}, NotDrel, 2, Library},
      {{"lower.drel"}, NotDrel, 2, Library},
      {{"d", "text.txt"}, NotDrel, 2, Library},
      {{"t", "text.txt"}, NotDrel, 2, Library},
      {{"header-past-plane.drel"}, WrongInput, 1, Library},
      {{"format0.drel"}, WrongInput, 1, Library},
      {{"format3.drel", "out.img"}, WrongInput, 1, Library},
      {{"bomb.drel"}, WrongInput, 1, Library},
      {{"text-bomb.drel"}, WrongInput, 1, Library},
      {{"text.txt"}, Unsupported, 2, Library},
      {{"x.drel.bak"}, Unsupported, 2, Library},
      // The name derived from it is its own: kept, before anything is read.
      {{"e", "sound.drel"},
       CannotWrite,
       4,
       "drel: sound.drel: exists; not replaced (name the output, or add -f)\n"},
      {{"e", "sound.drel", "-f"}, Unsupported, 2, Library},
      {{"E", "sound.drel", "out.drel", "-t"}, Unsupported, 2, Library},
      {{"p4letter.pbm"}, Unsupported, 2, Library},
      {{"short.bin", "-f"}, Unsupported, 2, Library},
  };
  const auto before = snapshot();
  for (const RefusalCase& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) {
      trace += '[';
      trace += a;
      trace += "] ";
    }
    SCOPED_TRACE(trace);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.reason == Library) {
      const std::string& input = c.args[c.args[0].size() == 1 ? 1 : 0];
      const std::string prefix = "drel: " + input + ": ";
      EXPECT_TRUE(r.err.starts_with(prefix) && r.err.size() > prefix.size() + 1 &&
                  r.err.find('\n') == r.err.size() - 1)
          << r.err;
    } else {
      EXPECT_EQ(r.err, c.reason);
    }
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(CliTest, InputsOverFourGigabytesAreTooLarge) {
  // Sparse files: their size is all that is looked at.
  for (const char* name : {"huge.pbm", "huge.drel"}) {
    SCOPED_TRACE(name);
    put(name, "P4\n8 8\n");
    std::error_code error;
    fs::resize_file(dir_ / name, uint64_t{1} << 32, error);
    if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
    const auto before = names();
    const RunResult r = run({name});
    EXPECT_EQ(r.out, TooLarge);
    EXPECT_EQ(r.err, "drel: " + std::string(name) + ": larger than 4294967295 bytes\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(names(), before);
    fs::remove(dir_ / name);
  }
}

// A file of half a gigabyte fits 32 bits, but its plane (a byte per pixel) would not: refused
// after reading, before anything is converted or written.
TEST_F(CliTest, ImagesWhosePlaneExceedsFourGigabytesAreTooLarge) {
  put("big.pbm", "P4\n8 1\n");
  std::error_code error;
  fs::resize_file(dir_ / "big.pbm", (uint64_t{1} << 29) + 16, error);  // header + 2^29+9 bytes
  if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
  const auto before = names();
  const RunResult r = run({"big.pbm"});
  EXPECT_EQ(r.out, TooLarge);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(names(), before);
}

TEST_F(CliTest, HeaderOfThe16x8PbmExample) {
  struct FlagCase {
    std::vector<std::string> switches;
    uint8_t flags;
    uint8_t generation = 0;  // byte 1 of the format field: 3 for the mixing codec
  };
  const FlagCase cases[] = {
      {{}, 0},
      {{"-i"}, 1},
      {{"-t"}, 2},
      {{"-T", "-I"}, 3},
      {{"-i", "-t"}, 3},
      {{"-x", "-it"}, 0},
      {{"-m"}, 0, 3},
      {{"-M", "-i"}, 1, 3},
      {{"-t", "-m"}, 0, 3},
      {{"-m", "-T"}, 0, 3},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "flags " << int{c.flags} << " generation " << int{c.generation});
    compress("page.pbm", pbm16x8(), "page.drel", c.switches);
    const Bytes file = get("page.drel");
    ASSERT_GE(file.size(), 32u);
    // The payload lies between the header and the 8-byte checksum trailer.
    const auto payloadSize = static_cast<uint32_t>(file.size() - 40);
    auto expected = test::examplePbmHeader(payloadSize, c.flags | Checked);
    expected[25] = c.generation;
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 32), Bytes(expected.begin(), expected.end()));
  }
}

struct RoundTripCase {
  const char* name;
  uint32_t format;
  uint32_t width;
  uint32_t height;
  Pattern pattern;
  std::vector<std::string> switches;
  uint8_t flags;
  Bytes image;
};

Bytes pbmWith(uint32_t w, uint32_t h, Pattern p, uint8_t fillBit, std::string header = {}) {
  return makePbm(makeBitmap(w, h, p, w * 31 + h), std::move(header), fillBit);
}

Bytes bmpWith(uint32_t w, uint32_t h, Pattern p, BmpOptions o = {}) {
  return makeBmp(makeBitmap(w, h, p, w * 17 + h), o);
}

// Images whose bits that are not kept (beyond the width) are 0, the value decompression gives
// them, so the file must come back byte for byte.
std::vector<RoundTripCase> roundTripCases() {
  BmpOptions inverted;
  BmpOptions topDown;
  topDown.topDown = true;
  BmpOptions trailing;
  trailing.trailing = {1, 2, 3, 4, 5};
  return {
      {"img.pbm", 2, 16, 8, Pattern::Noise, {}, 0, pbmWith(16, 8, Pattern::Noise, 0)},
      {"img.pbm", 2, 16, 8, Pattern::Noise, {"-i"}, 1, pbmWith(16, 8, Pattern::Noise, 0)},
      {"img.pbm", 2, 40, 12, Pattern::TextLike, {"-t"}, 2, pbmWith(40, 12, Pattern::TextLike, 0)},
      {"img.pbm", 2, 13, 7, Pattern::Noise, {"-t", "-i"}, 3, pbmWith(13, 7, Pattern::Noise, 0)},
      {"img.pbm", 2, 13, 7, Pattern::TextLike, {}, 0, pbmWith(13, 7, Pattern::TextLike, 0)},
      {"img.pbm",
       2,
       3,
       9,
       Pattern::Checkerboard,
       {"-t"},
       2,
       pbmWith(3, 9, Pattern::Checkerboard, 0)},
      {"img.pbm",
       2,
       16,
       8,
       Pattern::Full,
       {},
       0,
       pbmWith(16, 8, Pattern::Full, 0, "P4\n# made by a test\n16  8\n")},
      {"img.bmp", 1, 16, 8, Pattern::Noise, {}, 0, bmpWith(16, 8, Pattern::Noise)},
      {"img.bmp", 1, 10, 3, Pattern::Checkerboard, {}, 0, bmpWith(10, 3, Pattern::Checkerboard)},
      {"img.bmp", 1, 10, 3, Pattern::Noise, {"-i"}, 1, bmpWith(10, 3, Pattern::Noise, inverted)},
      {"img.bmp", 1, 33, 5, Pattern::TextLike, {"-t"}, 2, bmpWith(33, 5, Pattern::TextLike)},
      {"img.bmp", 1, 32, 4, Pattern::Noise, {"-I", "-T"}, 3, bmpWith(32, 4, Pattern::Noise)},
      {"img.bmp", 1, 12, 6, Pattern::Noise, {}, 0, bmpWith(12, 6, Pattern::Noise, topDown)},
      {"img.bmp", 1, 16, 4, Pattern::Blank, {"-t"}, 2, bmpWith(16, 4, Pattern::Blank, trailing)},
      // The mixing codec: its generation in the format field, no codec flag, and -t gives way.
      {"img.pbm", 2, 40, 12, Pattern::TextLike, {"-m"}, 0, pbmWith(40, 12, Pattern::TextLike, 0)},
      {"img.pbm", 2, 13, 7, Pattern::Noise, {"-m", "-i"}, 1, pbmWith(13, 7, Pattern::Noise, 0)},
      {"img.pbm", 2, 1, 30, Pattern::Noise, {"-t", "-M"}, 0, pbmWith(1, 30, Pattern::Noise, 0)},
      {"img.bmp", 1, 33, 5, Pattern::TextLike, {"-m"}, 0, bmpWith(33, 5, Pattern::TextLike)},
      {"img.bmp",
       1,
       12,
       6,
       Pattern::Noise,
       {"-m", "-I"},
       1,
       bmpWith(12, 6, Pattern::Noise, topDown)},
      {"img.bmp", 1, 16, 4, Pattern::Blank, {"-m"}, 0, bmpWith(16, 4, Pattern::Blank, trailing)},
  };
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// Switches count anywhere after the input until a second non-switch argument ends the scan; the
// flags byte shows which took effect, and every such file decompresses to the input.
TEST_F(CliTest, SwitchPositions) {
  struct SwitchCase {
    std::vector<std::string> args;
    uint8_t flags;
    uint8_t generation = 0;
  };
  const SwitchCase cases[] = {
      {{"e", "in.pbm", "-t", "out.drel"}, 2},
      {{"in.pbm", "out.drel", "-t"}, 2},
      {{"in.pbm", "-t", "out.drel", "-i"}, 3},
      {{"in.pbm", "-I", "-T", "out.drel"}, 3},
      {{"in.pbm", "out.drel", "-i", "extra", "-t"}, 1},  // the scan stops at "extra"
      {{"e", "in.pbm", "out.drel", "extra", "-t"}, 0},
      {{"in.pbm", "out.drel", "-it", "-ti", "-", "-x"}, 0},
      {{"in.pbm", "-m", "out.drel", "-t"}, 0, 3},
      {{"e", "in.pbm", "out.drel", "-T", "-I", "-M"}, 1, 3},
      {{"in.pbm", "out.drel", "-t", "extra", "-m"}, 2},  // the scan stops at "extra"
      {{"in.pbm", "out.drel", "-mt", "-tm", "-mm"}, 0},
  };
  const Bytes image = pbmWith(24, 9, Pattern::TextLike, 0);  // no bits beyond the width
  for (const SwitchCase& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + ' ';
    SCOPED_TRACE(trace);
    put("in.pbm", image);
    const RunResult packed = run(c.args);
    ASSERT_EQ(packed.exitCode, 0) << packed.out;
    const Bytes file = get("out.drel");
    ASSERT_GE(file.size(), 32u);
    EXPECT_EQ(file[28], c.flags | Checked);
    EXPECT_EQ(file[25], c.generation);
    fs::remove(dir_ / "in.pbm");
    const RunResult unpacked = run({"out.drel", "back.pbm"});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.out;
    EXPECT_EQ(get("back.pbm"), image);
  }
}

TEST_F(CliTest, RoundTripsRestoreTheFileExactly) {
  for (const RoundTripCase& c : roundTripCases()) {
    std::string trace =
        std::string(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
    for (const std::string& s : c.switches) trace += " " + s;
    SCOPED_TRACE(trace);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    put(c.name, c.image);

    std::vector<std::string> args = {c.name};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const RunResult packed = run(args);
    ASSERT_EQ(packed.exitCode, 0) << packed.out;
    const bool mixing = std::any_of(c.switches.begin(), c.switches.end(),
                                    [](const std::string& s) { return s == "-m" || s == "-M"; });
    const std::string format = c.format == 1 ? "BMP:" : "PBM:";
    // A top-down BMP too shows its rows; the mixing codec is named.
    EXPECT_EQ(firstLine(packed.out), "Compressing: " + std::string(c.name) + "  (" + format +
                                         std::to_string(c.width) + "x" + std::to_string(c.height) +
                                         (mixing ? "x1, mixing)\n" : "x1)\n"));
    EXPECT_TRUE(std::regex_match(packed.out.substr(firstLine(packed.out).size()), CoderLines))
        << packed.out;
    const Bytes compressed = get("img.drel");
    ASSERT_GE(compressed.size(), 32u);
    EXPECT_EQ(compressed[24], c.format);
    EXPECT_EQ(compressed[25], mixing ? 3 : 0);
    EXPECT_EQ(compressed[28], c.flags | Checked);
    EXPECT_EQ(loadLe32(compressed.data() + 4), compressed.size() - 40);
    EXPECT_EQ(loadLe32(compressed.data() + 16), c.width);

    fs::rename(dir_ / c.name, dir_ / "original");
    const RunResult unpacked = run({"img.drel"});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.out;
    EXPECT_EQ(firstLine(unpacked.out), "Decompressing: img.drel\n");
    EXPECT_TRUE(std::regex_match(unpacked.out.substr(firstLine(unpacked.out).size()), TotalLines))
        << unpacked.out;
    EXPECT_EQ(get(c.name), c.image);
    EXPECT_EQ(snapshot().size(), 3u);  // original, img.drel, the restored image
  }
}

TEST_F(CliTest, TopDownBmpReportsItsRows) {
  BmpOptions topDown;
  topDown.topDown = true;
  put("top.bmp", bmpWith(12, 6, Pattern::Noise, topDown));
  const RunResult r = run({"top.bmp"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // biHeight -6, stored as 4294967290, is six rows stored top-down.
  EXPECT_EQ(firstLine(r.out), "Compressing: top.bmp  (BMP:12x6x1)\n");
  // The header keeps the stored value.
  EXPECT_EQ(loadLe32(get("top.drel").data() + 20), 4294967290u);
}

TEST_F(CliTest, DecompressionIgnoresInformativeHeaderBytes) {
  compress("page.pbm", pbm16x8(), "page.drel", {"-t"});
  Bytes altered = get("page.drel");
  storeLe32(altered.data() + 20, 12345);  // height
  altered[28] |= 0xF8;                    // flag bits 3-7
  altered[29] = altered[30] = altered[31] = 0xEE;
  put("altered.drel", altered);
  const RunResult r = run({"altered.drel"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(get("altered.pbm"), pbm16x8());
}

TEST_F(CliTest, OutputNames) {
  struct NameCase {
    std::string input;
    std::vector<std::string> args;
    std::string output;
  };
  const NameCase compressions[] = {
      {"page.v2.pbm", {"page.v2.pbm"}, "page.drel"},
      {"scans/a.pbm", {"scans/a.pbm"}, "scans/a.drel"},
      {"dir.v2/page.pbm", {"dir.v2/page.pbm"}, "dir.v2/page.drel"},
      {"page.pbm", {"./page.pbm"}, "page.drel"},
      {"page", {"page"}, "page.drel"},
      {".hidden.pbm", {".hidden.pbm"}, ".hidden.drel"},
      {"x.drel.bak", {"x.drel.bak"}, "x.drel"},
      {"a.b.drel", {"a.b.drel"}, "a.drel"},
      {"in.pbm", {"in.pbm", "-t", "out.x"}, "out.x"},
      {"in.pbm", {"e", "in.pbm", "out.drel", "extra", "-t"}, "out.drel"},
      {"in.pbm", {"x", "in.pbm", "-i", "sub/../given"}, "given"},
  };
  for (const NameCase& c : compressions) {
    SCOPED_TRACE(c.args[0] + " -> " + c.output);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    put(c.input, pbm16x8());
    auto expected = snapshot();
    const RunResult r = run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Bytes written = get(c.output);
    ASSERT_GE(written.size(), 32u);
    expected[c.output] = written;
    EXPECT_EQ(snapshot(), expected);  // that file and nothing else
  }

  BmpOptions plain;
  const NameCase decompressions[] = {
      {"x.drel", {"x.drel"}, "x.pbm"},
      {"X.DREL", {"X.DREL"}, "X.pbm"},
      {"x.drel", {"./x.drel"}, "x.pbm"},
      {".x.drel", {".x.drel"}, ".x.pbm"},
      {"dir.v2/x.drel", {"dir.v2/x.drel"}, "dir.v2/x.pbm"},
      {"x.drel", {"x.drel", "-t"}, "-t"},
      {"x.bin", {"d", "x.bin"}, "x.pbm"},
      {"x.drel", {"D", "x.drel", "out.img", "extra"}, "out.img"},
      {"y.drel", {"y.drel"}, "y.bmp"},
  };
  for (const NameCase& c : decompressions) {
    SCOPED_TRACE(c.args[0] + " -> " + c.output);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const bool bmp = c.output.ends_with(".bmp");
    const Bytes image = bmp ? bmpWith(16, 8, Pattern::Noise, plain) : pbm16x8();
    compress("source", image, "packed");
    fs::remove(dir_ / "source");
    put(c.input, get("packed"));
    fs::remove(dir_ / "packed");
    auto expected = snapshot();
    const RunResult r = run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(get(c.output), image);
    expected[c.output] = image;
    EXPECT_EQ(snapshot(), expected);
  }
}

// An existing file that is no image is replaced by a named output, and by a derived one only
// when forced.
TEST_F(CliTest, SuccessReplacesAnExistingOutput) {
  put("page.pbm", pbm16x8());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"page.pbm", "page.drel"},
                                               {"page.pbm", "-f"},
                                               {"e", "page.pbm", "-F"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    put("page.drel", "an old file that is longer than the new one would be, surely it is");
    const RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const Bytes written = get("page.drel");
    ASSERT_GE(written.size(), 32u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "DREL");
    EXPECT_EQ(loadLe32(written.data() + 4), written.size() - 40);
    EXPECT_EQ(snapshot().size(), 2u);
  }
}

TEST_F(CliTest, FailedWriteKeepsTheOldOutputAndLeavesNoTemporary) {
  put("page.pbm", pbm16x8());
  compress("img.pbm", pbm16x8(), "img.drel");
  fs::create_directories(dir_ / "busy.drel");
  put("busy.drel/keep", "kept");
  const Bytes keep = get("busy.drel/keep");

  // A folder, or a missing one on the way, is refused before anything is read.
  struct WriteCase {
    std::vector<std::string> args;
    std::string_view firstLine;
    std::string_view reason;
  };
  const WriteCase cases[] = {
      {{"page.pbm", "no/such/folder/out.drel"},
       CannotWrite.substr(0, 26),
       "drel: no/such/folder/out.drel: No such file or directory\n"},
      {{"page.pbm", "busy.drel"}, CannotWrite.substr(0, 26), "drel: busy.drel: Is a directory\n"},
      {{"img.drel", "no/such/folder/out.pbm"},
       CannotWrite.substr(0, 26),
       "drel: no/such/folder/out.pbm: No such file or directory\n"},
      {{"img.drel", "busy.drel"}, CannotWrite.substr(0, 26), "drel: busy.drel: Is a directory\n"},
  };
  const auto before = snapshot();
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " -> " + c.args[1]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(firstLine(r.out), c.firstLine);
    EXPECT_TRUE(r.out.ends_with(CannotWrite)) << r.out;
    EXPECT_EQ(r.err, c.reason);
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(get("busy.drel/keep"), keep);
}

TEST_F(CliTest, ReadOnlyFolderKeepsItsOldOutput) {
  put("page.pbm", pbm16x8());
  put("locked/page.drel", "old");
  openToOthers();
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  const RunResult r = run({"page.pbm", "locked/page.drel"}, true);
  if (r.exitCode == CannotRunUnprivileged) GTEST_SKIP() << "nobody cannot run the binary here";
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(r.out.ends_with(CannotWrite)) << r.out;
  EXPECT_EQ(r.err, "drel: locked/page.drel: Permission denied\n");
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
  EXPECT_EQ(get("locked/page.drel"), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(snapshot().size(), 3u);
}

TEST_F(CliTest, RefusedRunKeepsAnExistingOutput) {
  put("page.drel", "old");
  put("page.pbm", "not an image at all, but long enough to pass");
  put("bad.drel", containerHeader("DREL", 0, 7, 8, 16, 8, 2, 0));
  put("bad.pbm", "old image");
  const auto before = snapshot();
  // Forced, so that the refusal is the input's, after it is read.
  EXPECT_EQ(run({"page.pbm", "-f"}).exitCode, 2);
  EXPECT_EQ(run({"bad.drel", "-f"}).exitCode, 1);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CliTest, UnreadableInputIsNotFound) {
  put("page.pbm", pbm16x8());
  openToOthers();
  fs::permissions(dir_ / "page.pbm", fs::perms::none);
  const RunResult r = run({"page.pbm"}, true);
  if (r.exitCode == CannotRunUnprivileged) GTEST_SKIP() << "nobody cannot run the binary here";
  EXPECT_EQ(r.out, NotFound);
  EXPECT_EQ(r.err, "drel: page.pbm: Permission denied\n");
  EXPECT_EQ(r.exitCode, 1);
  fs::permissions(dir_ / "page.pbm", fs::perms::owner_all);
}

// A mistyped glob (drel e a.pbm b.pbm c.pbm, drel *.drel) or an output named as the input
// destroys nothing: an existing file of the kind being read is never replaced, and nothing is
// read. Files of any other kind are replaced as ever.
TEST_F(CliTest, ExistingFilesOfTheKindBeingReadAreNeverReplaced) {
  const Bytes pbm = pbm16x8();
  const Bytes bmp = bmpWith(16, 8, Pattern::Noise);
  compress("a.pbm", pbm, "a.drel");
  compress("b.pbm", pbmWith(24, 4, Pattern::TextLike, 1), "b.drel");
  put("c.pbm", pbm);
  put("a.bmp", bmp);
  put("b.bmp", bmp);
  put("tiny", "BM");
  put("disguised.pbm", get("b.drel"));  // a compressed file under an image's name
  fs::create_symlink("b.pbm", dir_ / "link.drel");
  struct KeptCase {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::string image = "exists and holds an image; not replaced\n";
  const std::string compressed = "exists and holds a drel file; not replaced\n";
  const KeptCase cases[] = {
      {{"e", "a.pbm", "b.pbm", "c.pbm"}, "drel: b.pbm: " + image},
      {{"e", "a.pbm", "a.pbm"}, "drel: a.pbm: " + image},
      {{"a.pbm", "./a.pbm", "-t"}, "drel: ./a.pbm: " + image},
      {{"e", "a.bmp", "b.bmp"}, "drel: b.bmp: " + image},
      {{"e", "a.pbm", "tiny"}, "drel: tiny: " + image},
      {{"e", "a.pbm", "link.drel"}, "drel: link.drel: " + image},
      {{"a.drel", "b.drel"}, "drel: b.drel: " + compressed},
      {{"d", "a.drel", "a.drel"}, "drel: a.drel: " + compressed},
      // The derived name is known once the header is read, and is checked then: here the
      // name is the input's own.
      {{"d", "disguised.pbm"},
       "drel: disguised.pbm: exists; not replaced (name the output, or add -f)\n"},
  };
  const auto before = snapshot();
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.out, CannotWrite) << "refused before the report";
    EXPECT_EQ(r.err, c.reason);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(snapshot(), before);
  }

  // Other files are replaced: a text, an image when decompressing, a file starting with B only.
  struct ReplacedCase {
    std::vector<std::string> args;
    std::string output;
    Bytes result;
  };
  put("notes.txt", "Notes: P3 is not P4; just words");
  put("b", "B");
  const ReplacedCase replaced[] = {
      {{"e", "a.pbm", "notes.txt"}, "notes.txt", get("a.drel")},
      {{"e", "a.pbm", "b"}, "b", get("a.drel")},
      {{"d", "a.drel", "c.pbm"}, "c.pbm", pbm},
      {{"a.drel", "b.pbm"}, "b.pbm", pbm},
  };
  for (const ReplacedCase& c : replaced) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(get(c.output), c.result);
  }
}

// An output name that is a symbolic link: the file it finally names is replaced in its own
// folder, and the link stays a link.
TEST_F(CliTest, LinkedOutputsReplaceTheFileTheyName) {
  put("page.pbm", pbm16x8());
  put("store/page.drel", "old, not an image");
  fs::create_symlink("store/page.drel", dir_ / "page.drel");
  fs::create_symlink("store/fresh.drel", dir_ / "fresh.drel");  // dangling: made where it points
  for (const char* output : {"page.drel", "fresh.drel"}) {
    SCOPED_TRACE(output);
    const RunResult r = run({"page.pbm", output});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / output));
    const Bytes written = get(std::string("store/") + output);
    ASSERT_GE(written.size(), 32u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "DREL");
  }
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(dir_)) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"fresh.drel", "page.drel", "page.pbm", "store"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "store"), fs::directory_iterator()), 2);
}

// A new or replaced output gets its input's permission bits, so a private scan stays private;
// from standard input, those of a new file.
TEST_F(CliTest, OutputsTakeTheirInputsPermissions) {
  compress("packed.pbm", pbm16x8(), "packed.drel");
  struct ModeCase {
    std::vector<std::string> args;
    std::string input;
    fs::perms inputMode;
    std::string output;
    bool outputExists;
    mode_t umaskValue;
    fs::perms expected;
  };
  using P = fs::perms;
  const P rw = P::owner_read | P::owner_write;
  const ModeCase cases[] = {
      {{"e", "page.pbm"}, "page.pbm", rw, "page.drel", false, 022, rw},
      {{"e", "page.pbm", "-f"}, "page.pbm", rw, "page.drel", true, 022, rw},
      {{"e", "page.pbm", "out.x"},
       "page.pbm",
       rw | P::group_read,
       "out.x",
       false,
       077,
       rw | P::group_read},
      {{"e", "page.pbm"},
       "page.pbm",
       rw | P::group_read | P::others_read,
       "page.drel",
       false,
       077,
       rw | P::group_read | P::others_read},
      {{"d", "packed.drel", "back.pbm"}, "packed.drel", rw, "back.pbm", true, 000, rw},
      {{"packed.drel"},
       "packed.drel",
       rw | P::group_all,
       "packed.pbm",
       false,
       022,
       rw | P::group_all},
  };
  const Bytes image = pbm16x8();
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + (c.outputExists ? " replacing" : " new"));
    if (c.input == "page.pbm") put("page.pbm", image);
    fs::remove(dir_ / c.output);
    if (c.outputExists) {
      put(c.output, "old");
      fs::permissions(dir_ / c.output, P::all);
    }
    fs::permissions(dir_ / c.input, c.inputMode);
    const RunResult r = run(c.args, false, c.umaskValue);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(fs::status(dir_ / c.output).permissions(), c.expected);
    fs::permissions(dir_ / c.input, rw);
  }
}

// The user may not write a read-only output, so it is not replaced, though its folder would
// allow the rename; root may write any file.
TEST_F(CliTest, ReadOnlyOutputIsKeptForAnyoneButRoot) {
  put("page.pbm", pbm16x8());
  put("out.drel", "old");
  fs::permissions(dir_ / "page.pbm", fs::perms::all);
  fs::permissions(dir_ / "out.drel", fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(dir_, fs::perms::all);
  const auto before = snapshot();
  const RunResult refused = run({"page.pbm", "out.drel"}, true);
  if (refused.exitCode == CannotRunUnprivileged) GTEST_SKIP() << "nobody cannot run the binary";
  EXPECT_EQ(refused.out, CannotWrite);
  EXPECT_EQ(refused.err, "drel: out.drel: Permission denied\n");
  EXPECT_EQ(refused.exitCode, 4);
  EXPECT_EQ(snapshot(), before);

  if (geteuid() == 0) {
    const RunResult root = run({"page.pbm", "out.drel"});
    EXPECT_EQ(root.exitCode, 0) << root.out << root.err;
    const Bytes written = get("out.drel");
    EXPECT_EQ(std::string(written.begin(), written.end()).substr(0, 4), "DREL");
  }
}

// The test mode decodes and checks a compressed file and writes nothing.
TEST_F(CliTest, TestModeChecksWithoutWriting) {
  compress("page.pbm", pbm16x8(), "page.drel");
  fs::remove(dir_ / "page.pbm");
  const Bytes packed = get("page.drel");
  ASSERT_GE(packed.size(), 32u);
  const auto payloadSize = loadLe32(packed.data() + 4);
  // The same file as a writer without checksums makes it: flag bit 2 clear, no trailer.
  Bytes unchecked(packed.begin(), packed.begin() + 32 + payloadSize);
  unchecked[28] = static_cast<uint8_t>(unchecked[28] & ~4);
  put("unchecked.drel", unchecked);

  const auto before = snapshot();
  const RunResult plain = run({"t", "unchecked.drel"});
  EXPECT_EQ(plain.exitCode, 0) << plain.out << plain.err;
  EXPECT_EQ(firstLine(plain.out), "Decompressing: unchecked.drel\n");
  EXPECT_TRUE(std::regex_match(plain.out.substr(firstLine(plain.out).size()), TotalLines))
      << plain.out;
  EXPECT_EQ(plain.err,
            "drel: unchecked.drel: holds no checksum: it decodes, but cannot be checked\n");
  EXPECT_EQ(snapshot(), before);

  if ((packed[28] & 4) == 0) GTEST_SKIP() << "this build writes no checksum";
  const RunResult checked = run({"T", "page.drel", "-t"});
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  EXPECT_EQ(firstLine(checked.out), "Decompressing: page.drel\n");
  const std::string rest = checked.out.substr(firstLine(checked.out).size());
  ASSERT_TRUE(rest.ends_with("\n\n  OK\n")) << checked.out;
  EXPECT_TRUE(std::regex_match(rest.substr(0, rest.size() - 5), TotalLines)) << checked.out;
  EXPECT_EQ(checked.err, "");

  // One payload bit changed: the checksum no longer matches.
  Bytes damaged = packed;
  damaged[32 + payloadSize / 2] ^= 0x10;
  put("damaged.drel", damaged);
  const auto withDamaged = snapshot();
  const RunResult refused = run({"t", "damaged.drel"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(refused.out.ends_with(WrongInput)) << refused.out;
  EXPECT_EQ(refused.err, "drel: damaged.drel: damaged: checksum mismatch\n");
  EXPECT_EQ(snapshot(), withDamaged);
}

// t tests every file named after it, in order, each with its own report and reasons; the exit
// code is the first failure's, and more than one file end with a count.
TEST_F(CliTest, TestModeChecksEveryFileNamed) {
  compress("page.pbm", pbm16x8(), "good.drel");
  const Bytes packed = get("good.drel");
  ASSERT_GE(packed.size(), 40u);
  Bytes damaged = packed;
  damaged[32 + loadLe32(packed.data() + 4) / 2] ^= 0x10;
  put("damaged.drel", damaged);
  put("cut.drel", Bytes(packed.begin(), packed.end() - 9));
  put("text.drel", "plain words, long enough to be more than a header");
  const std::string good = "Decompressing: good.drel\n" + test::TotalLinesPattern + "  OK\n";
  struct ManyCase {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // a pattern
    std::string err;
  };
  // Each file's reason is the one it gets tested alone.
  const std::string cutReason = run({"t", "cut.drel"}).err;
  EXPECT_TRUE(cutReason.starts_with("drel: cut.drel: truncated")) << cutReason;
  const ManyCase cases[] = {
      {{"t", "good.drel", "damaged.drel", "cut.drel"},
       1,
       good + "Decompressing: damaged.drel\nWrong input file!\n\nWrong input file!\n\n"
              "drel: 3 files tested: 1 OK, 2 failed\n",
       "drel: damaged.drel: damaged: checksum mismatch\n" + cutReason},
      {{"T", "text.drel", "good.drel", "missing.drel"},
       2,
       "Not DREL input file!\n\n" + good + "Input file not found!\n\n" +
           "drel: 3 files tested: 1 OK, 2 failed\n",
       run({"t", "text.drel"}).err + "drel: missing.drel: No such file or directory\n"},
      {{"t", "good.drel", "good.drel"},
       0,
       good + good + "drel: 2 files tested: 2 OK, 0 failed\n",
       ""},
  };
  const auto before = snapshot();
  for (const ManyCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(), before);
  }
}

// An argument that looks like a switch but is none is still ignored, and now told.
TEST_F(CliTest, UnknownSwitchesAreRemarkedAndIgnored) {
  put("in.pbm", pbm16x8());
  compress("in.pbm", pbm16x8(), "plain.drel");
  const Bytes plain = get("plain.drel");
  auto remark = [](const std::string& arg) {
    return "drel: " + arg + ": not a switch of drel; ignored (drel --help lists them)\n";
  };
  struct RemarkCase {
    std::vector<std::string> args;
    std::string output;  // compared with what the same run without those switches gives
    std::string err;
  };
  const RemarkCase cases[] = {
      {{"e", "in.pbm", "out.drel", "-9"}, "out.drel", remark("-9")},
      {{"in.pbm", "-v", "out.drel", "--mixing"}, "out.drel", remark("-v") + remark("--mixing")},
      {{"in.pbm", "out.drel", "-it", "-I", "-"}, "", remark("-it")},
      {{"d", "plain.drel", "back.pbm", "-x", "-f"}, "back.pbm", remark("-x")},
      {{"t", "plain.drel", "-q"}, "", remark("-q")},
      // Switches that exist are no remark, whether they have an effect or not.
      {{"in.pbm", "out.drel", "-f", "-F"}, "out.drel", ""},
      {{"t", "plain.drel", "-m", "-i"}, "", ""},
  };
  for (const RemarkCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.err, c.err);
    if (c.output == "out.drel") {
      EXPECT_EQ(get("out.drel"), plain);
    } else if (c.output == "back.pbm") {
      EXPECT_EQ(get("back.pbm"), pbm16x8());
    }
    if (!c.output.empty()) fs::remove(dir_ / c.output);
  }
}

// Run as root, a new output belongs to its input's owner and group, as its mode follows the
// input's: a user's private scan stays readable to that user.
TEST_F(CliTest, RootGivesTheOutputItsInputsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  compress("page.pbm", pbm16x8(), "page.drel");
  for (const char* input : {"page.pbm", "page.drel"}) {
    SCOPED_TRACE(input);
    ASSERT_EQ(chown(path(input).c_str(), test::NobodyId, test::NobodyId), 0);
    fs::permissions(dir_ / input, fs::perms::owner_read | fs::perms::owner_write);
    const RunResult r = run({input, "out"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    struct stat info {};
    ASSERT_EQ(stat(path("out").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, test::NobodyId);
    EXPECT_EQ(info.st_gid, test::NobodyId);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    fs::remove(dir_ / "out");
  }
}

// A file name with control characters reaches neither the report nor the reason line raw.
TEST_F(CliTest, ControlCharactersInNamesAreShownEscaped) {
  const std::string name = "evil\x1b]0;title\x07\x1b[2J.pbm";
  const std::string shown = "evil\\x1b]0;title\\x07\\x1b[2J.pbm";
  put(name, pbm16x8());
  const RunResult packed = run({name});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_EQ(firstLine(packed.out), "Compressing: " + shown + "  (PBM:16x8x1)\n");
  EXPECT_EQ(packed.out.find('\x1b'), std::string::npos);

  const RunResult missing = run({"e", "gone\n\x1b[31m.pbm"});
  EXPECT_EQ(missing.err, "drel: gone\\n\\x1b[31m.pbm: No such file or directory\n");
  const RunResult kept = run({"e", name, name});
  EXPECT_EQ(kept.err, "drel: " + shown + ": exists and holds an image; not replaced\n");
}

// Images made and read by netpbm, which shares no code with drel: compressed and restored, they
// hold the same pixels as netpbm reads them, and the same bytes (netpbm writes 0 past the width).
TEST_F(CliTest, NetpbmImagesComeBackAsNetpbmReadsThem) {
  if (std::system("command -v pbmmake pgmnoise pamditherbw pamtopnm pamcut pbmtext ppmtobmp "
                  "bmptopnm pnmtoplainpnm >/dev/null") != 0) {
    GTEST_SKIP() << "netpbm is not installed (apt-get install netpbm)";
  }
  struct NetpbmCase {
    std::string make;  // a shell command writing the image to standard output
    std::string name;
    bool multipleOf8;
  };
  const NetpbmCase cases[] = {
      {"pbmmake -gray 64 40", "gray.pbm", true},
      {"pgmnoise -randomseed=3 37 23 | pamditherbw -threshold | pamtopnm", "noise.pbm", false},
      {"pbmtext 'drel keeps every pixel' | pamcut -left 1 -width 101", "text.pbm", false},
      {"pbmmake -black 5 9", "black.pbm", false},
      {"pbmmake -white 1 1", "dot.pbm", false},
      {"pbmtext 'BMP too' | ppmtobmp 2>/dev/null", "text.bmp", false},
      {"pbmmake -gray 96 17 | ppmtobmp 2>/dev/null", "gray.bmp", true},
  };
  const std::string chdir = "cd '" + dir_.string() + "' && ";
  for (const NetpbmCase& c : cases) {
    SCOPED_TRACE(c.make);
    ASSERT_EQ(std::system((chdir + c.make + " > " + c.name).c_str()), 0);
    for (const std::vector<std::string>& switches :
         {std::vector<std::string>{}, std::vector<std::string>{"-t", "-i"},
          std::vector<std::string>{"-m"}, std::vector<std::string>{"-m", "-i"}}) {
      std::vector<std::string> args = {"e", c.name, "x.drel"};
      args.insert(args.end(), switches.begin(), switches.end());
      ASSERT_EQ(run(args).exitCode, 0);
      fs::remove(dir_ / "back");
      ASSERT_EQ(run({"x.drel", "back"}).exitCode, 0);
      const std::string reader = c.name.ends_with(".bmp") ? "bmptopnm 2>/dev/null " : "cat ";
      const std::string compare = chdir + "test \"$(" + reader + c.name +
                                  " | pnmtoplainpnm)\" = \"$(" + reader + "back | pnmtoplainpnm)\"";
      EXPECT_EQ(std::system(compare.c_str()), 0) << "the pixels differ";
      EXPECT_EQ(get("back"), get(c.name)) << (c.multipleOf8 ? "" : "width not a multiple of 8");
    }
  }
}

// A remark of the library on success is told the same way as a reason: a file of a writer
// without checksums, with stray bytes after its payload, decodes from the payload alone.
TEST_F(CliTest, RemarksOfASuccessfulRunGoToStandardError) {
  compress("page.pbm", pbm16x8(), "page.drel");
  const Bytes packed = get("page.drel");
  ASSERT_GE(packed.size(), 40u);
  Bytes old(packed.begin(), packed.begin() + 32 + loadLe32(packed.data() + 4));
  old[28] = static_cast<uint8_t>(old[28] & ~4);
  old.insert(old.end(), {'x', 'y', 'z'});
  put("old.drel", old);
  const RunResult r = run({"old.drel", "back.pbm"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(firstLine(r.out), "Decompressing: old.drel\n");
  EXPECT_EQ(r.err, "drel: old.drel: 3 bytes after the payload ignored\n");
  EXPECT_EQ(get("back.pbm"), pbm16x8());
}

}  // namespace
}  // namespace drel
