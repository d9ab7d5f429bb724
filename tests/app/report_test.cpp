// Console report: formats and thresholds of time and speed, the report lines, and colours.
#include "app/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace drel {
namespace {

// Checks the text of the console report exactly, spaces and colour codes included. Each test gives
// a Console its colour choice, passes it to the print functions, and compares what takeText hands
// back, so no terminal is involved. Tables of cases place values on both sides of each format
// switch. Name escaping and the decision to use colour are tested directly, as functions of their
// arguments.
constexpr const char* Green = "\x1b[92m";
constexpr const char* Reset = "\x1b[0m";

// A new Console for each call, so neither text nor an active colour carries over from one case to
// the next.
std::string timeText(double seconds, bool colour) {
  Console console(colour);
  printTime(console, seconds);
  return console.takeText();
}

std::string speedText(uint32_t bytes, double seconds, bool colour) {
  Console console(colour);
  printSpeed(console, bytes, seconds);
  return console.takeText();
}

TEST(PrintTime, FormatByThreshold) {
  struct TimeCase {
    double seconds;
    std::string plain;
  };
  // The format is chosen from the unrounded value: two decimals below 100, one below 1000, none
  // from there on. So 99.999 still gets two decimals and prints as 100.00, while 100 prints as
  // 100.0. The number is padded to five characters, and longer ones such as 123456 widen the field
  // instead of being cut.
  const TimeCase cases[] = {
      {0, " 0.00 s"},      {1.234, " 1.23 s"},    {99.994, "99.99 s"},  {99.999, "100.00 s"},
      {100, "100.0 s"},    {999.94, "999.9 s"},   {999.96, "1000.0 s"}, {1000, " 1000 s"},
      {9999.4, " 9999 s"}, {9999.999, "10000 s"}, {10000, "10000 s"},   {123456, "123456 s"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(timeText(c.seconds, false), c.plain);
    // Highlighted, and back to normal even when nothing was printed.
    EXPECT_EQ(timeText(c.seconds, true), Green + c.plain + Reset);
  }
}

TEST(PrintSpeed, FormatByThreshold) {
  // The kB and MB of the report are multiples of 1024, so the cases are built from these.
  constexpr uint32_t KiB = 1024;
  constexpr uint32_t MiB = 1024 * 1024;
  struct SpeedCase {
    uint32_t bytes;
    double seconds;
    std::string plain;
  };
  // The unit depends on the speed, not on the size: 10000 KiB in one second is 10000 / 1024 =
  // 9.77, shown as 9.8 MB/s, but in two seconds it is 5000 kB/s. The largest case, 4000 MiB, is
  // 4194304000 bytes and still fits uint32_t; 4096 MiB would wrap to 0.
  const SpeedCase cases[] = {
      {2 * KiB, 2.0, "   1 kB/s"},
      {2005 * KiB, 1.0, "2005 kB/s"},
      {2005 * KiB, 0.5, "4010 kB/s"},
      {9999 * KiB + 400, 1.0, "9999 kB/s"},  // just below 10000 kB/s
      {10000 * KiB, 1.0, " 9.8 MB/s"},       // 10000 kB/s switches to MB/s
      {10000 * KiB, 2.0, "5000 kB/s"},
      {99 * MiB, 1.0, "99.0 MB/s"},
      {100 * MiB - 1, 1.0, "100.0 MB/s"},  // still below 100 MB/s, rounded up by printf
      {100 * MiB, 1.0, " 100 MB/s"},
      {4000 * MiB, 1.0, "4000 MB/s"},
      {1000, 0.0, " inf MB/s"},  // a codec faster than the clock
      {0, 0.0, "   0 kB/s"},     // nothing in no time is no speed, not nan
      {0, 1.0, "   0 kB/s"},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes in " << c.seconds << " s");
    EXPECT_EQ(speedText(c.bytes, c.seconds, false), c.plain);
    EXPECT_EQ(speedText(c.bytes, c.seconds, true), Green + c.plain + Reset);
  }
}

TEST(Report, CompressionLines) {
  struct LineCase {
    bool colour;
    Format format;
    std::string first;
    // Defaulted so that the rows for the ordinary codec can leave it out.
    bool mixing = false;
  };
  // The file name stays page.pbm in the BMP rows too, which shows that the label comes from the
  // format argument and not from the extension. Only the name and the label are coloured; the size
  // follows the reset.
  const LineCase cases[] = {
      {false, Format::Pbm, "Compressing: page.pbm  (PBM:1728x2376x1)\n"},
      {false, Format::Bmp, "Compressing: page.pbm  (BMP:1728x2376x1)\n"},
      {true, Format::Pbm, "Compressing: \x1b[97mpage.pbm\x1b[0m  (\x1b[93mPBM:\x1b[0m1728x2376x1)\n"},
      {true, Format::Bmp, "Compressing: \x1b[97mpage.pbm\x1b[0m  (\x1b[94mBMP:\x1b[0m1728x2376x1)\n"},
      // The mixing codec is named, in the normal colour.
      {false, Format::Pbm, "Compressing: page.pbm  (PBM:1728x2376x1, mixing)\n", true},
      {true, Format::Bmp, "Compressing: \x1b[97mpage.pbm\x1b[0m  (\x1b[94mBMP:\x1b[0m1728x2376x1, mixing)\n",
       true},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.first);
    Console console(c.colour);
    printCompressionStart(console, "page.pbm", c.format, 1728, 2376, c.mixing);
    EXPECT_EQ(console.takeText(), c.first);
    // Taking the text also empties the console. Tests that reuse one console for several checks
    // rely on this.
    EXPECT_EQ(console.takeText(), "");
  }
}

TEST(Report, CompressionResultAt2005KilobytesPerSecond) {
  // 2005 kB in one second, payload 0.052 of the input.
  constexpr uint32_t Input = 2005 * 1024;
  // 106762 / 2053120 is 0.05199988, which rounds to the 0.052 expected below.
  constexpr uint32_t Payload = 106762;
  Console plain(false);
  printCompressionResult(plain, 1.0, Input, Payload);
  EXPECT_EQ(plain.takeText(), "  Coder:  1.00 s  Speed: 2005 kB/s    0.052 bpp\n\n");

  Console coloured(true);
  printCompressionResult(coloured, 1.0, Input, Payload);
  // The red of the ratio runs through both line feeds and is reset after them, whereas each green
  // value is reset before the next label.
  EXPECT_EQ(coloured.takeText(),
            "  Coder: \x1b[92m 1.00 s\x1b[0m  Speed: \x1b[92m2005 kB/s\x1b[0m"
            "\x1b[91m    0.052 bpp\n\n\x1b[0m");
}

// The values at the ends of their ranges keep the ratio on the speed's line and the time in its
// place: no line feeds of their own, no missing time, no nan.
TEST(Report, ExtremeValuesKeepTheLineLayout) {
  struct ExtremeCase {
    double seconds;
    uint32_t input;
    uint32_t payload;
    std::string line;
  };
  // The ratios are payload over input: 2000 / 1000 = 2.000, 1024 / 104857600 rounds to 0.000, and
  // 1024 / 1048576 = 0.00098 rounds to 0.001. In the last row 1024 kB over 20000 s is about 0.05
  // kB/s, hence 0.
  const ExtremeCase cases[] = {
      {0.0, 1000, 2000, "  Coder:  0.00 s  Speed:  inf MB/s    2.000 bpp\n\n"},
      {0.5, 100 * 1024 * 1024, 1024, "  Coder:  0.50 s  Speed:  200 MB/s    0.000 bpp\n\n"},
      {20000.0, 1024 * 1024, 1024, "  Coder: 20000 s  Speed:    0 kB/s    0.001 bpp\n\n"},
  };
  for (const ExtremeCase& c : cases) {
    SCOPED_TRACE(c.line);
    Console console(false);
    printCompressionResult(console, c.seconds, c.input, c.payload);
    EXPECT_EQ(console.takeText(), c.line);
  }
}

TEST(Report, TopDownBmpShowsItsRows) {
  struct HeightCase {
    Format format;
    uint32_t height;
    std::string line;
  };
  // A BMP height with the top bit set is negative and shown as its magnitude: 4294967296 -
  // 4294965104 = 2192. 0x80000000 is the edge, since its magnitude 2147483648 does not fit a
  // signed 32-bit integer; 0x7FFFFFFF is the largest height shown unchanged.
  const HeightCase cases[] = {
      {Format::Bmp, 4294965104u, "Compressing: p  (BMP:1728x2192x1)\n"},  // biHeight -2192
      {Format::Bmp, 0x80000000u, "Compressing: p  (BMP:1728x2147483648x1)\n"},
      {Format::Bmp, 0x7FFFFFFFu, "Compressing: p  (BMP:1728x2147483647x1)\n"},
      {Format::Bmp, 0, "Compressing: p  (BMP:1728x0x1)\n"},
      // A PBM's height is a plain number, however large.
      {Format::Pbm, 4294965104u, "Compressing: p  (PBM:1728x4294965104x1)\n"},
  };
  for (const HeightCase& c : cases) {
    SCOPED_TRACE(c.line);
    Console console(false);
    printCompressionStart(console, "p", c.format, 1728, c.height);
    EXPECT_EQ(console.takeText(), c.line);
  }
}

TEST(Report, TestResultFollowsTheDecompressionReport) {
  Console console(false);
  printDecompressionResult(console, 1.0, 2005 * 1024);
  // Printed into the same console without taking the text between, so the comparison also covers
  // the blank line that separates the two parts.
  printTestResult(console);
  EXPECT_EQ(console.takeText(), "  Total:  1.00 s  Speed: 2005 kB/s\n\n  OK\n");
}

TEST(EscapeControls, NamesCannotReachTheTerminalRaw) {
  struct EscapeCase {
    std::string name;
    std::string shown;
  };
  // The NUL case passes its length, 5, because a plain literal would end at the NUL. Some literals
  // are split before "2J" because a hex escape takes in every hex digit that follows, so \x9b2
  // would be read as one character.
  const EscapeCase cases[] = {
      {"page.pbm", "page.pbm"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"tab\there", "tab\\there"},
      {"line\nfeed\r", "line\\nfeed\\r"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      // C1 controls: CSI as UTF-8 (U+009B) and as a raw byte.
      {"c\xc2\x9b"
       "2J",
       "c\\xc2\\x9b2J"},
      {"c\x9b"
       "2J",
       "c\\x9b2J"},
      // Other UTF-8 stays as it is, continuation bytes in 0x80-0x9F included.
      {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escapeControls(c.name), c.shown);
  }
  Console console(false);
  // The name is passed raw: the print function has to do the escaping itself.
  printDecompressionStart(console, "x\x1b]0;owned\x07.drel");
  EXPECT_EQ(console.takeText(), "Decompressing: x\\x1b]0;owned\\x07.drel\n");
}

TEST(Report, DecompressionLines) {
  Console plain(false);
  printDecompressionStart(plain, "dir/x.drel");
  EXPECT_EQ(plain.takeText(), "Decompressing: dir/x.drel\n");
  printDecompressionResult(plain, 1.0, 2005 * 1024);
  EXPECT_EQ(plain.takeText(), "  Total:  1.00 s  Speed: 2005 kB/s\n\n");
  // From 100 MB/s too the report ends with two line feeds.
  printDecompressionResult(plain, 0.5, 100 * 1024 * 1024);
  EXPECT_EQ(plain.takeText(), "  Total:  0.50 s  Speed:  200 MB/s\n\n");
  // An empty plane decoded in no measurable time.
  printDecompressionResult(plain, 0.0, 0);
  EXPECT_EQ(plain.takeText(), "  Total:  0.00 s  Speed:    0 kB/s\n\n");

  Console coloured(true);
  printDecompressionStart(coloured, "x.drel");
  // Here the line feed comes before the reset, unlike in the compression line, where the name is
  // reset at once.
  EXPECT_EQ(coloured.takeText(), "Decompressing: \x1b[97mx.drel\n\x1b[0m");
  printDecompressionResult(coloured, 1.0, 2005 * 1024);
  EXPECT_EQ(coloured.takeText(),
            "  Total: \x1b[92m 1.00 s\x1b[0m  Speed: \x1b[92m2005 kB/s\x1b[0m\n\n");
}

TEST(Report, PlainTextHasNoEscapes) {
  Console console(false);
  // Without colour, a change of attribute adds nothing to the text.
  console.setAttribute(Attribute::Name);
  console.print("a");
  console.setAttribute(Attribute::Normal);
  EXPECT_EQ(console.takeText(), "a");
}

TEST(WantColour, OnlyOnATerminalWithoutNoColorOrDumbTerm) {
  struct ColourCase {
    bool terminal;
    const char* noColor;
    const char* term;
    bool colour;
  };
  // An empty NO_COLOR counts as unset, while any other value, even "0", turns colour off. TERM
  // must equal "dumb" as a whole, so "dumber" keeps colour, and so does an unset TERM.
  const ColourCase cases[] = {
      {true, nullptr, "xterm", true},  {true, nullptr, nullptr, true},
      {true, "", "xterm", true},       {true, "1", "xterm", false},
      {true, "0", "xterm", false},     {true, nullptr, "dumb", false},
      {true, nullptr, "dumber", true}, {false, nullptr, "xterm", false},
      {false, "", nullptr, false},
  };
  for (const ColourCase& c : cases) {
    // Unset is spelled out so that a failing case can be told from one with an empty value.
    SCOPED_TRACE(testing::Message()
                 << c.terminal << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)")
                 << " TERM=" << (c.term ? c.term : "(unset)"));
    EXPECT_EQ(wantColour(c.terminal, c.noColor, c.term), c.colour);
  }
}

}  // namespace
}  // namespace drel
