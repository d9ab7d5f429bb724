// POSIX file layer: exact reads, the unnamed-or-temporary output and its signal clean-up.
#include "app/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>

namespace drel {
namespace {

// The temporary to remove if the program is ended by a signal. A lock-free atomic pointer is
// safe to read in a handler; the string it points to lives in the OutputFile and is not
// changed while registered.
std::atomic<const char*> pendingTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

// Every signal whose default action ends the process without a core dump being the point,
// and which a user or the system sends to stop a run.
constexpr int CleanupSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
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

// Blocks the clean-up signals for a scope, so that a temporary's name and its registration
// change together.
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

int writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t done = ::write(fd, bytes, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += done;
    length -= static_cast<size_t>(done);
  }
  return 0;
}

// Reads until `length` bytes are in or the input ends; the count read, or -1 with errno.
ssize_t readFully(int fd, uint8_t* destination, size_t length) {
  size_t filled = 0;
  while (filled < length) {
    const ssize_t done = ::read(fd, destination + filled, length - filled);
    if (done < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (done == 0) break;
    filled += static_cast<size_t>(done);
  }
  return static_cast<ssize_t>(filled);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Makes a finished link or rename durable. Best effort: the file's own data are already on
// disk, and a folder that cannot be synced is no reason to fail a run whose output is in place.
void syncFolderOf(const std::string& path) {
  const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Longest piece of the target's base name kept in the temporary's name, leaving room for the
// leading dot and the random suffix within a 255-byte file name.
constexpr size_t TemporaryBaseLimit = 200;

std::string temporaryPattern(const std::string& target) {
  const size_t slash = target.rfind('/');
  const size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
  std::string name = target.substr(0, baseAt) + ".";
  name += target.substr(baseAt, TemporaryBaseLimit);
  name += ".XXXXXX";
  return name;
}

// Replaces the trailing XXXXXX of `pattern` by random letters, as mkstemp does.
void fillRandomSuffix(std::string& pattern) {
  constexpr std::string_view Letters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint8_t random[6] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without randomness a clash is told by EEXIST and the next attempt differs by the time.
    const auto seed = static_cast<uint64_t>(getpid()) ^ static_cast<uint64_t>(time(nullptr));
    for (size_t k = 0; k < sizeof random; ++k) random[k] = static_cast<uint8_t>(seed >> (8 * k));
  }
  for (size_t k = 0; k < sizeof random; ++k) {
    pattern[pattern.size() - sizeof random + k] = Letters[random[k] % Letters.size()];
  }
}

// The file that the last component of `name` finally stands for: each symbolic link is
// replaced by its target, read relative to the link's folder. Folders on the way are left to
// the kernel. A chain too long to follow is left as it stands, so that its use fails with ELOOP.
std::string followLinks(std::string name) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    const ssize_t length = readlink(name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) return name;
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

std::string errorText(int error) {
  switch (error) {
    case 0:
      return "success";
    case NotReadable:
      return "not a regular file, FIFO or character device";
    case ChangedWhileRead:
      return "changed size while being read";
    default:
      return std::strerror(error);
  }
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

InputFile::~InputFile() {
  if (owned_ && fd_ >= 0) close(fd_);
}

int InputFile::open(const std::string& path) {
  // O_NONBLOCK so that a FIFO is not waited on before it is known to be one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return error_ = errno;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error_ = errno;
    close(fd);
    return error_;
  }
  if (S_ISFIFO(info.st_mode)) {
    // Opened without waiting, a FIFO whose writer has not come yet reads as empty: open it
    // again and wait for the writer, as any reader of a FIFO does.
    close(fd);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error_ = errno;
  } else if (S_ISDIR(info.st_mode)) {
    close(fd);
    return error_ = EISDIR;
  } else if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) {
    close(fd);
    return error_ = NotReadable;
  } else {
    // A terminal must block as a reader expects.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error_ = errno;
      close(fd);
      return error_;
    }
  }
  fd_ = fd;
  owned_ = true;
  size_ = static_cast<uint64_t>(info.st_size);
  mode_ = S_ISREG(info.st_mode) ? static_cast<mode_t>(info.st_mode & 0777) : newFileMode();
  return error_ = 0;
}

int InputFile::openStandardInput() {
  fd_ = STDIN_FILENO;
  owned_ = false;
  mode_ = newFileMode();
  return error_ = 0;
}

ReadOutcome InputFile::read(std::vector<uint8_t>& bytes, uint64_t limit) {
  struct stat info {};
  if (!owned_ || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    return readToEnd(fd_, bytes, limit, &error_);
  }
  // A named regular file: its size when opened is the size it must have when read whole.
  const uint64_t size = size_;
  if (size > limit) return ReadOutcome::TooLarge;
  bytes.resize(static_cast<size_t>(size));
  const ssize_t got = readFully(fd_, bytes.data(), bytes.size());
  if (got < 0) {
    error_ = errno;
    return ReadOutcome::Failed;
  }
  uint8_t probe;
  const ssize_t more = static_cast<size_t>(got) == bytes.size() ? readFully(fd_, &probe, 1) : 0;
  if (more < 0) {
    error_ = errno;
    return ReadOutcome::Failed;
  }
  if (static_cast<size_t>(got) != bytes.size() || more != 0) {
    error_ = ChangedWhileRead;
    return ReadOutcome::Failed;
  }
  return ReadOutcome::Complete;
}

ReadOutcome readToEnd(int fd, std::vector<uint8_t>& bytes, uint64_t limit, int* error) {
  bytes.clear();
  auto fail = [&](ReadOutcome outcome) {
    if (error != nullptr && outcome == ReadOutcome::Failed) *error = errno;
    std::vector<uint8_t>().swap(bytes);
    return outcome;
  };
  // One byte past the limit is enough to know that the input is too large.
  const uint64_t cap = limit < UINT64_MAX ? limit + 1 : limit;
  struct stat info {};
  if (fstat(fd, &info) != 0) return fail(ReadOutcome::Failed);
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return fail(ReadOutcome::Failed);
  }
  if (S_ISREG(info.st_mode)) {
    // What a redirected file still holds is known: read it straight into place.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const uint64_t left = static_cast<uint64_t>(info.st_size) -
                          static_cast<uint64_t>(at > 0 && at <= info.st_size ? at : 0);
    if (left > limit) return ReadOutcome::TooLarge;
    bytes.resize(static_cast<size_t>(left));
    const ssize_t got = readFully(fd, bytes.data(), bytes.size());
    if (got < 0) return fail(ReadOutcome::Failed);
    bytes.resize(static_cast<size_t>(got));
  }

  // The rest in pieces of a fixed size: growing one buffer by doubling would hold the old and
  // the new one at once, half again as much as the limit.
  constexpr size_t PieceSize = size_t{1} << 20;
  struct Piece {
    std::unique_ptr<uint8_t[]> data;
    size_t filled = 0;
  };
  std::vector<Piece> pieces;
  uint64_t total = bytes.size();
  for (;;) {
    if (pieces.empty() || pieces.back().filled == PieceSize) {
      if (total >= cap) break;
      pieces.push_back({std::unique_ptr<uint8_t[]>(new uint8_t[PieceSize]), 0});
    }
    Piece& piece = pieces.back();
    const size_t room =
        static_cast<size_t>(std::min<uint64_t>(PieceSize - piece.filled, cap - total));
    if (room == 0) break;
    const ssize_t done = ::read(fd, piece.data.get() + piece.filled, room);
    if (done < 0) {
      if (errno == EINTR) continue;
      return fail(ReadOutcome::Failed);
    }
    if (done == 0) break;
    piece.filled += static_cast<size_t>(done);
    total += static_cast<uint64_t>(done);
  }
  if (total > limit) return fail(ReadOutcome::TooLarge);
  // Reserved capacity is not touched until copied into, and each piece is freed once copied.
  bytes.reserve(static_cast<size_t>(total));
  for (Piece& piece : pieces) {
    bytes.insert(bytes.end(), piece.data.get(), piece.data.get() + piece.filled);
    piece.data.reset();
  }
  return ReadOutcome::Complete;
}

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

std::string leadingBytes(const std::string& path, size_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  std::string bytes(length, '\0');
  struct stat info {};
  ssize_t got = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    got = readFully(fd, reinterpret_cast<uint8_t*>(bytes.data()), length);
  }
  close(fd);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

int writableError(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

OutputFile::~OutputFile() { discard(); }

int OutputFile::create(const std::string& target, mode_t mode, Temporary temporary) {
  assert(fd_ < 0 && pendingTemporary.load() == nullptr);
  target_ = target;
  mode_ = mode;
  linkFailed_ = false;
  installCleanup();
  cleanupInstalled_ = true;
  if (temporary == Temporary::Unnamed) {
    // Private until complete, whatever the mode to come.
    fd_ = ::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      unnamed_ = true;
      return 0;
    }
    // Only a file system (or kernel) without O_TMPFILE falls back; other errors are the
    // target folder's own and would hit a named temporary just the same.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      const int error = errno;
      discard();
      return error;
    }
  }
  unnamed_ = false;
  std::string name = temporaryPattern(target);
  SignalBlock block;
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    discard();
    return error;
  }
  temporary_ = std::move(name);
  pendingTemporary.store(temporary_.c_str());
  return 0;
}

int OutputFile::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return EBADF;
  const int error = writeAll(fd_, bytes.data(), bytes.size());
  if (error != 0) discard();
  return error;
}

int OutputFile::commit() {
  if (fd_ < 0) return EBADF;
  int error = fsync(fd_) == 0 && fchmod(fd_, mode_) == 0 ? 0 : errno;
  if (error == 0 && unnamed_) error = linkIntoPlace();
  const int fd = fd_;
  fd_ = -1;
  // close reports write-back failures of some file systems (NFS), so its result counts.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && !temporary_.empty()) {
    SignalBlock block;
    if (rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
  }
  if (error != 0) {
    discard();
    return error;
  }
  {
    SignalBlock block;
    pendingTemporary.store(nullptr);
    temporary_.clear();
    cleanupInstalled_ = false;
    restoreSignals();
  }
  syncFolderOf(target_);
  return 0;
}

// Gives the unnamed file its name: the target's own when it is free, else a temporary name
// beside it that commit renames over the target.
int OutputFile::linkIntoPlace() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  auto link = [&](const std::string& name) {
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // Without /proc, the same through the descriptor itself (needs CAP_DAC_READ_SEARCH).
    return linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  };
  // Lacking /proc or the capability, the file can be written again under a named temporary.
  auto failed = [this](int error) {
    linkFailed_ = error == ENOENT || error == EPERM || error == EACCES;
    return error;
  };
  // Blocked, so that a signal cannot end the program between a link and its registration.
  SignalBlock block;
  struct stat existing {};
  if (lstat(target_.c_str(), &existing) != 0 && errno == ENOENT) {
    const int error = link(target_);
    if (error != EEXIST) return error == 0 ? 0 : failed(error);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryPattern(target_);
    fillRandomSuffix(name);
    const int error = link(name);
    if (error == EEXIST) continue;
    if (error != 0) return failed(error);
    temporary_ = std::move(name);
    pendingTemporary.store(temporary_.c_str());
    return 0;
  }
  return EEXIST;
}

void OutputFile::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!cleanupInstalled_) return;
  SignalBlock block;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  pendingTemporary.store(nullptr);
  temporary_.clear();
  cleanupInstalled_ = false;
  restoreSignals();
}

int writeFileAtomically(const std::string& target, mode_t mode,
                        std::initializer_list<std::span<const uint8_t>> pieces) {
  int error = 0;
  for (const OutputFile::Temporary temporary :
       {OutputFile::Temporary::Unnamed, OutputFile::Temporary::Named}) {
    OutputFile file;
    error = file.create(target, mode, temporary);
    for (auto piece = pieces.begin(); error == 0 && piece != pieces.end(); ++piece) {
      error = file.write(*piece);
    }
    if (error == 0) error = file.commit();
    if (error == 0 || !file.linkFailed()) return error;
  }
  return error;
}

int writeOutput(const OutputTarget& target, mode_t mode, std::span<const uint8_t> bytes) {
  switch (target.kind) {
    case OutputTarget::Kind::Replace:
      return writeFileAtomically(target.path, mode, {bytes});
    case OutputTarget::Kind::StandardOutput:
      return writeData(STDOUT_FILENO, bytes);
    case OutputTarget::Kind::Direct:
      break;
  }
  // A FIFO waits here for its reader, as for any writer.
  const int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = writeAll(fd, bytes.data(), bytes.size());
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

int writeData(int fd, std::span<const uint8_t> bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

int writeData(int fd, std::string_view text) {
  return writeAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace drel
