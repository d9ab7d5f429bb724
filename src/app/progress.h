// Progress of a long run on standard error, only when it is a terminal and only once the run has
// taken about a second: a document's pages done of the pages read so far, or the rows done of
// one large image that the mixing codec codes.
#pragma once

#include <chrono>
#include <cstdint>

#include "drel/drel.h"

namespace drel {

class Progress {
 public:
  // `shown`: standard error is a terminal.
  explicit Progress(bool shown) : shown_(shown), start_(std::chrono::steady_clock::now()) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { clear(); }

  void pageDone(const PageReport& report);
  void rowsDone(uint64_t done, uint64_t rows);
  // Removes the line, so that the report starts on a clean one.
  void clear();

 private:
  // Whether a line is due now: the run has taken long enough, and the last line is not so new
  // that rewriting it would only flicker.
  bool due();

  bool shown_;
  bool showing_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastLine_;
};

}  // namespace drel
