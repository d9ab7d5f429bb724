// Command line: direction, input and output positions, switches and derived output names.
#include "app/args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace drel {
namespace {

constexpr Direction C = Direction::Compress;
constexpr Direction D = Direction::Decompress;
constexpr Direction X = Direction::Test;
constexpr uint8_t I = SwitchInverted;
constexpr uint8_t T = SwitchText;
constexpr uint8_t M = SwitchMixing;
constexpr uint8_t F = SwitchForce;

struct ScanCase {
  std::vector<std::string_view> args;
  Direction direction;
  std::optional<std::string> input;
  std::optional<std::string> output;
  uint8_t flags;
};

std::string describe(const std::vector<std::string_view>& args) {
  std::string text;
  for (std::string_view a : args) {
    text += '[';
    text += a;
    text += "] ";
  }
  return text;
}

TEST(ParseCommandLine, DirectionInputOutputAndFlags) {
  const ScanCase cases[] = {
      // Mode letters, either case; any other single character compresses.
      {{"t", "in.bmp"}, X, "in.bmp", std::nullopt, 0},
      {{"e", "in.bmp"}, C, "in.bmp", std::nullopt, 0},
      {{"E", "x.drel"}, C, "x.drel", std::nullopt, 0},
      {{"d", "x.drel"}, D, "x.drel", std::nullopt, 0},
      {{"D", "page.pbm"}, D, "page.pbm", std::nullopt, 0},
      {{"x", "in.pbm"}, C, "in.pbm", std::nullopt, 0},
      {{"e"}, C, std::nullopt, std::nullopt, 0},
      {{"d"}, D, std::nullopt, std::nullopt, 0},
      {{"x"}, C, std::nullopt, std::nullopt, 0},
      // An empty first argument is not one character long: it is the input.
      {{"", "b"}, C, "", "b", 0},
      // Extension of the base name, from its first dot after leading dots.
      {{"x.drel"}, D, "x.drel", std::nullopt, 0},
      {{"X.DREL"}, D, "X.DREL", std::nullopt, 0},
      {{"x.DrEl"}, D, "x.DrEl", std::nullopt, 0},
      {{"x.drel.bak"}, C, "x.drel.bak", std::nullopt, 0},
      {{"a.b.drel"}, C, "a.b.drel", std::nullopt, 0},
      {{"x.drelx"}, C, "x.drelx", std::nullopt, 0},
      {{"drel"}, C, "drel", std::nullopt, 0},
      {{".drel"}, C, ".drel", std::nullopt, 0},
      {{"..drel"}, C, "..drel", std::nullopt, 0},
      {{".x.drel"}, D, ".x.drel", std::nullopt, 0},
      {{"./x.drel"}, D, "./x.drel", std::nullopt, 0},
      {{"../x.drel"}, D, "../x.drel", std::nullopt, 0},
      {{"dir.drel/page.pbm"}, C, "dir.drel/page.pbm", std::nullopt, 0},
      {{"dir.v2/x.drel"}, D, "dir.v2/x.drel", std::nullopt, 0},
      {{"dir/"}, C, "dir/", std::nullopt, 0},
      // Switches, each its own bit, in any order, before or after the output name.
      {{"in.pbm", "-i"}, C, "in.pbm", std::nullopt, I},
      {{"in.pbm", "-I"}, C, "in.pbm", std::nullopt, I},
      {{"in.pbm", "-t"}, C, "in.pbm", std::nullopt, T},
      {{"in.pbm", "-T"}, C, "in.pbm", std::nullopt, T},
      {{"in.pbm", "-t", "-i"}, C, "in.pbm", std::nullopt, I | T},
      {{"in.pbm", "-I", "-T"}, C, "in.pbm", std::nullopt, I | T},
      {{"in.pbm", "-i", "-i"}, C, "in.pbm", std::nullopt, I},
      {{"in.pbm", "out.drel", "-i"}, C, "in.pbm", "out.drel", I},
      {{"e", "in.bmp", "-t", "out.drel"}, C, "in.bmp", "out.drel", T},
      {{"in.pbm", "-m"}, C, "in.pbm", std::nullopt, M},
      {{"in.pbm", "-M"}, C, "in.pbm", std::nullopt, M},
      {{"in.pbm", "-f"}, C, "in.pbm", std::nullopt, F},
      {{"in.pbm", "out.drel", "-F", "-i"}, C, "in.pbm", "out.drel", F | I},
      // -f in either direction, before or after the output name; nothing else decompressing.
      {{"x.drel", "-f"}, D, "x.drel", std::nullopt, F},
      {{"d", "x.drel", "-F", "out.pbm"}, D, "x.drel", "out.pbm", F},
      {{"x.drel", "out.pbm", "-f", "-i"}, D, "x.drel", "out.pbm", F},
      {{"t", "x.drel", "-f"}, X, "x.drel", std::nullopt, 0},
      // Both codec switches are kept; the mixing codec's holds when the file is made.
      {{"in.pbm", "-t", "-m"}, C, "in.pbm", std::nullopt, T | M},
      {{"in.pbm", "-M", "out.drel", "-i", "-T"}, C, "in.pbm", "out.drel", I | T | M},
      // Other arguments with a leading minus do nothing.
      {{"in.pbm", "-it"}, C, "in.pbm", std::nullopt, 0},
      {{"in.pbm", "-ti"}, C, "in.pbm", std::nullopt, 0},
      {{"in.pbm", "-mt"}, C, "in.pbm", std::nullopt, 0},
      {{"in.pbm", "--mixing"}, C, "in.pbm", std::nullopt, 0},
      {{"in.pbm", "-x"}, C, "in.pbm", std::nullopt, 0},
      {{"in.pbm", "--t"}, C, "in.pbm", std::nullopt, 0},
      // A lone minus is the output name, standard output, wherever it stands.
      {{"in.pbm", "-"}, C, "in.pbm", "-", 0},
      {{"e", "in.pbm", "-t", "-"}, C, "in.pbm", "-", T},
      {{"in.pbm", "-", "-i"}, C, "in.pbm", "-", I},
      {{"in.pbm", "out.drel", "-", "-t"}, C, "in.pbm", "out.drel", 0},
      // A second non-switch ends the scan.
      {{"e", "in.bmp", "out.drel", "extra", "-t"}, C, "in.bmp", "out.drel", 0},
      {{"in.bmp", "-i", "out.drel", "extra", "-t"}, C, "in.bmp", "out.drel", I},
      // The input is never a switch.
      {{"e", "-t", "in.bmp"}, C, "-t", "in.bmp", 0},
      {{"-i"}, C, "-i", std::nullopt, 0},
      // Decompression: the next argument is the output whatever it looks like; no flags.
      {{"x.drel", "-t"}, D, "x.drel", "-t", 0},
      {{"x.drel", "-i", "-t"}, D, "x.drel", "-i", 0},
      {{"x.drel", "-m"}, D, "x.drel", "-m", 0},
      {{"d", "x.drel", "out.pbm", "-i"}, D, "x.drel", "out.pbm", 0},
      {{"d", "x.drel", ""}, D, "x.drel", "", 0},
      // Testing: the letter t in either case; nothing after the input counts.
      {{"t", "x.drel"}, X, "x.drel", std::nullopt, 0},
      {{"T", "x.bin", "-t"}, X, "x.bin", std::nullopt, 0},
      {{"t"}, X, std::nullopt, std::nullopt, 0},
      {{"t", "-"}, X, "-", std::nullopt, 0},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(describe(c.args));
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.direction, c.direction);
    EXPECT_EQ(line.input, c.input);
    EXPECT_EQ(line.output, c.output);
    EXPECT_EQ(line.flags, c.flags);
  }
}

// Testing takes every other argument as a file, in order; an argument taken for a switch that
// does not exist is listed, in any direction, for the remark it gets.
TEST(ParseCommandLine, FilesToTestAndUnknownSwitches) {
  struct ListCase {
    std::vector<std::string_view> args;
    std::vector<std::string> moreInputs;
    std::vector<std::string> unknownSwitches;
  };
  const ListCase cases[] = {
      {{"t", "a.drel", "b.drel", "-", "c"}, {"b.drel", "-", "c"}, {}},
      {{"t", "a.drel", "-x", "b.drel", "-i"}, {"b.drel"}, {"-x"}},
      {{"t", "-x", "b.drel"}, {"b.drel"}, {}},  // the first is always a file
      {{"in.pbm", "-9", "out.drel", "--mixing", "-it"}, {}, {"-9", "--mixing", "-it"}},
      {{"in.pbm", "-", "-v"}, {}, {"-v"}},
      {{"in.pbm", "out.drel", "extra", "-v"}, {}, {}},  // past the end of the scan
      {{"x.drel", "-x"}, {}, {}},                       // the output name, whatever it looks like
      {{"x.drel", "out.pbm", "-x", "-t"}, {}, {"-x"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(describe(c.args));
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.moreInputs, c.moreInputs);
    EXPECT_EQ(line.unknownSwitches, c.unknownSwitches);
  }
}

TEST(DeriveOutputName, KeepsFolderAndCutsBaseNameAtItsExtension) {
  struct NameCase {
    std::string_view input;
    std::string_view extension;
    std::string_view expected;
  };
  const NameCase cases[] = {
      {"page.pbm", ".drel", "page.drel"},
      {"page.v2.pbm", ".drel", "page.drel"},
      {"page", ".drel", "page.drel"},
      {"PAGE.BMP", ".drel", "PAGE.drel"},
      {"scans/a.pbm", ".drel", "scans/a.drel"},
      {"dir.v2/page.pbm", ".drel", "dir.v2/page.drel"},
      {"dir.v2/page", ".drel", "dir.v2/page.drel"},
      {"./page.pbm", ".drel", "./page.drel"},
      {"../x.pbm", ".drel", "../x.drel"},
      {"/a.b/c.d/e.f.g", ".drel", "/a.b/c.d/e.drel"},
      {".hidden.pbm", ".drel", ".hidden.drel"},
      {"..x.pbm", ".drel", "..x.drel"},
      {".pbm", ".drel", ".pbm.drel"},
      {"x.drel.bak", ".drel", "x.drel"},
      {"x.drel", ".pbm", "x.pbm"},
      {"X.DREL", ".bmp", "X.bmp"},
      {".x.drel", ".pbm", ".x.pbm"},
      {"dir.v2/x.drel", ".bmp", "dir.v2/x.bmp"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " + " + std::string(c.extension));
    EXPECT_EQ(deriveOutputName(c.input, c.extension), c.expected);
  }
}

TEST(DeriveOutputName, HasNoLengthLimit) {
  const std::string folder(300, 'f');
  const std::string name(300, 'n');
  EXPECT_EQ(deriveOutputName(folder + "/" + name + ".pbm", ".drel"), folder + "/" + name + ".drel");
}

}  // namespace
}  // namespace drel
