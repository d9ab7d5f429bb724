// Console report: number formats, thresholds and the colour layer.
#include "app/report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/image_format.h"

namespace drel {

void Console::setAttribute(Attribute attribute) {
  if (!colour_) return;
  // Bright foreground colours matching the console attributes; Normal resets, so the run
  // leaves the terminal as it found it.
  switch (attribute) {
    case Attribute::Normal:
      text_ += "\x1b[0m";
      break;
    case Attribute::Name:
      text_ += "\x1b[97m";
      break;
    case Attribute::Bmp:
      text_ += "\x1b[94m";
      break;
    case Attribute::Pbm:
      text_ += "\x1b[93m";
      break;
    case Attribute::Value:
      text_ += "\x1b[92m";
      break;
    case Attribute::Ratio:
      text_ += "\x1b[91m";
      break;
  }
}

void Console::printFormatted(const char* format, ...) {
  // Every report number fits easily; a wider one (an absurd double) is cut, not overrun.
  char buffer[128];
  va_list list;
  va_start(list, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, list);
  va_end(list);
  if (length > 0) {
    text_.append(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
  }
}

std::string Console::takeText() {
  std::string text;
  text.swap(text_);
  return text;
}

bool wantColour(bool isTerminal, const char* noColor, const char* term) {
  if (!isTerminal) return false;
  if (noColor != nullptr && noColor[0] != '\0') return false;
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void printTime(Console& console, double seconds) {
  console.setAttribute(Attribute::Value);
  if (seconds < 100) {
    console.printFormatted("%5.2lf s", seconds);
  } else if (seconds < 1000) {
    console.printFormatted("%5.1lf s", seconds);
  } else if (seconds < 10000) {
    console.printFormatted("%5.0lf s", seconds);
  }
  console.setAttribute(Attribute::Normal);
}

void printSpeed(Console& console, uint32_t bytes, double seconds) {
  console.setAttribute(Attribute::Value);
  // A time of 0 gives infinity, which fails both tests and lands in the last form.
  const double kilo = bytes / seconds * (1.0 / 1024);
  if (kilo < 10000) {
    console.printFormatted("%4.0lf kB/s", kilo);
  } else {
    const double mega = kilo / 1024;
    if (mega < 100) {
      console.printFormatted("%4.1lf MB/s", mega);
    } else {
      console.printFormatted("%4.0lf MB/s\n\n", mega);
    }
  }
  console.setAttribute(Attribute::Normal);
}

void printCompressionStart(Console& console, std::string_view name, uint32_t format, uint32_t width,
                           uint32_t height) {
  console.print("Compressing: ");
  console.setAttribute(Attribute::Name);
  console.print(name);
  console.setAttribute(Attribute::Normal);
  console.print("  (");
  if (format == FormatBmp) {
    console.setAttribute(Attribute::Bmp);
    console.print("BMP:");
  } else {
    console.setAttribute(Attribute::Pbm);
    console.print("PBM:");
  }
  console.setAttribute(Attribute::Normal);
  console.printFormatted("%ux%ux1)\n", width, height);
}

void printCompressionResult(Console& console, double seconds, uint32_t inputSize,
                            uint32_t payloadSize) {
  console.print("  Coder: ");
  printTime(console, seconds);
  console.print("  Speed: ");
  printSpeed(console, inputSize, seconds);
  // Bytes per byte of a one-bit-per-pixel file read as bits per pixel.
  const double ratio = static_cast<double>(payloadSize) / static_cast<double>(inputSize);
  console.setAttribute(Attribute::Ratio);
  console.printFormatted("   %6.3lf bpp\n\n", ratio);
  console.setAttribute(Attribute::Normal);
}

void printDecompressionStart(Console& console, std::string_view name) {
  console.print("Decompressing: ");
  console.setAttribute(Attribute::Name);
  console.print(name);
  console.print("\n");
  console.setAttribute(Attribute::Normal);
}

void printDecompressionResult(Console& console, double seconds, uint32_t outputSize) {
  console.print("  Total: ");
  printTime(console, seconds);
  console.print("  Speed: ");
  printSpeed(console, outputSize, seconds);
  console.print("\n\n");
}

}  // namespace drel
