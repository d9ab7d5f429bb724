// Output side of the file layer: the unnamed-or-temporary output and how it is put in place.
#include "app/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <ctime>

#include "app/temporary_cleanup.h"

namespace drel {
namespace {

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

}  // namespace

OutputFile::~OutputFile() { discard(); }

int OutputFile::create(const std::string& target, mode_t mode, Temporary temporary) {
  assert(fd_ < 0 && TemporaryCleanup::registeredPath() == nullptr);
  target_ = target;
  mode_ = mode;
  linkFailed_ = false;
  TemporaryCleanup::arm();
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
  TemporaryCleanup::registerPath(temporary_.c_str());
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
    TemporaryCleanup::registerPath(nullptr);
    temporary_.clear();
    cleanupInstalled_ = false;
    TemporaryCleanup::disarm();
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
    TemporaryCleanup::registerPath(temporary_.c_str());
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
  TemporaryCleanup::registerPath(nullptr);
  temporary_.clear();
  cleanupInstalled_ = false;
  TemporaryCleanup::disarm();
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

}  // namespace drel
