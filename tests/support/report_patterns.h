// The program's report lines as patterns: times and speeds vary from run to run.
#pragma once

#include <regex>
#include <string>

namespace drel::test {

// The report after its first line, compressing and decompressing.
inline const std::string CoderLinesPattern =
    "  Coder: [ 0-9.]+ s  Speed: (?: *[0-9]+ kB/s| *[0-9]+\\.[0-9] MB/s"
    "| *(?:[0-9]+|inf) MB/s)   [ 0-9]*[0-9]\\.[0-9]{3} bpp\n\n";
inline const std::string TotalLinesPattern =
    "  Total: [ 0-9.]+ s  Speed: (?: *[0-9]+ kB/s| *[0-9]+\\.[0-9] MB/s"
    "| *(?:[0-9]+|inf) MB/s)\n\n";

inline const std::regex CoderLines(CoderLinesPattern);
inline const std::regex TotalLines(TotalLinesPattern);
// The whole report of one file, its first line included.
inline const std::regex CompressReport("Compressing: [^\n]*\n" + CoderLinesPattern);
inline const std::regex DecompressReport("Decompressing: [^\n]*\n" + TotalLinesPattern);

}  // namespace drel::test
