// POSIX basics of the program's file layer: the error codes every file call returns, the words
// for them, whole reads and writes through interruptions, and the mode of a new file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace drel {

// Error codes: 0 for success, an errno value (all positive), or one of these, for conditions
// that have no errno of their own.
inline constexpr int NotReadable = -1;       // an input that is no file, FIFO or character device
inline constexpr int ChangedWhileRead = -2;  // a regular file that shrank or grew while read
inline constexpr int ReplaceRefused = -3;    // an output's place holds a file not to replace

// The system's text for an errno value, or the text of one of the codes above.
std::string errorText(int error);

// Whether `fd` is a terminal.
bool isTerminal(int fd);

// The mode a newly created file gets: 0666 less the umask.
mode_t newFileMode();

// Writes all of `length` bytes to `fd`, through partial writes and interruptions. Returns an
// error code.
int writeAll(int fd, const uint8_t* bytes, size_t length);

// Reads until `length` bytes are in or the input ends; the count read, or -1 with errno.
ssize_t readFully(int fd, uint8_t* destination, size_t length);

// Writes all of `bytes` to `fd`. Returns an error code, a closed pipe (EPIPE, with SIGPIPE
// ignored) included. The report's text goes the same way; its callers let a closed or full
// output pass.
int writeData(int fd, std::span<const uint8_t> bytes);
int writeData(int fd, std::string_view text);

// The folder part of `path` with its trailing '/', or "." for a bare name.
std::string folderOf(const std::string& path);

}  // namespace drel
