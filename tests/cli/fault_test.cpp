// The built program under faults it cannot prevent: memory that runs out at any point, a disk
// that fills up part way through the output, a signal in the middle of a run, endless input,
// inputs and targets that are not regular files. Each must end with its message and code (or the
// signal's own exit status), leave no temporary file behind and keep an existing output as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/program_runner.h"
#include "support/scratch_folder.h"

namespace drel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace test::texts;

// AddressSanitizer reserves terabytes of shadow memory, so that no address-space limit can work
// under it: the tests that set one are built only where they run.
#if defined(__SANITIZE_ADDRESS__)
#define DREL_ADDRESS_LIMITS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DREL_ADDRESS_LIMITS 0
#endif
#endif
#ifndef DREL_ADDRESS_LIMITS
#define DREL_ADDRESS_LIMITS 1
#endif

using test::ProgramResult;
using test::ProgramSetup;
using test::RunningProgram;
using test::Stream;
using RunResult = ProgramResult;

// A P4 PBM of noise (or blank) rows; the width is a multiple of 8, so it restores exactly.
Bytes pbmImage(uint32_t width, uint32_t height, bool noise) {
  const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  Bytes file(header.begin(), header.end());
  const size_t dataBytes = size_t{width} / 8 * height;
  std::mt19937 rng(width ^ height);
  for (size_t k = 0; k < dataBytes; ++k) file.push_back(noise ? static_cast<uint8_t>(rng()) : 0);
  return file;
}

class FaultTest : public test::ProgramTest {
 protected:
  // The set-up of a run in the test's folder.
  ProgramSetup setup() const {
    ProgramSetup s;
    s.folder = dir_;
    return s;
  }

  // Runs the program to its end.
  RunResult run(const std::vector<std::string>& args) const { return run(args, setup()); }
  RunResult run(const std::vector<std::string>& args, const ProgramSetup& s) const {
    return test::runProgram(binary_, args, s);
  }

  // A run whose report goes to a terminal, which sees each line as soon as it is printed, so
  // that a test can act at a chosen step of the run.
  ProgramSetup terminalSetup() const {
    ProgramSetup s = setup();
    s.out = {Stream::Terminal, {}};
    return s;
  }

  // How snapshot() shows a file of these bytes.
  static std::string snapshotOf(const Bytes& content) {
    uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const uint8_t b : content) hash = (hash ^ b) * 1099511628211u;
    return std::to_string(content.size()) + " bytes, hash " + std::to_string(hash);
  }

  // Every entry of the folder with its size and a hash of its content, or its kind when it is
  // not a regular file.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file()) {
        entries[name] = e.is_fifo() ? "fifo" : "other";
        continue;
      }
      entries[name] = snapshotOf(get(name));
    }
    return entries;
  }

  // A run without limits that must succeed: makes the files a case starts from.
  void prepare(const std::vector<std::string>& args) const {
    const RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }
};

// Address-space limits from just above what the program needs to start up to where the whole
// run fits: an allocation fails at every step on the way (input, the codec's plane or rows,
// payload, the context pages, count arrays or model tables, the restored image), and each such
// run must end with the memory message and code 3, with nothing written. Some limit must let the
// run fail after the report's first line (the codec's memory, the payload, the restored image)
// and some must let it succeed.
#if DREL_ADDRESS_LIMITS
TEST_F(FaultTest, FailedAllocationAnywhereEndsWithCodeThree) {
  put("page.pbm", pbmImage(2048, 512, true));  // a plane of 2^20 pixels
  prepare({"page.pbm", "page.drel"});
  prepare({"page.pbm", "text.drel", "-t"});
  prepare({"page.pbm", "mixing.drel", "-m"});
  put("old.out", "old");

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"compress, default codec", {"e", "page.pbm", "old.out"}},
      {"compress, text codec", {"e", "page.pbm", "old.out", "-t"}},
      {"decompress, default codec", {"d", "page.drel", "old.out"}},
      {"decompress, text codec", {"d", "text.drel", "old.out"}},
      {"compress, mixing codec", {"e", "page.pbm", "old.out", "-m"}},
      {"decompress, mixing codec", {"d", "mixing.drel", "old.out"}},
  };
  constexpr rlim_t Step = 256 * 1024;
  constexpr rlim_t Highest = rlim_t{64} << 20;
  // Too little to start the program at all (the loader fails) is not a case.
  rlim_t lowest = rlim_t{2} << 20;
  for (ProgramSetup limited = setup(); lowest <= Highest; lowest += Step) {
    limited.addressSpace = lowest;
    if (run({}, limited).exitCode == 0) break;
  }
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool failedInCodec = false;
    bool succeeded = false;
    for (rlim_t limit = lowest; limit <= Highest && !succeeded; limit += Step) {
      SCOPED_TRACE(testing::Message() << "address space " << limit / 1024 << " KiB");
      ProgramSetup limited = setup();
      limited.addressSpace = limit;
      const RunResult r = run(c.args, limited);
      ASSERT_EQ(r.signal, 0) << r.out;
      if (r.exitCode == 0) {
        succeeded = true;
        put("old.out", "old");
        continue;
      }
      EXPECT_EQ(r.exitCode, 3);
      ASSERT_TRUE(r.out.ends_with(OutOfMemory)) << r.out;
      // The report's first line comes just before the codec's memory and the restored image.
      failedInCodec = failedInCodec || r.out.find("ompressing: ") != std::string::npos;
      EXPECT_EQ(snapshot(), before);
    }
    EXPECT_TRUE(failedInCodec);
    EXPECT_TRUE(succeeded);
  }
}

#endif

// A file-size limit that the output passes part way: the write fails with EFBIG (the program
// ignores SIGXFSZ, which would otherwise end it with status 153), the message says so, the
// temporary is removed and the old output stays.
TEST_F(FaultTest, WriteFailingPartWayKeepsTheOldOutput) {
  put("page.pbm", pbmImage(512, 256, true));  // 16 KiB, and about as much compressed
  prepare({"page.pbm", "page.drel"});
  put("old.out", "old");
  ProgramSetup limited = setup();
  limited.fileSize = 4096;
  const std::vector<std::string> cases[] = {
      {"e", "page.pbm", "old.out"},
      {"e", "page.pbm", "old.out", "-t"},
      {"e", "page.pbm", "old.out", "-m"},
      {"d", "page.drel", "old.out"},
  };
  const auto before = snapshot();
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1] + (args.size() > 3 ? " " + args[3] : ""));
    const RunResult r = run(args, limited);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(r.out.ends_with(CannotWrite)) << r.out;
    EXPECT_EQ(r.err, "drel: old.out: File too large\n");
    EXPECT_EQ(snapshot(), before);
  }
}

// Ended by SIGINT or SIGTERM while coding: the program dies of the signal, nothing is written.
TEST_F(FaultTest, SignalDuringCodingLeavesNothing) {
  put("big.pbm", pbmImage(4096, 4096, true));  // 2^24 pixels of noise: a long run
  put("big.drel", "old");
  const auto before = snapshot();
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    RunningProgram child(binary_, {"big.pbm", "big.drel"}, terminalSetup());
    ASSERT_TRUE(child.waitFor("Compressing: "));
    kill(child.pid(), signal);
    const RunResult r = child.finish();
    EXPECT_EQ(r.signal, signal) << "exit code " << r.exitCode << ": " << r.out;
    EXPECT_EQ(snapshot(), before);
  }
}

// Whether process `pid` holds the output open: the unnamed file in `dir` (shown as
// "<dir>/#<inode> (deleted)"), or a named temporary beginning with `temporary`.
bool writesOutput(pid_t pid, const fs::path& dir, const std::string& temporary) {
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(e.path(), error).string();
    if (error || !target.starts_with(dir.string() + "/")) continue;
    const std::string name = target.substr(dir.string().size() + 1);
    if (name.starts_with("#") || name.starts_with(temporary)) return true;
  }
  return false;
}

// Every signal that ends a program by default, sent while the output is being written: the
// program dies of it, and the old output stays with nothing beside it. SIGKILL, which no
// handler sees, too, where the file system makes the output without a name. The program is
// stopped as soon as it holds its output open, so that the signal is sure to find the output
// half written.
TEST_F(FaultTest, SignalDuringTheWriteLeavesNothing) {
  put("blank.pbm", pbmImage(8192, 8192, false));  // 8 MiB to write back
  prepare({"blank.pbm", "blank.drel"});
  fs::remove(dir_ / "blank.pbm");
  put("blank.pbm", "old");
  const int probe = open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
  const bool unnamed = probe >= 0;
  if (probe >= 0) close(probe);
  const auto before = snapshot();
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGXCPU, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    if (signal == SIGKILL && !unnamed) {
      std::cout << "no O_TMPFILE in " << dir_ << ": SIGKILL not tried\n";
      continue;
    }
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      RunningProgram child(binary_, {"blank.drel", "blank.pbm"}, terminalSetup());
      ASSERT_TRUE(child.waitFor("Decompressing: "));
      while (!caught) {
        if (writesOutput(child.pid(), dir_, ".blank.pbm.")) {
          kill(child.pid(), SIGSTOP);
          // Still so once stopped: the program is between making its output and placing it.
          caught = writesOutput(child.pid(), dir_, ".blank.pbm.") &&
                   get("blank.pbm") == Bytes{'o', 'l', 'd'};
          if (!caught) kill(child.pid(), SIGCONT);
          break;
        }
        int status = 0;
        if (waitpid(child.pid(), &status, WNOHANG) == child.pid()) break;  // missed: finished
      }
      if (!caught) {
        child.finish();
        put("blank.pbm", "old");
        continue;
      }
      kill(child.pid(), signal);
      kill(child.pid(), SIGCONT);
      const RunResult r = child.finish();
      EXPECT_EQ(r.signal, signal) << "exit code " << r.exitCode << ": " << r.out;
    }
    ASSERT_TRUE(caught) << "the write was never caught in progress";
    EXPECT_EQ(snapshot(), before);
  }
}

// Inputs that are not regular files: a FIFO and a character device are read to their end, as
// standard input is; a folder is refused at once, in both directions.
TEST_F(FaultTest, SpecialFilesAsInputs) {
  const Bytes image = pbmImage(64, 16, true);
  put("page.pbm", image);
  prepare({"page.pbm", "page.drel"});
  const Bytes packed = get("page.drel");
  fs::remove(dir_ / "page.drel");
  fs::create_directory(dir_ / "folder.pbm");
  ASSERT_EQ(mkfifo((dir_ / "fifo.pbm").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo.drel").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string fifo;  // the FIFO the test writes `fed` into, if any
    Bytes fed;
    std::string input;  // the file for standard input, if any
    int exitCode;
    std::string output;  // the file written, if any
    Bytes written;
  };
  const std::string page = (dir_ / "page.pbm").string();
  const Case cases[] = {
      {{"e", "fifo.pbm", "a.drel"}, "fifo.pbm", image, "", 0, "a.drel", packed},
      {{"fifo.drel", "b.pbm"}, "fifo.drel", packed, "", 0, "b.pbm", image},
      {{"e", "/dev/stdin", "c.drel"}, "", {}, page, 0, "c.drel", packed},
      {{"e", "/dev/null", "d.drel"}, "", {}, "", 2, "", {}},  // empty: no image
      {{"d", "/dev/null", "d.pbm"}, "", {}, "", 1, "", {}},   // empty: too short
      {{"folder.pbm"}, "", {}, "", 1, "", {}},
      {{"d", "folder.pbm", "e.pbm"}, "", {}, "", 1, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto expected = snapshot();
    pid_t writer = -1;
    if (!c.fifo.empty()) {
      // The writer comes after the program has started and waits for it.
      writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        usleep(200000);
        std::ofstream(dir_ / c.fifo, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.fed.data()),
                   static_cast<std::streamsize>(c.fed.size()));
        _exit(0);
      }
    }
    ProgramSetup fed = setup();
    if (!c.input.empty()) fed.in = {Stream::File, c.input};
    const RunResult r = run(c.args, fed);
    if (writer > 0) waitpid(writer, nullptr, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.args[0] == "folder.pbm" || c.args[1] == "folder.pbm") {
      EXPECT_EQ(r.err, "drel: folder.pbm: Is a directory\n");
    }
    if (!c.output.empty()) expected[c.output] = snapshotOf(c.written);
    EXPECT_EQ(snapshot(), expected);
    if (!c.output.empty()) fs::remove(dir_ / c.output);
  }
}

// Endless input is refused once it passes the 4 GiB bound, and reading it never holds much more
// than the bound: the address space allows 4.5 GiB, which a buffer grown by doubling (the old
// and the new one at once, 6 GiB) would not get.
// A document read from a file, or restored from one, is coded page by page as a stream is: it
// fits an address space far smaller than the document itself, in both directions and for t.
#if DREL_ADDRESS_LIMITS
TEST_F(FaultTest, ADocumentFileTakesAFewPagesOfMemory) {
  const Bytes page = pbmImage(4096, 2048, false);  // 1 MiB of raster
  Bytes document;
  for (int k = 0; k < 48; ++k) document.insert(document.end(), page.begin(), page.end());
  put("doc.pbm", document);
  prepare({"e", "doc.pbm", "whole.drel"});
  // What the program needs to start, and 16 MiB more: a third of the document.
  rlim_t lowest = rlim_t{2} << 20;
  for (ProgramSetup limited = setup(); lowest <= (rlim_t{64} << 20); lowest += 256 * 1024) {
    limited.addressSpace = lowest;
    if (run({}, limited).exitCode == 0) break;
  }
  ProgramSetup limited = setup();
  limited.addressSpace = lowest + (rlim_t{16} << 20);
  const RunResult coded = run({"e", "doc.pbm", "doc.drel", "-j1"}, limited);
  ASSERT_EQ(coded.exitCode, 0) << coded.out;
  EXPECT_EQ(get("doc.drel"), get("whole.drel"));
  const RunResult decoded = run({"d", "doc.drel", "back.pbm", "-j1"}, limited);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.out;
  EXPECT_TRUE(get("back.pbm") == document);
  const RunResult tested = run({"t", "doc.drel", "-j1"}, limited);
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
}
#endif

#if DREL_ADDRESS_LIMITS
TEST_F(FaultTest, EndlessInputIsRefusedWithinTheBound) {
  ProgramSetup limited = setup();
  limited.addressSpace = rlim_t{9} << 29;  // 4.5 GiB
  limited.in = {Stream::File, "/dev/zero"};
  limited.out = {Stream::File, dir_.string() + ".stdout"};
  const std::vector<std::string> cases[] = {{"e", "-", "-"}, {"e", "/dev/zero", "zero.drel"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = run(args, limited);
    std::ifstream in(limited.out.file, std::ios::binary);
    const std::string out{std::istreambuf_iterator<char>(in), {}};
    fs::remove(limited.out.file);
    EXPECT_EQ(r.exitCode, 1) << out << r.err;
    // The message goes where the report would.
    EXPECT_EQ(args[2] == "-" ? r.err.substr(0, TooLarge.size()) : out, TooLarge) << r.err;
    EXPECT_TRUE(r.err.ends_with(": larger than 4294967295 bytes\n")) << r.err;
    EXPECT_TRUE(names().empty());
  }
}

#endif

// Outputs that exist and are not regular files are written as they are, never replaced: a FIFO
// (to its reader), /dev/null, and /dev/stdout wherever standard output goes; the report then
// keeps out of the data.
TEST_F(FaultTest, SpecialFilesAsOutputs) {
  const Bytes image = pbmImage(64, 16, true);
  put("page.pbm", image);
  prepare({"page.pbm", "page.drel"});
  const Bytes packed = get("page.drel");
  fs::remove(dir_ / "page.drel");
  ASSERT_EQ(mkfifo((dir_ / "fifo.out").c_str(), 0600), 0);

  // A FIFO: what its reader gets is the compressed file.
  Bytes received;
  std::thread reader([&] {
    std::ifstream in(dir_ / "fifo.out", std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), {});
  });
  const RunResult toFifo = run({"e", "page.pbm", "fifo.out"});
  reader.join();
  EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err;
  EXPECT_EQ(received, packed);

  const RunResult toNull = run({"e", "page.pbm", "/dev/null"});
  EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode)) << "/dev/null must stay a device";

  // /dev/stdout with standard output redirected to a file beside the folder: the file gets the
  // data alone, the report goes to standard error.
  ProgramSetup redirected = setup();
  redirected.out = {Stream::File, dir_.string() + ".stdout"};
  const RunResult toStdout = run({"e", "page.pbm", "/dev/stdout"}, redirected);
  EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
  std::ifstream in(redirected.out.file, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), packed);
  fs::remove(redirected.out.file);
  EXPECT_TRUE(toStdout.err.starts_with("Compressing: page.pbm")) << toStdout.err;
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));

  // /dev/stdout on the pipe the test reads: the image there, the report apart.
  put("page.drel", packed);
  const RunResult toPipe = run({"d", "page.drel", "/dev/stdout"});
  EXPECT_EQ(toPipe.exitCode, 0) << toPipe.err;
  EXPECT_EQ(Bytes(toPipe.out.begin(), toPipe.out.end()), image);
  EXPECT_TRUE(toPipe.err.starts_with("Decompressing: page.drel\n")) << toPipe.err;

  EXPECT_EQ(names(), (std::vector<std::string>{"fifo.out", "page.drel", "page.pbm"}));
}

// Names at the file system's limit of 255 bytes: the temporary's name is shortened to fit beside
// the longest legal target; a name past the limit fails cleanly, whether given or derived.
TEST_F(FaultTest, NamesAtTheLengthLimit) {
  const Bytes image = pbmImage(64, 16, true);
  put("page.pbm", image);
  const std::string longest(255, 'a');
  const RunResult written = run({"page.pbm", longest});
  ASSERT_EQ(written.exitCode, 0) << written.out;
  EXPECT_EQ(snapshot().size(), 2u);  // page.pbm and the output, no temporary
  fs::remove(dir_ / longest);

  const std::string input = std::string(251, 'b') + ".pbm";  // gives a 256-byte output name
  put(input, image);
  const auto before = snapshot();
  const std::vector<std::string> cases[] = {{"page.pbm", longest + "a"}, {input}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back().substr(0, 8) + "... of " + std::to_string(args.back().size()));
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(r.out.ends_with(CannotWrite)) << r.out;
    EXPECT_EQ(snapshot(), before);
  }
  const RunResult missing = run({std::string(256, 'c') + ".pbm"});
  EXPECT_EQ(missing.out, NotFound);
  EXPECT_EQ(missing.exitCode, 1);
}

}  // namespace
}  // namespace drel
