// POSIX file layer: exact reads, the temporary-and-rename output and its signal clean-up.
#include "app/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace drel {
namespace {

// The temporary to remove if the program is ended by a signal. A lock-free atomic pointer is
// safe to read in a handler; the string it points to lives in the OutputFile and is not
// changed while registered.
std::atomic<const char*> pendingTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[std::size(CleanupSignals)];

void removeTemporaryAndDie(int signal) {
  const char* path = pendingTemporary.load();
  if (path != nullptr) unlink(path);
  // Die of the same signal, so the parent sees what happened.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void installCleanup() {
  struct sigaction action {};
  action.sa_handler = removeTemporaryAndDie;
  sigemptyset(&action.sa_mask);
  for (size_t k = 0; k < std::size(CleanupSignals); ++k) {
    sigaction(CleanupSignals[k], nullptr, &previousActions[k]);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (previousActions[k].sa_handler != SIG_IGN) sigaction(CleanupSignals[k], &action, nullptr);
  }
}

void restoreSignals() {
  for (size_t k = 0; k < std::size(CleanupSignals); ++k) {
    sigaction(CleanupSignals[k], &previousActions[k], nullptr);
  }
}

// Blocks the clean-up signals for a scope, so that the temporary's existence and its
// registration change together.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : CleanupSignals) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t done = ::write(fd, bytes, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Makes a finished rename durable. Best effort: the file's own data are already on disk, and
// a folder that cannot be synced is no reason to fail a run whose output is in place.
void syncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Longest piece of the target's base name kept in the temporary's name, leaving room for the
// leading dot and the random suffix within a 255-byte file name.
constexpr size_t TemporaryBaseLimit = 200;

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

bool InputFile::open(const std::string& path) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; it is refused below anyway.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat info {};
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  size_ = static_cast<uint64_t>(info.st_size);
  return true;
}

bool InputFile::read(uint8_t* destination, size_t length) {
  while (length > 0) {
    const ssize_t done = ::read(fd_, destination, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) return false;
    destination += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

bool InputFile::atEnd() {
  uint8_t probe;
  for (;;) {
    const ssize_t done = ::read(fd_, &probe, 1);
    if (done < 0 && errno == EINTR) continue;
    return done == 0;
  }
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& target) {
  assert(fd_ < 0 && pendingTemporary.load() == nullptr);
  // The rename would put a regular file in place of a FIFO or a device (as root, even
  // /dev/null): an existing target of any other kind is left alone, like a directory.
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return false;
  target_ = target;
  const size_t slash = target.rfind('/');
  const size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
  std::string name = target.substr(0, baseAt) + ".";
  name += target.substr(baseAt, TemporaryBaseLimit);
  name += ".XXXXXX";

  installCleanup();
  SignalBlock block;
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    restoreSignals();
    return false;
  }
  temporary_ = std::move(name);
  pendingTemporary.store(temporary_.c_str());
  return true;
}

bool OutputFile::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return false;
  if (writeAll(fd_, bytes.data(), bytes.size())) return true;
  discard();
  return false;
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  const bool written = fsync(fd_) == 0 && fchmod(fd_, newFileMode()) == 0;
  const int fd = fd_;
  fd_ = -1;
  // close reports write-back failures of some file systems (NFS), so its result counts.
  if (close(fd) != 0 || !written) {
    discard();
    return false;
  }
  SignalBlock block;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  pendingTemporary.store(nullptr);
  temporary_.clear();
  restoreSignals();
  syncFolderOf(target_);
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (temporary_.empty()) return;
  SignalBlock block;
  unlink(temporary_.c_str());
  pendingTemporary.store(nullptr);
  temporary_.clear();
  restoreSignals();
}

bool writeFileAtomically(const std::string& target,
                         std::initializer_list<std::span<const uint8_t>> pieces) {
  OutputFile file;
  if (!file.create(target)) return false;
  for (std::span<const uint8_t> piece : pieces) {
    if (!file.write(piece)) return false;
  }
  return file.commit();
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

ReadOutcome readToEnd(int fd, std::vector<uint8_t>& bytes, uint64_t limit) {
  bytes.clear();
  // First piece: what a regular file still holds (plus one byte to see its end), else 64 KiB.
  uint64_t expected = 64 * 1024;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const uint64_t left = static_cast<uint64_t>(info.st_size) -
                          static_cast<uint64_t>(at > 0 && at <= info.st_size ? at : 0);
    if (left > limit) return ReadOutcome::TooLarge;
    expected = left + 1;
  }
  // One byte past the limit is enough to know that the input is too large.
  const uint64_t cap = limit < UINT64_MAX ? limit + 1 : limit;
  uint64_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      const uint64_t grown = std::min(cap, std::max(expected, 2 * filled));
      bytes.resize(static_cast<size_t>(grown));
    }
    const ssize_t done = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (done < 0) {
      if (errno == EINTR) continue;
      bytes.clear();
      return ReadOutcome::Failed;
    }
    if (done == 0) break;
    filled += static_cast<uint64_t>(done);
    if (filled > limit) {
      bytes.clear();
      return ReadOutcome::TooLarge;
    }
  }
  bytes.resize(static_cast<size_t>(filled));
  return ReadOutcome::Complete;
}

bool writeData(int fd, std::span<const uint8_t> bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

bool writeData(int fd, std::string_view text) {
  return writeAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace drel
