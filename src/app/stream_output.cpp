// Stream output: the pieces of a document's output written as they come.
#include "app/stream_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/posix_io.h"

namespace drel {

StreamOutput::~StreamOutput() {
  if (fd_ >= 0) close(fd_);
}

int StreamOutput::open() {
  opened_ = true;
  switch (target_.kind) {
    case OutputTarget::Kind::Replace: {
      // The output cannot be written a second time, so an unnamed file that the file system
      // could not link at the end would be lost: a named temporary (removed on a signal) is
      // made instead where the folder takes one.
      const int error = file_.create(target_.path, mode_, OutputFile::Temporary::Named);
      file_.setOwner(place_.owner, place_.group);
      return error;
    }
    case OutputTarget::Kind::StandardOutput:
      fd_ = -1;
      return 0;
    case OutputTarget::Kind::Direct:
      break;
  }
  fd_ = ::open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return fd_ < 0 ? errno : 0;
}

int StreamOutput::write(std::span<const uint8_t> bytes) {
  if (error_ != 0) return error_;
  if (!opened_) error_ = open();
  if (error_ != 0) return error_;
  switch (target_.kind) {
    case OutputTarget::Kind::Replace:
      error_ = file_.write(bytes);
      break;
    case OutputTarget::Kind::StandardOutput:
      error_ = writeData(STDOUT_FILENO, bytes);
      break;
    case OutputTarget::Kind::Direct:
      error_ = writeAll(fd_, bytes.data(), bytes.size());
      break;
  }
  return error_;
}

int StreamOutput::finish() {
  if (error_ != 0) return error_;
  if (!opened_) error_ = open();  // an empty output is still made
  if (error_ != 0) return error_;
  if (target_.kind == OutputTarget::Kind::Replace) return error_ = file_.commit(place_.mayReplace);
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return error_ = errno;
  }
  return 0;
}

}  // namespace drel
