// Console report: number formats, thresholds and the colour layer.
#include "app/report.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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

std::string escapeControls(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  auto escape = [&shown](uint8_t byte) {
    switch (byte) {
      case '\t':
        shown += "\\t";
        return;
      case '\n':
        shown += "\\n";
        return;
      case '\r':
        shown += "\\r";
        return;
      default:
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        shown += hex;
    }
  };
  for (size_t k = 0; k < text.size(); ++k) {
    const auto byte = static_cast<uint8_t>(text[k]);
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte == 0xC2 && k + 1 < text.size() && static_cast<uint8_t>(text[k + 1]) >= 0x80 &&
               static_cast<uint8_t>(text[k + 1]) <= 0x9F) {
      // U+0080 to U+009F in UTF-8: the C1 controls, CSI (U+009B) among them.
      escape(byte);
      escape(static_cast<uint8_t>(text[++k]));
    } else if (byte >= 0x80 && byte <= 0x9F &&
               (k == 0 || static_cast<uint8_t>(text[k - 1]) < 0x80)) {
      // A C1 control as a raw byte, where no UTF-8 sequence is going on.
      escape(byte);
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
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
  } else {
    console.printFormatted("%5.0lf s", seconds);
  }
  console.setAttribute(Attribute::Normal);
}

void printSpeed(Console& console, uint64_t bytes, double seconds) {
  console.setAttribute(Attribute::Value);
  // No bytes is no speed even in no time (0 / 0 would print as nan); some bytes in a time of
  // 0 give infinity, which fails both tests and lands in the last form.
  const double kilo = bytes == 0 ? 0.0 : static_cast<double>(bytes) / seconds * (1.0 / 1024);
  if (kilo < 10000) {
    console.printFormatted("%4.0lf kB/s", kilo);
  } else {
    const double mega = kilo / 1024;
    console.printFormatted(mega < 100 ? "%4.1lf MB/s" : "%4.0lf MB/s", mega);
  }
  console.setAttribute(Attribute::Normal);
}

void printCompressionStart(Console& console, std::string_view name, Format format, uint32_t width,
                           uint32_t height, bool mixing, uint32_t pages) {
  console.print("Compressing: ");
  console.setAttribute(Attribute::Name);
  console.print(escapeControls(name));
  console.setAttribute(Attribute::Normal);
  console.print("  (");
  if (format == Format::Bmp) {
    console.setAttribute(Attribute::Bmp);
    console.print("BMP:");
  } else {
    console.setAttribute(Attribute::Pbm);
    console.print("PBM:");
  }
  console.setAttribute(Attribute::Normal);
  // A top-down BMP stores its row count negated; shown is the count.
  const uint32_t rows = format == Format::Bmp && height > INT32_MAX ? 0u - height : height;
  console.printFormatted("%ux%ux1", width, rows);
  if (pages > 1) console.printFormatted(", %u pages", pages);
  console.print(mixing ? ", mixing)\n" : ")\n");
}

void printCompressionResult(Console& console, double seconds, uint64_t inputSize,
                            uint64_t payloadSize) {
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
  console.print(escapeControls(name));
  console.print("\n");
  console.setAttribute(Attribute::Normal);
}

void printTestResult(Console& console) { console.print("  OK\n"); }

void printDecompressionResult(Console& console, double seconds, uint64_t outputSize) {
  console.print("  Total: ");
  printTime(console, seconds);
  console.print("  Speed: ");
  printSpeed(console, outputSize, seconds);
  console.print("\n\n");
}

}  // namespace drel
