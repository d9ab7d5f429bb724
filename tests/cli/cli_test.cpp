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

// The user and group a root test run drops to where permissions must bind, and the exit code
// of a child that could not start the program as that user.
constexpr uid_t NobodyId = 65534;
constexpr int CannotRunUnprivileged = 124;

struct RunResult {
  int exitCode = -1;
  std::string out;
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

  // Runs the program in the test's folder without a shell; captures standard output. With
  // `unprivileged` a root test run drops to the user nobody, so that file permissions bind.
  RunResult run(const std::vector<std::string>& args, bool unprivileged = false) const {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      if (chdir(dir_.c_str()) != 0 || dup2(pipeFds[1], STDOUT_FILENO) < 0) _exit(126);
      close(pipeFds[1]);
      std::vector<char*> argv;
      const std::string program = binary_.string();
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      if (unprivileged && geteuid() == 0) {
        // Opened before the drop, so that nobody needs no search right on the build folder.
        const int programFd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
        if (programFd < 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0) _exit(125);
        fexecve(programFd, argv.data(), environ);
        _exit(CannotRunUnprivileged);
      }
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    RunResult result;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.out.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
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

  struct RefusalCase {
    std::vector<std::string> args;
    std::string_view message;
    int exitCode;
  };
  const RefusalCase cases[] = {
      {{"missing.pbm"}, NotFound, 1},
      {{"e", "missing.pbm"}, NotFound, 1},
      {{"missing.drel"}, NotFound, 1},
      {{"d", "missing.drel", "out.pbm"}, NotFound, 1},
      {{"folder"}, NotFound, 1},
      {{"folder.drel"}, NotFound, 1},
      {{""}, NotFound, 1},
      // A mode letter alone: the input would be the second argument.
      {{"e"}, NotFound, 1},
      {{"d"}, NotFound, 1},
      {{"x"}, NotFound, 1},
      {{"e", "-t", "text.txt"}, NotFound, 1},
      {{"short.drel"}, WrongInput, 1},
      {{"d", "short.bin"}, WrongInput, 1},
      {{"empty.drel"}, WrongInput, 1},
      {{"zeros.drel"}, NotDrel, 2},
      {{"lower.drel"}, NotDrel, 2},
      {{"d", "text.txt"}, NotDrel, 2},
      {{"header-past-plane.drel"}, WrongInput, 1},
      {{"format0.drel"}, WrongInput, 1},
      {{"format3.drel", "out.img"}, WrongInput, 1},
      {{"bomb.drel"}, WrongInput, 1},
      {{"text-bomb.drel"}, WrongInput, 1},
      {{"text.txt"}, Unsupported, 2},
      {{"x.drel.bak"}, Unsupported, 2},
      {{"e", "sound.drel"}, Unsupported, 2},
      {{"E", "sound.drel", "out.drel", "-t"}, Unsupported, 2},
      {{"p4letter.pbm"}, Unsupported, 2},
      {{"short.bin"}, Unsupported, 2},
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
  };
  const FlagCase cases[] = {
      {{}, 0}, {{"-i"}, 1}, {{"-t"}, 2}, {{"-T", "-I"}, 3}, {{"-i", "-t"}, 3}, {{"-x", "-it"}, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int{c.flags});
    compress("page.pbm", pbm16x8(), "page.drel", c.switches);
    const Bytes file = get("page.drel");
    ASSERT_GE(file.size(), 32u);
    // The payload lies between the header and the 8-byte checksum trailer.
    const auto payloadSize = static_cast<uint32_t>(file.size() - 40);
    const auto expected = test::examplePbmHeader(payloadSize, c.flags | Checked);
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
  };
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// Switches count anywhere after the input until a second non-switch argument ends the scan; the
// flags byte shows which took effect, and every such file decompresses to the input.
TEST_F(CliTest, SwitchPositions) {
  struct SwitchCase {
    std::vector<std::string> args;
    uint8_t flags;
  };
  const SwitchCase cases[] = {
      {{"e", "in.pbm", "-t", "out.drel"}, 2},
      {{"in.pbm", "out.drel", "-t"}, 2},
      {{"in.pbm", "-t", "out.drel", "-i"}, 3},
      {{"in.pbm", "-I", "-T", "out.drel"}, 3},
      {{"in.pbm", "out.drel", "-i", "extra", "-t"}, 1},  // the scan stops at "extra"
      {{"e", "in.pbm", "out.drel", "extra", "-t"}, 0},
      {{"in.pbm", "out.drel", "-it", "-ti", "-", "-x"}, 0},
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
    const std::string format = c.format == 1 ? "BMP:" : "PBM:";
    // A BMP's height is biHeight taken as unsigned: a top-down file shows 2^32 - |h|.
    const uint32_t shownHeight = c.format == 1 ? loadLe32(c.image.data() + 22) : c.height;
    EXPECT_EQ(firstLine(packed.out), "Compressing: " + std::string(c.name) + "  (" + format +
                                         std::to_string(c.width) + "x" +
                                         std::to_string(shownHeight) + "x1)\n");
    EXPECT_TRUE(std::regex_match(packed.out.substr(firstLine(packed.out).size()), CoderLines))
        << packed.out;
    const Bytes compressed = get("img.drel");
    ASSERT_GE(compressed.size(), 32u);
    EXPECT_EQ(compressed[24], c.format);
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

TEST_F(CliTest, TopDownBmpReportsItsStoredHeight) {
  BmpOptions topDown;
  topDown.topDown = true;
  put("top.bmp", bmpWith(12, 6, Pattern::Noise, topDown));
  const RunResult r = run({"top.bmp"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // biHeight -6 is taken bit for bit as an unsigned number.
  EXPECT_EQ(firstLine(r.out), "Compressing: top.bmp  (BMP:12x4294967290x1)\n");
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

TEST_F(CliTest, SuccessReplacesAnExistingOutput) {
  put("page.drel", "an old file that is longer than the new one would be, surely it is");
  put("page.pbm", pbm16x8());
  const RunResult r = run({"page.pbm"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const Bytes written = get("page.drel");
  ASSERT_GE(written.size(), 32u);
  EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "DREL");
  EXPECT_EQ(loadLe32(written.data() + 4), written.size() - 40);
  EXPECT_EQ(snapshot().size(), 2u);
}

TEST_F(CliTest, FailedWriteKeepsTheOldOutputAndLeavesNoTemporary) {
  put("page.pbm", pbm16x8());
  compress("img.pbm", pbm16x8(), "img.drel");
  fs::create_directories(dir_ / "busy.drel");
  put("busy.drel/keep", "kept");
  const Bytes keep = get("busy.drel/keep");

  struct WriteCase {
    std::vector<std::string> args;
    std::string_view firstLine;
  };
  const WriteCase cases[] = {
      {{"page.pbm", "no/such/folder/out.drel"}, "Compressing: page.pbm  (PBM:16x8x1)\n"},
      {{"page.pbm", "busy.drel"}, "Compressing: page.pbm  (PBM:16x8x1)\n"},
      {{"img.drel", "no/such/folder/out.pbm"}, "Decompressing: img.drel\n"},
      {{"img.drel", "busy.drel"}, "Decompressing: img.drel\n"},
  };
  const auto before = snapshot();
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " -> " + c.args[1]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(firstLine(r.out), c.firstLine);
    EXPECT_TRUE(r.out.ends_with(CannotWrite)) << r.out;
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
  EXPECT_EQ(run({"page.pbm"}).exitCode, 2);
  EXPECT_EQ(run({"bad.drel"}).exitCode, 1);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CliTest, UnreadableInputIsNotFound) {
  put("page.pbm", pbm16x8());
  openToOthers();
  fs::permissions(dir_ / "page.pbm", fs::perms::none);
  const RunResult r = run({"page.pbm"}, true);
  if (r.exitCode == CannotRunUnprivileged) GTEST_SKIP() << "nobody cannot run the binary here";
  EXPECT_EQ(r.out, NotFound);
  EXPECT_EQ(r.exitCode, 1);
  fs::permissions(dir_ / "page.pbm", fs::perms::owner_all);
}

}  // namespace
}  // namespace drel
