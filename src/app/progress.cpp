// Progress of a long run: one line on standard error, rewritten in place.
#include "app/progress.h"

#include <unistd.h>

#include <string>

#include "app/posix_io.h"

namespace drel {
namespace {

// A run shorter than this shows nothing: the line would only flicker.
constexpr std::chrono::milliseconds ShowAfter{1000};

}  // namespace

void Progress::pageDone(const PageReport& report) {
  if (!shown_ || std::chrono::steady_clock::now() - start_ < ShowAfter) return;
  const std::string line = "\rdrel: page " + std::to_string(uint64_t{report.page} + 1) + " of " +
                           std::to_string(report.pagesRead) + " read, " +
                           std::to_string(report.bytesIn >> 20) + " MiB in \x1b[K";
  static_cast<void>(writeData(STDERR_FILENO, line));
  showing_ = true;
}

void Progress::clear() {
  if (!showing_) return;
  static_cast<void>(writeData(STDERR_FILENO, std::string_view("\r\x1b[K")));
  showing_ = false;
}

}  // namespace drel
