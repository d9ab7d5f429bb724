// Output side of the file layer: the unnamed-or-temporary output and how it is put in place.
#include "app/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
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

// Whether nothing at all stands at `path` now, not even a dangling link.
bool isFree(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

int OutputFile::create(const std::string& target, mode_t mode, Temporary temporary) {
  assert(fd_ < 0 && TemporaryCleanup::registeredPath() == nullptr);
  target_ = target;
  mode_ = mode;
  linkFailed_ = false;
  TemporaryCleanup::arm(TemporaryCleanup::Scope::Ending);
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
  // A named temporary outlives a crash unless removed: the fatal signals that a handler can
  // still catch remove it too.
  TemporaryCleanup::arm(TemporaryCleanup::Scope::Fatal);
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

void OutputFile::setOwner(uid_t owner, gid_t group) {
  owner_ = owner;
  group_ = group;
}

int OutputFile::applyAttributes() {
  // Only root may give a file away; for anyone else the creator's ownership stands. Best
  // effort: a file system without owners keeps its own.
  if (geteuid() == 0 && (owner_ != static_cast<uid_t>(-1) || group_ != static_cast<gid_t>(-1))) {
    static_cast<void>(fchown(fd_, owner_, group_));
  }
  // A file system without permissions (FAT, many FUSE ones) refuses any mode, and each of its
  // files has the mode the mount gives: that is no reason to fail the run.
  if (fchmod(fd_, mode_) != 0 && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
    return errno;
  }
  return 0;
}

int OutputFile::commit(const ReplaceCheck& mayReplace) {
  if (fd_ < 0) return EBADF;
  int error = fsync(fd_) == 0 ? applyAttributes() : errno;
  bool placed = false;
  if (error == 0 && unnamed_) error = linkIntoPlace(placed);
  const int fd = fd_;
  fd_ = -1;
  // close reports write-back failures of some file systems (NFS), so its result counts.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && !placed && !temporary_.empty()) error = renameIntoPlace(mayReplace);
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

// Gives the unnamed file its name: the target's own when it is free (`placed`), else a
// temporary name beside it that renameIntoPlace puts over the target.
int OutputFile::linkIntoPlace(bool& placed) {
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
  if (isFree(target_)) {
    // A link never replaces: a file that appeared since the name was checked is told by
    // EEXIST and gets the second look in renameIntoPlace.
    const int error = link(target_);
    if (error == 0) {
      placed = true;
      return 0;
    }
    if (error != EEXIST) return failed(error);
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

// Puts the complete temporary in the target's place. Where nothing stood, it goes there without
// replacing anything that came meanwhile; over an existing file, only after a second look at
// what is there now, just before the rename.
int OutputFile::renameIntoPlace(const ReplaceCheck& mayReplace) {
  SignalBlock block;
  if (isFree(target_)) {
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
      // A file system without the flag: a hard link never replaces either.
      if (::link(temporary_.c_str(), target_.c_str()) == 0) {
        unlink(temporary_.c_str());
        return 0;
      }
      error = errno;
    }
    // Only a file system without hard links (EPERM) is left to the plain rename below.
    if (error != EEXIST && error != EPERM) return error;
  }
  if (mayReplace) {
    if (const int refused = mayReplace(target_); refused != 0) return refused;
  }
  return rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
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
                        std::initializer_list<std::span<const uint8_t>> pieces,
                        const PlaceOptions& place) {
  int error = 0;
  for (const OutputFile::Temporary temporary :
       {OutputFile::Temporary::Unnamed, OutputFile::Temporary::Named}) {
    OutputFile file;
    error = file.create(target, mode, temporary);
    file.setOwner(place.owner, place.group);
    for (auto piece = pieces.begin(); error == 0 && piece != pieces.end(); ++piece) {
      error = file.write(*piece);
    }
    if (error == 0) error = file.commit(place.mayReplace);
    if (error == 0 || !file.linkFailed()) return error;
  }
  return error;
}

int writeOutput(const OutputTarget& target, mode_t mode, std::span<const uint8_t> bytes,
                const PlaceOptions& place) {
  switch (target.kind) {
    case OutputTarget::Kind::Replace:
      return writeFileAtomically(target.path, mode, {bytes}, place);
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
