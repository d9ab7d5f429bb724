// Command line: the direction, the input and output names and the switch flags of one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drel {

// Test decodes and checks a compressed file, writing nothing.
enum class Direction { Compress, Decompress, Test };

struct CommandLine {
  Direction direction = Direction::Compress;
  std::optional<std::string> input;          // absent after a lone mode letter
  std::optional<std::string> output;         // as given; absent means derive it (never for Test)
  uint8_t flags = 0;                         // Switch* bits: -i, -t, -m compressing, -f either way
  unsigned jobs = 0;                         // -jN: threads for a document; 0 for every CPU
  std::vector<std::string> moreInputs;       // Test: the files after the first, in order
  std::vector<std::string> unknownSwitches;  // arguments taken for switches that do not exist
};

// Bits of CommandLine::flags: one per switch with an effect.
inline constexpr uint8_t SwitchInverted = 1;  // -i
inline constexpr uint8_t SwitchText = 2;      // -t: the text codec
inline constexpr uint8_t SwitchMixing = 4;    // -m: the mixing codec; holds over -t
inline constexpr uint8_t SwitchForce = 8;     // -f: an output may replace any file it may write

// `args` are the program's arguments without its own name; there is at least one.
// A first argument of exactly one character is a mode letter ("e", "d" and "t" in any case
// choose the direction, any other letter compresses) and moves the input to the second
// argument; without a mode letter, an input whose extension is ".drel" decompresses.
// Compressing, the arguments after the input are switches (a leading '-'; -i, -t, -m, -f in
// either case) and the output name, which may be "-"; a second non-switch ends the scan.
// Decompressing, -f and -jN are switches and the first other argument after the input is the output
// name, whatever it looks like; switches may follow it. Testing, every argument after the mode
// letter is a file to test ("-" standard input), but for switches after the first. An argument
// taken for a switch that does not exist is listed in unknownSwitches; it has no effect.
CommandLine parseCommandLine(const std::vector<std::string_view>& args);

// The bit that `arg` sets as a switch (SwitchInverted, SwitchText, SwitchMixing, SwitchForce),
// or 0: only "-i", "-t", "-m" and "-f" in either case are switches; "-it" or "-x" are not.
uint8_t switchFlag(std::string_view arg);

// The thread count of a "-jN" switch (N from 1 to MaxJobs, in decimal), else 0. It is a switch
// in every direction, where -f is.
inline constexpr unsigned MaxJobs = 1024;
unsigned jobsSwitch(std::string_view arg);

// The name after the last '/'.
std::string_view baseName(std::string_view path);

// Whether the base name's extension, from its first '.' after any leading dots to its end,
// is ".drel" in any ASCII case. "x.drel.bak" and "a.b.drel" have other extensions.
bool hasDrelExtension(std::string_view path);

// The input's folder part and base name up to its extension, then `extension`:
// "dir.v2/page.v2.pbm" with ".drel" gives "dir.v2/page.drel".
std::string deriveOutputName(std::string_view input, std::string_view extension);

}  // namespace drel
