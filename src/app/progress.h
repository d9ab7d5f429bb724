// Progress of a long run: pages done of the pages read so far, on standard error, only when it
// is a terminal and only once the run has taken about a second.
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
  // Removes the line, so that the report starts on a clean one.
  void clear();

 private:
  bool shown_;
  bool showing_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace drel
