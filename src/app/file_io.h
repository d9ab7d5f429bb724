// POSIX file layer: whole-file input and output, for the driver only. Every failure comes back
// as an error code that errorText() turns into the words the program prints.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drel {

// Error codes: 0 for success, an errno value (all positive), or one of these, for conditions
// that have no errno of their own.
inline constexpr int NotReadable = -1;       // an input that is no file, FIFO or character device
inline constexpr int ChangedWhileRead = -2;  // a regular file that shrank or grew while read

// The system's text for an errno value, or the text of one of the codes above.
std::string errorText(int error);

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

  // Permission bits for an output made from this input: a regular file's own, else those of
  // a new file (0666 less the umask).
  mode_t outputMode() const { return mode_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  int error_ = 0;
  uint64_t size_ = 0;  // a regular file's, when opened
  mode_t mode_ = 0;
};

// Reads `fd` from where it stands to its end into `bytes`: a pipe, a terminal or a redirected
// file alike. More than `limit` bytes is TooLarge; a regular file is measured before anything
// is read. A stream is read in pieces, never holding more than the limit and one piece, and
// its bytes are moved into `bytes` piece by piece, so that no moment holds them twice.
// `error`, if given, receives the errno of a failed read.
ReadOutcome readToEnd(int fd, std::vector<uint8_t>& bytes, uint64_t limit, int* error = nullptr);

// The mode a newly created file gets: 0666 less the umask.
mode_t newFileMode();

// What an output name stands for, looked at before anything is read.
struct OutputTarget {
  enum class Kind {
    Replace,         // a regular file or a new name: written beside and renamed into place
    Direct,          // an existing device or FIFO: opened and written as it is
    StandardOutput,  // the program's own standard output (the name "-", /dev/stdout and kin)
  };
  Kind kind = Kind::Replace;
  // Replace: the file the name finally stands for once symbolic links are followed, in whose
  // folder the temporary is made. Direct: the name as given.
  std::string path;
  bool exists = false;    // Replace: a file of that name is there now
  bool terminal = false;  // Direct, StandardOutput: the output is a terminal
};

// Finds what `name` stands for. Returns an error code: EISDIR for a folder, the errno of a
// dangling or looping chain of links, and so on.
int findOutputTarget(const std::string& name, OutputTarget& target);

// Up to `length` first bytes of the regular file at `path`; fewer when it is shorter, none
// when it cannot be read.
std::string leadingBytes(const std::string& path, size_t length);

// 0 when the user may write the existing file at `path`, else the errno (EACCES, EROFS).
int writableError(const std::string& path);

// The output of a run, made in the target's folder and put in place under the target's name
// only once it is complete on disk, so a failed or interrupted run leaves any file of the
// target's name as it was. Where the file system allows it, the file has no name at all until
// then (O_TMPFILE), so that not even SIGKILL leaves anything behind; else it is a temporary
// ".<target base name>.XXXXXX", removed on a signal that would end the program. One at a time.
class OutputFile {
 public:
  enum class Temporary { Unnamed, Named };

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary unless committed.
  ~OutputFile();

  // Starts the output for `target`; `Unnamed` falls back to a named temporary where the file
  // system has no O_TMPFILE. Returns an error code.
  int create(const std::string& target, mode_t mode, Temporary temporary = Temporary::Unnamed);
  // Appends all of `bytes`. Returns an error code; after a failure the temporary is gone.
  int write(std::span<const uint8_t> bytes);
  // Flushes to disk, sets the mode and puts the file in place. Returns an error code; after a
  // failure the temporary is gone and the target untouched.
  int commit();

  bool isUnnamed() const { return unnamed_; }
  // Whether the last commit failed only for want of a way to give the unnamed file a name.
  bool linkFailed() const { return linkFailed_; }
  // The named temporary's path while it exists (for tests); empty otherwise.
  const std::string& temporaryPath() const { return temporary_; }

 private:
  int linkIntoPlace();
  void discard();

  int fd_ = -1;
  bool unnamed_ = false;
  bool linkFailed_ = false;
  bool cleanupInstalled_ = false;  // the signal handlers are this file's until restored
  mode_t mode_ = 0;
  std::string target_;
  std::string temporary_;
};

// create, write each piece, commit; an unnamed file that cannot be linked is written again
// under a named temporary. Returns an error code.
int writeFileAtomically(const std::string& target, mode_t mode,
                        std::initializer_list<std::span<const uint8_t>> pieces);

// Writes `bytes` where `target` says: replaced atomically, written directly into an existing
// device or FIFO, or to standard output. Returns an error code.
int writeOutput(const OutputTarget& target, mode_t mode, std::span<const uint8_t> bytes);

// Whether `fd` is a terminal.
bool isTerminal(int fd);

// Writes all of `bytes` to `fd`, through partial writes and interruptions. Returns an error
// code, a closed pipe (EPIPE, with SIGPIPE ignored) included. The report's text goes the same
// way; its callers let a closed or full output pass.
int writeData(int fd, std::span<const uint8_t> bytes);
int writeData(int fd, std::string_view text);

}  // namespace drel
