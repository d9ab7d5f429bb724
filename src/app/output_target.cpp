// What an output name stands for, found before anything is read.
#include "app/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "app/posix_io.h"

namespace drel {
namespace {

// The file that the last component of `name` finally stands for: each symbolic link is
// replaced by its target, read relative to the link's folder. Folders on the way are left to
// the kernel. A chain too long to follow is left as it stands, so that its use fails with ELOOP.
std::string followLinks(std::string name) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    // lstat's size is only a hint: /proc/self/fd/N says 64 whatever it names. Read into a
    // buffer that doubles until the whole target fits.
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
    ssize_t length = 0;
    for (;;) {
      length = readlink(name.c_str(), target.data(), target.size());
      if (length < 0) return name;
      if (static_cast<size_t>(length) < target.size()) break;
      if (target.size() > (size_t{1} << 20)) return name;
      target.resize(target.size() * 2);
    }
    target.resize(static_cast<size_t>(length));
    if (target.empty() || target[0] == '/') {
      name = target;
    } else {
      const size_t slash = name.rfind('/');
      name = slash == std::string::npos ? target : name.substr(0, slash + 1) + target;
    }
  }
  return name;
}

}  // namespace

int findOutputTarget(const std::string& name, OutputTarget& target) {
  target = OutputTarget{};
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) {
    // A new name, or a link to one: the file is made where the chain of links ends.
    if (errno != ENOENT) return errno;
    target.path = followLinks(name);
    return 0;
  }
  if (S_ISDIR(info.st_mode)) return EISDIR;
  // The name of the program's own standard output (/dev/stdout, /proc/self/fd/1, or the file
  // that standard output was redirected to): writing there is writing to standard output, and
  // the report must then keep out of it. A shared device such as /dev/null is not meant.
  struct stat standard {};
  if (fstat(STDOUT_FILENO, &standard) == 0 && standard.st_dev == info.st_dev &&
      standard.st_ino == info.st_ino &&
      (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
       isTerminal(STDOUT_FILENO))) {
    target.kind = OutputTarget::Kind::StandardOutput;
    target.terminal = isTerminal(STDOUT_FILENO);
    return 0;
  }
  if (S_ISREG(info.st_mode)) {
    target.path = followLinks(name);
    target.exists = true;
    return 0;
  }
  // A device, FIFO or socket: a rename would put a regular file in its place (as root, even
  // in place of /dev/null), so it is written as it is.
  target.kind = OutputTarget::Kind::Direct;
  target.path = name;
  if (S_ISCHR(info.st_mode)) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    target.terminal = isTerminal(fd);
    close(fd);
  }
  return 0;
}

std::optional<std::string> leadingBytes(const std::string& path, size_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Gone meanwhile is nothing to read; anything else leaves the file's kind unknown.
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  std::string bytes(length, '\0');
  struct stat info {};
  ssize_t got = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    got = readFully(fd, reinterpret_cast<uint8_t*>(bytes.data()), length);
  }
  close(fd);
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

int folderWritableError(const std::string& path) {
  return faccessat(AT_FDCWD, folderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int writableError(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace drel
