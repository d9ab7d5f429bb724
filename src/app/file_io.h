// POSIX file layer: whole-file input and output replaced atomically, for the driver only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drel {

// An input file opened for reading whole. Only regular files open: a directory, a FIFO or a
// device counts as not found.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool open(const std::string& path);
  // Size when opened; may exceed 32 bits.
  uint64_t size() const { return size_; }
  // Reads exactly `length` bytes, through partial reads and interruptions; false on an error
  // or an early end (the file shrank).
  bool read(uint8_t* destination, size_t length);
  // Whether the file ends here: false if it grew while being read, or on an error.
  bool atEnd();

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// The output of a run, written under a temporary name in the target's folder and renamed over
// the target only once it is complete on disk, so a failed or interrupted run leaves any file
// of the target's name as it was. While the temporary exists, SIGINT, SIGTERM and SIGHUP
// remove it before ending the program. One at a time.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary unless committed.
  ~OutputFile();

  // Creates the temporary ".<target base name>.XXXXXX" next to `target`.
  bool create(const std::string& target);
  // Appends all of `bytes`.
  bool write(std::span<const uint8_t> bytes);
  // Flushes to disk, gives the mode a new file would get (0666 less the umask) and renames
  // over the target. After a failure the temporary is gone and the target untouched.
  bool commit();

  // The temporary's path while it exists (for tests); empty otherwise.
  const std::string& temporaryPath() const { return temporary_; }

 private:
  void discard();

  int fd_ = -1;
  std::string target_;
  std::string temporary_;
};

// create, write each piece, commit.
bool writeFileAtomically(const std::string& target,
                         std::initializer_list<std::span<const uint8_t>> pieces);

// Whether `fd` is a terminal.
bool isTerminal(int fd);

enum class ReadOutcome { Complete, Failed, TooLarge };

// Reads `fd` from where it stands to its end into `bytes`: a pipe, a terminal or a redirected
// file alike, since a pipe has no size in advance. More than `limit` bytes is TooLarge; a
// regular file is measured before anything is read, a pipe is read no further than the limit.
ReadOutcome readToEnd(int fd, std::vector<uint8_t>& bytes, uint64_t limit);

// Writes all of `bytes` to `fd`, through partial writes and interruptions; false on any error,
// a closed pipe (EPIPE, with SIGPIPE ignored) included.
// The report's text goes the same way; its callers let a closed or full output pass.
bool writeData(int fd, std::span<const uint8_t> bytes);
bool writeData(int fd, std::string_view text);

}  // namespace drel
