// Test fixtures that work in a fresh folder of their own, and the program's fixed texts that
// the tests of the whole program expect.
#pragma once

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace drel::test {

namespace texts {
inline constexpr std::string_view Usage =
    "DREL 3.0  Bi-level Lossless Image Compressor\n"
    "\n"
    "  Input formats: 1-bit BMP (non RLE) and PBM\n"
    "\n"
    "  Usage: drel [e|d|t] <in_file> [<out_file>] [<switches>...]\n"
    "\n"
    "    Switches:\n"
    "      -i - inverse colours\n"
    "      -t - text codec: smaller on text pages, most on large high-resolution ones\n"
    "      -m - mixing codec: the smallest files, several times slower\n"
    "      -f - force: an output may replace any file you may write\n"
    "      -jN - N threads for a document's pages (default: every CPU)\n"
    "\n";
inline constexpr std::string_view NotFound = "Input file not found!\n\n";
inline constexpr std::string_view WrongInput = "Wrong input file!\n\n";
inline constexpr std::string_view TooLarge = "Input file too large!\n\n";
inline constexpr std::string_view NotDrel = "Not DREL input file!\n\n";
inline constexpr std::string_view Unsupported = "Unsupported image format!\n\n";
inline constexpr std::string_view OutOfMemory = "Memory allocation error!\n\n";
inline constexpr std::string_view CannotWrite = "Cannot write output file!\n\n";
inline constexpr std::string_view TerminalRefused =
    "Compressed data not written to a terminal!\n\n";
}  // namespace texts

// Where scratch folders go: a memory file system (/dev/shm, else $XDG_RUNTIME_DIR) when there is
// a writable one, so that the suite's time goes into what it tests and not into the disk's
// syncs; else the system's temporary folder. Tests about a file system's own behaviour make
// their folders where that file system is.
inline std::filesystem::path scratchRoot() {
  static const std::filesystem::path root = [] {
    auto inMemory = [](const char* folder) {
      struct statfs info {};
      return folder != nullptr && folder[0] == '/' && statfs(folder, &info) == 0 &&
             info.f_type == TMPFS_MAGIC && access(folder, W_OK | X_OK) == 0;
    };
    if (inMemory("/dev/shm")) return std::filesystem::path("/dev/shm");
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); inMemory(runtime)) {
      return std::filesystem::path(runtime);
    }
    return std::filesystem::temp_directory_path();
  }();
  return root;
}

// A fixture owning a fresh folder on the scratch file system, removed with all it holds after
// the test, and small helpers to put files there and read them back.
class ScratchFolderTest : public testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  void SetUp() override {
    std::string pattern = (scratchRoot() / "drel-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void put(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path p = dir_ / name;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  void put(const std::string& name, std::string_view text) const {
    put(name, Bytes(text.begin(), text.end()));
  }

  Bytes get(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Every name below the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
      list.push_back(std::filesystem::relative(e.path(), dir_).string());
    }
    std::sort(list.begin(), list.end());
    return list;
  }

  std::filesystem::path dir_;
};

// A scratch folder plus the drel program that ctest names in DREL_BINARY.
class ProgramTest : public ScratchFolderTest {
 protected:
  void SetUp() override {
    const char* binary = std::getenv("DREL_BINARY");
    ASSERT_NE(binary, nullptr) << "DREL_BINARY must name the drel program (ctest sets it)";
    binary_ = std::filesystem::absolute(binary);
    ScratchFolderTest::SetUp();
  }

  std::filesystem::path binary_;
};

}  // namespace drel::test
