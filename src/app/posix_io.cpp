// POSIX basics of the program's file layer: error words, whole reads and writes.
#include "app/posix_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace drel {

// Puts error codes into words and moves whole buffers through descriptors. Both writeData forms
// end in writeAll, which returns the errno itself, while readFully returns -1 and leaves the cause
// in errno.
std::string errorText(int error) {
  switch (error) {
    case 0:
      return "success";
    case NotReadable:
      return "not a regular file, FIFO or character device";
    case ChangedWhileRead:
      return "changed size while being read";
    case ReplaceRefused:
      return "exists; not replaced";
    default:
      return std::strerror(error);
  }
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

mode_t newFileMode() {
  // The mask can only be read by setting it, so the second call puts it back; a mask of 022 gives
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

int writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t done = ::write(fd, bytes, length);
    if (done < 0) {
      // Interrupted before any byte went out, so pointer and length still hold for the retry.
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += done;
    length -= static_cast<size_t>(done);
  }
  return 0;
}

ssize_t readFully(int fd, uint8_t* destination, size_t length) {
  size_t filled = 0;
  while (filled < length) {
    const ssize_t done = ::read(fd, destination + filled, length - filled);
    if (done < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of input is no error: the caller sees a count below `length`.
    if (done == 0) break;
    filled += static_cast<size_t>(done);
  }
  return static_cast<ssize_t>(filled);
}

int writeData(int fd, std::span<const uint8_t> bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

int writeData(int fd, std::string_view text) {
  return writeAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Keeping the slash makes "/a" give "/", not an empty name.
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace drel
