// Console report: formats and thresholds of time and speed, the report lines, and colours.
#include "app/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace drel {
namespace {

constexpr const char* Green = "\x1b[92m";
constexpr const char* Reset = "\x1b[0m";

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
  const TimeCase cases[] = {
      {0, " 0.00 s"},      {1.234, " 1.23 s"},    {99.994, "99.99 s"},  {99.999, "100.00 s"},
      {100, "100.0 s"},    {999.94, "999.9 s"},   {999.96, "1000.0 s"}, {1000, " 1000 s"},
      {9999.4, " 9999 s"}, {9999.999, "10000 s"}, {10000, ""},          {123456, ""},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(timeText(c.seconds, false), c.plain);
    // Highlighted, and back to normal even when nothing was printed.
    EXPECT_EQ(timeText(c.seconds, true), Green + c.plain + Reset);
  }
}

TEST(PrintSpeed, FormatByThreshold) {
  constexpr uint32_t KiB = 1024;
  constexpr uint32_t MiB = 1024 * 1024;
  struct SpeedCase {
    uint32_t bytes;
    double seconds;
    std::string plain;
  };
  const SpeedCase cases[] = {
      {2 * KiB, 2.0, "   1 kB/s"},
      {2005 * KiB, 1.0, "2005 kB/s"},
      {2005 * KiB, 0.5, "4010 kB/s"},
      {9999 * KiB + 400, 1.0, "9999 kB/s"},  // just below 10000 kB/s
      {10000 * KiB, 1.0, " 9.8 MB/s"},       // 10000 kB/s switches to MB/s
      {10000 * KiB, 2.0, "5000 kB/s"},
      {99 * MiB, 1.0, "99.0 MB/s"},
      {100 * MiB - 1, 1.0, "100.0 MB/s"},  // still below 100 MB/s, rounded up by printf
      {100 * MiB, 1.0, " 100 MB/s\n\n"},
      {4000 * MiB, 1.0, "4000 MB/s\n\n"},
      {1000, 0.0, " inf MB/s\n\n"},  // a codec faster than the clock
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
    uint32_t format;
    std::string first;
  };
  const LineCase cases[] = {
      {false, 2, "Compressing: page.pbm  (PBM:1728x2376x1)\n"},
      {false, 1, "Compressing: page.pbm  (BMP:1728x2376x1)\n"},
      {true, 2, "Compressing: \x1b[97mpage.pbm\x1b[0m  (\x1b[93mPBM:\x1b[0m1728x2376x1)\n"},
      {true, 1, "Compressing: \x1b[97mpage.pbm\x1b[0m  (\x1b[94mBMP:\x1b[0m1728x2376x1)\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.first);
    Console console(c.colour);
    printCompressionStart(console, "page.pbm", c.format, 1728, 2376);
    EXPECT_EQ(console.takeText(), c.first);
    EXPECT_EQ(console.takeText(), "");
  }
}

TEST(Report, CompressionResultAt2005KilobytesPerSecond) {
  // 2005 kB in one second, payload 0.052 of the input.
  constexpr uint32_t Input = 2005 * 1024;
  constexpr uint32_t Payload = 106762;
  Console plain(false);
  printCompressionResult(plain, 1.0, Input, Payload);
  EXPECT_EQ(plain.takeText(), "  Coder:  1.00 s  Speed: 2005 kB/s    0.052 bpp\n\n");

  Console coloured(true);
  printCompressionResult(coloured, 1.0, Input, Payload);
  EXPECT_EQ(coloured.takeText(),
            "  Coder: \x1b[92m 1.00 s\x1b[0m  Speed: \x1b[92m2005 kB/s\x1b[0m"
            "\x1b[91m    0.052 bpp\n\n\x1b[0m");
}

TEST(Report, FastSpeedPutsAnEmptyLineBeforeTheRatio) {
  Console console(false);
  printCompressionResult(console, 0.0, 1000, 2000);
  EXPECT_EQ(console.takeText(), "  Coder:  0.00 s  Speed:  inf MB/s\n\n    2.000 bpp\n\n");
}

TEST(Report, NoTimeFromTenThousandSeconds) {
  Console console(false);
  printCompressionResult(console, 20000.0, 1024 * 1024, 1024);
  EXPECT_EQ(console.takeText(), "  Coder:   Speed:    0 kB/s    0.001 bpp\n\n");
}

TEST(Report, DecompressionLines) {
  Console plain(false);
  printDecompressionStart(plain, "dir/x.drel");
  EXPECT_EQ(plain.takeText(), "Decompressing: dir/x.drel\n");
  printDecompressionResult(plain, 1.0, 2005 * 1024);
  EXPECT_EQ(plain.takeText(), "  Total:  1.00 s  Speed: 2005 kB/s\n\n");
  // From 100 MB/s the report ends with four line feeds.
  printDecompressionResult(plain, 0.5, 100 * 1024 * 1024);
  EXPECT_EQ(plain.takeText(), "  Total:  0.50 s  Speed:  200 MB/s\n\n\n\n");

  Console coloured(true);
  printDecompressionStart(coloured, "x.drel");
  EXPECT_EQ(coloured.takeText(), "Decompressing: \x1b[97mx.drel\n\x1b[0m");
  printDecompressionResult(coloured, 1.0, 2005 * 1024);
  EXPECT_EQ(coloured.takeText(),
            "  Total: \x1b[92m 1.00 s\x1b[0m  Speed: \x1b[92m2005 kB/s\x1b[0m\n\n");
}

TEST(Report, PlainTextHasNoEscapes) {
  Console console(false);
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
  const ColourCase cases[] = {
      {true, nullptr, "xterm", true},  {true, nullptr, nullptr, true},
      {true, "", "xterm", true},       {true, "1", "xterm", false},
      {true, "0", "xterm", false},     {true, nullptr, "dumb", false},
      {true, nullptr, "dumber", true}, {false, nullptr, "xterm", false},
      {false, "", nullptr, false},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.terminal << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)")
                 << " TERM=" << (c.term ? c.term : "(unset)"));
    EXPECT_EQ(wantColour(c.terminal, c.noColor, c.term), c.colour);
  }
}

}  // namespace
}  // namespace drel
