// Stream output: an output written piece by piece as a document's pages are coded. A file
// appears complete or not at all, as a whole output does; a device, a FIFO or standard output
// keeps what was written before a failure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

#include "app/output_file.h"
#include "app/output_target.h"

namespace drel {

class StreamOutput {
 public:
  StreamOutput(const OutputTarget& target, mode_t mode, PlaceOptions place)
      : target_(target), mode_(mode), place_(std::move(place)) {}
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;
  // Closes a device; a file not committed is removed.
  ~StreamOutput();

  // Appends all of `bytes`, opening the output on the first call. Returns an error code; the
  // first error sticks.
  int write(std::span<const uint8_t> bytes);
  // Puts a file in place (or closes a device); called only after the last piece. Returns an
  // error code.
  int finish();
  int error() const { return error_; }

 private:
  int open();

  const OutputTarget& target_;
  mode_t mode_;
  PlaceOptions place_;
  OutputFile file_;
  int fd_ = -1;  // a device's
  bool opened_ = false;
  int error_ = 0;
};

}  // namespace drel
