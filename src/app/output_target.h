// What an output name stands for: a file to replace (at the end of its links), a device or FIFO
// written as it is, or the program's own standard output; and what an existing file there holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace drel {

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

// Up to `length` first bytes of the regular file at `path`; fewer when it is shorter, none when
// it is not a regular file or is gone; nullopt when it is there but cannot be read (no read
// permission), so that its kind cannot be told.
std::optional<std::string> leadingBytes(const std::string& path, size_t length);

// 0 when a file can be made in the folder of `path`: it exists, and the user may write and
// search it. Else the errno (ENOENT, ENOTDIR, EACCES, EROFS).
int folderWritableError(const std::string& path);

// 0 when the user may write the existing file at `path`, else the errno (EACCES, EROFS).
int writableError(const std::string& path);

}  // namespace drel
