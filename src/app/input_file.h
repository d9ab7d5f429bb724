// Input side of the file layer: a file, FIFO, device or standard input read whole, within a
// bound, without ever holding its bytes twice.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/posix_io.h"

namespace drel {

enum class ReadOutcome { Complete, Failed, TooLarge };

// An input opened for reading whole: a regular file of a size known up front, or a FIFO or a
// character device (a pipe, a terminal, /dev/stdin), read to its end like standard input.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Returns an error code. A FIFO waits here for its writer; a directory is EISDIR, a block
  // device or socket NotReadable.
  int open(const std::string& path);
  // Standard input, whatever it is; not closed here.
  int openStandardInput();

  // The whole input, no more than `limit` bytes: TooLarge beyond, told for a regular file
  // before anything is read. Failed sets error().
  ReadOutcome read(std::vector<uint8_t>& bytes, uint64_t limit);
  int error() const { return error_; }
  // A stream's next bytes as they come, for reading page by page: the count (0 at the end), or
  // nullopt with error() set.
  std::optional<size_t> readSome(std::span<uint8_t> buffer);
  // A regular file's first bytes, read without moving on: the count read into `buffer`.
  size_t peek(std::span<uint8_t> buffer) const;
  // A regular file's size when opened.
  uint64_t size() const { return size_; }
  // A named regular file, whose size is known and which is read whole.
  bool isRegularFile() const { return regular_; }

  // Permission bits for an output made from this input: a regular file's own, else those of
  // a new file (0666 less the umask).
  mode_t outputMode() const { return mode_; }
  // Owner and group of a regular file input; -1 (keep the creator's) for any other input.
  uid_t owner() const { return owner_; }
  gid_t group() const { return group_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  int error_ = 0;
  uint64_t size_ = 0;  // a regular file's, when opened
  bool regular_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = static_cast<uid_t>(-1);
  gid_t group_ = static_cast<gid_t>(-1);
};

// Reads `fd` from where it stands to its end into `bytes`: a pipe, a terminal or a redirected
// file alike. More than `limit` bytes is TooLarge; a regular file is measured before anything
// is read. A stream is read in pieces, never holding more than the limit and one piece, and
// its bytes are moved into `bytes` piece by piece, so that no moment holds them twice.
// `error`, if given, receives the errno of a failed read.
ReadOutcome readToEnd(int fd, std::vector<uint8_t>& bytes, uint64_t limit, int* error = nullptr);

}  // namespace drel
