// Progress of a long run: one line on standard error, rewritten in place.
#include "app/progress.h"

#include <unistd.h>

#include <string>

#include "app/posix_io.h"

namespace drel {
namespace {

// A run shorter than this shows nothing: the line would only flicker.
constexpr std::chrono::milliseconds ShowAfter{1000};
// Rows come by the thousand a second; the line is rewritten at most this often for them.
constexpr std::chrono::milliseconds RowLineEvery{100};

void showLine(const std::string& text) {
  static_cast<void>(writeData(STDERR_FILENO, "\rdrel: " + text + "\x1b[K"));
}

}  // namespace

bool Progress::due() {
  if (!shown_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < ShowAfter) return false;
  lastLine_ = now;
  return true;
}

void Progress::pageDone(const PageReport& report) {
  if (!due()) return;
  showLine("page " + std::to_string(uint64_t{report.page} + 1) + " of " +
           std::to_string(report.pagesRead) + " read, " + std::to_string(report.bytesIn >> 20) +
           " MiB in ");
  showing_ = true;
}

void Progress::rowsDone(uint64_t done, uint64_t rows) {
  if (!shown_ || (showing_ && std::chrono::steady_clock::now() - lastLine_ < RowLineEvery)) {
    return;
  }
  if (!due()) return;
  showLine("row " + std::to_string(done) + " of " + std::to_string(rows) + " ");
  showing_ = true;
}

void Progress::clear() {
  if (!showing_) return;
  static_cast<void>(writeData(STDERR_FILENO, std::string_view("\r\x1b[K")));
  showing_ = false;
}

}  // namespace drel
