// Console report: the lines that tell what a run did, built as text with or without colours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drel/drel.h"

namespace drel {

// Text attributes of the report, by their console numbers.
enum class Attribute : uint8_t {
  Normal = 7,
  Name = 15,   // bright white: the file name
  Bmp = 9,     // bright blue: "BMP:"
  Pbm = 14,    // yellow: "PBM:"
  Value = 10,  // bright green: time and speed
  Ratio = 12,  // bright red: the bpp figure
};

// Collects the run's console text. With colour, each attribute change becomes an ANSI SGR
// sequence; without, attributes leave no trace and the text is plain. The driver writes the
// collected text to the report's stream (standard error while the data go to standard output)
// whenever a line should be seen.
class Console {
 public:
  explicit Console(bool colour) : colour_(colour) {}

  void setAttribute(Attribute attribute);
  void print(std::string_view text) { text_ += text; }
  // printf-style, for the report's number formats.
  void printFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Returns the text collected so far and starts afresh.
  std::string takeText();

 private:
  bool colour_;
  std::string text_;
};

// Colours only on a terminal, and not when NO_COLOR is set non-empty or TERM is "dumb".
// The two texts are the variables' values, null when unset.
bool wantColour(bool isTerminal, const char* noColor, const char* term);

// `text` with its control characters escaped (\t, \n, \r, else \xhh), C1 controls included,
// so that a file name cannot reach a terminal as a command sequence. Other bytes stay as they
// are.
std::string escapeControls(std::string_view text);

// The codec's time in seconds, highlighted.
void printTime(Console& console, double seconds);
// Bytes per second as kB/s or MB/s, highlighted; 0 bytes are 0 kB/s in any time.
void printSpeed(Console& console, uint64_t bytes, double seconds);

// "Compressing: <name>  (PBM:<w>x<h>x1)" before coding, the name escaped; a top-down BMP's
// stored height (2^32 - rows) is shown as its rows. The mixing codec is named inside the
// parentheses, "(PBM:<w>x<h>x1, mixing)"; the other codecs' line is the first release's.
void printCompressionStart(Console& console, std::string_view name, Format format, uint32_t width,
                           uint32_t height, bool mixing = false, uint32_t pages = 1);
// Time, speed over the input file's size and the ratio payload / input, after coding.
void printCompressionResult(Console& console, double seconds, uint64_t inputSize,
                            uint64_t payloadSize);
// "Decompressing: <name>" before decoding, the name escaped.
void printDecompressionStart(Console& console, std::string_view name);
// Time and speed over the restored file's size, after decoding.
void printDecompressionResult(Console& console, double seconds, uint64_t outputSize);
// "  OK" after the decompression report of a file that decoded and checked.
void printTestResult(Console& console);

}  // namespace drel
