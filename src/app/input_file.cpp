// Input side of the file layer: exact reads of files whose size is known, pieces for streams.
#include "app/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace drel {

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
  regular_ = S_ISREG(info.st_mode);
  mode_ = S_ISREG(info.st_mode) ? static_cast<mode_t>(info.st_mode & 0777) : newFileMode();
  if (S_ISREG(info.st_mode)) {
    owner_ = info.st_uid;
    group_ = info.st_gid;
  }
  return error_ = 0;
}

int InputFile::openStandardInput() {
  fd_ = STDIN_FILENO;
  owned_ = false;
  mode_ = newFileMode();
  return error_ = 0;
}

std::optional<size_t> InputFile::readSome(std::span<uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) {
      error_ = errno;
      return std::nullopt;
    }
  }
}

size_t InputFile::peek(std::span<uint8_t> buffer) const {
  size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t step =
        ::pread(fd_, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) break;
    got += static_cast<size_t>(step);
  }
  return got;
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

}  // namespace drel
