// POSIX file layer: whole-file reads, what output names stand for, the atomic output and its
// clean-up on signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/input_file.h"
#include "app/output_file.h"
#include "app/output_target.h"
#include "app/posix_io.h"
#include "support/scratch_folder.h"

namespace drel {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (test::scratchRoot() / "drel-app-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }

  std::string readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST_F(FileIoTest, ReadsARegularFileWholeAndGivesItsModeOn) {
  writeFile("in", "hello");
  fs::permissions(path("in"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  InputFile in;
  ASSERT_EQ(in.open(path("in")), 0);
  std::vector<uint8_t> data;
  ASSERT_EQ(in.read(data, 100), ReadOutcome::Complete);
  EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
  EXPECT_EQ(in.outputMode(), 0640u);

  InputFile small;
  ASSERT_EQ(small.open(path("in")), 0);
  EXPECT_EQ(small.read(data, 4), ReadOutcome::TooLarge);
}

// Regular files, FIFOs and character devices are read; folders and the rest are refused at
// once, each with its own error code.
TEST_F(FileIoTest, OpensFilesFifosAndCharacterDevicesOnly) {
  fs::create_directory(path("folder"));
  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {{path("missing"), ENOENT}, {path("folder"), EISDIR}, {"", ENOENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputFile in;
    EXPECT_EQ(in.open(c.name), c.error);
    EXPECT_EQ(in.error(), c.error);
  }

  InputFile null;
  ASSERT_EQ(null.open("/dev/null"), 0);
  std::vector<uint8_t> data = {1};
  EXPECT_EQ(null.read(data, 10), ReadOutcome::Complete);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(null.outputMode(), newFileMode());

  InputFile zero;
  ASSERT_EQ(zero.open("/dev/zero"), 0);
  EXPECT_EQ(zero.read(data, 3 << 20), ReadOutcome::TooLarge);
  EXPECT_TRUE(data.empty());
}

// A FIFO is waited on for its writer (opened without waiting, it would read as empty) and read
// to its end.
TEST_F(FileIoTest, ReadsAFifoFromAWriterThatComesLater) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string sent(200000, 'f');
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    usleep(100000);
    std::ofstream(path("fifo"), std::ios::binary) << sent;
    _exit(0);
  }
  InputFile in;
  ASSERT_EQ(in.open(path("fifo")), 0);
  std::vector<uint8_t> data;
  EXPECT_EQ(in.read(data, 1 << 20), ReadOutcome::Complete);
  EXPECT_EQ(std::string(data.begin(), data.end()), sent);
  EXPECT_EQ(in.outputMode(), newFileMode());
  waitpid(writer, nullptr, 0);
}

TEST_F(FileIoTest, NoticesAFileThatChangesSizeWhileRead) {
  writeFile("grows", "abcd");
  writeFile("shrinks", "abcd");
  InputFile grows;
  InputFile shrinks;
  ASSERT_EQ(grows.open(path("grows")), 0);
  ASSERT_EQ(shrinks.open(path("shrinks")), 0);
  std::ofstream(path("grows"), std::ios::binary | std::ios::app) << "ef";
  fs::resize_file(path("shrinks"), 2);

  std::vector<uint8_t> data;
  EXPECT_EQ(grows.read(data, 100), ReadOutcome::Failed);
  EXPECT_EQ(grows.error(), ChangedWhileRead);
  EXPECT_EQ(shrinks.read(data, 100), ReadOutcome::Failed);
  EXPECT_EQ(shrinks.error(), ChangedWhileRead);
  EXPECT_EQ(errorText(ChangedWhileRead), "changed size while being read");
  EXPECT_EQ(errorText(ENOENT), "No such file or directory");
}

constexpr OutputFile::Temporary BothKinds[] = {OutputFile::Temporary::Unnamed,
                                               OutputFile::Temporary::Named};

const char* kindName(OutputFile::Temporary kind) {
  return kind == OutputFile::Temporary::Unnamed ? "unnamed" : "named";
}

// The mode is the one asked for, whatever the umask, for a new target and a replaced one.
TEST_F(FileIoTest, WritesTheTargetWithTheModeGiven) {
  const mode_t previous = umask(077);
  for (const OutputFile::Temporary kind : BothKinds) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::string(kindName(kind)) + (exists ? ", replacing" : ", new"));
      if (exists) writeFile("out", "a much longer old content");
      OutputFile out;
      ASSERT_EQ(out.create(path("out"), 0640, kind), 0);
      ASSERT_EQ(out.write(bytesOf("head")), 0);
      ASSERT_EQ(out.write(bytesOf("tail")), 0);
      ASSERT_EQ(out.commit(), 0);
      EXPECT_EQ(readFile("out"), "headtail");
      EXPECT_EQ(fs::status(path("out")).permissions(),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      EXPECT_EQ(listing(), std::set<std::string>{"out"});
      fs::remove(path("out"));
    }
  }
  umask(previous);
  ASSERT_EQ(writeFileAtomically(path("out"), 0604, {bytesOf("a"), bytesOf(""), bytesOf("b")}), 0);
  EXPECT_EQ(readFile("out"), "ab");
  EXPECT_EQ(fs::status(path("out")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}

// Makes every later call of system call `number` in this process fail with `error`, as a file
// system without that operation would.
bool failSystemCall(long number, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// On FAT and FUSE file systems without permissions fchmod fails with EPERM or EOPNOTSUPP and
// every file has the mount's mode: the output is written all the same. Any other failure of
// fchmod is a failure of the write.
TEST_F(FileIoTest, AFileSystemWithoutPermissionsStillTakesTheOutput) {
  struct Case {
    int error;
    bool written;
  };
  for (const Case c : {Case{EPERM, true}, Case{EOPNOTSUPP, true}, Case{EIO, false}}) {
    for (const OutputFile::Temporary kind : BothKinds) {
      SCOPED_TRACE(std::string(kindName(kind)) + " " + std::strerror(c.error));
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (!failSystemCall(SYS_fchmod, c.error)) _exit(10);
        OutputFile out;
        if (out.create(path("out"), 0640, kind) != 0 || out.write(bytesOf("data")) != 0) {
          _exit(11);
        }
        _exit(out.commit() == (c.written ? 0 : c.error) ? 0 : 12);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(listing(), c.written ? std::set<std::string>{"out"} : std::set<std::string>{});
      if (c.written) {
        EXPECT_EQ(readFile("out"), "data");
      }
      fs::remove(path("out"));
    }
  }
}

// The look before the output is put in place: a free name is taken without replacing a file
// that comes meanwhile, and a file found there is replaced only when the check lets it; a
// refusal leaves the file and no temporary.
TEST_F(FileIoTest, ACheckDecidesOverTheFileFoundAtCommitTime) {
  for (const OutputFile::Temporary kind : BothKinds) {
    for (const bool allowed : {false, true}) {
      SCOPED_TRACE(std::string(kindName(kind)) + (allowed ? ", allowed" : ", refused"));
      OutputFile out;
      ASSERT_EQ(out.create(path("out"), 0644, kind), 0);
      ASSERT_EQ(out.write(bytesOf("new")), 0);
      writeFile("out", "came meanwhile");
      std::vector<std::string> asked;
      const int error = out.commit([&](const std::string& at) {
        asked.push_back(at);
        return allowed ? 0 : ReplaceRefused;
      });
      EXPECT_EQ(error, allowed ? 0 : ReplaceRefused);
      EXPECT_EQ(asked, std::vector<std::string>{path("out")});
      EXPECT_EQ(readFile("out"), allowed ? "new" : "came meanwhile");
      EXPECT_EQ(listing(), std::set<std::string>{"out"});
      fs::remove(path("out"));
    }
    // Nothing there: the check is not asked.
    OutputFile out;
    ASSERT_EQ(out.create(path("out"), 0644, kind), 0);
    ASSERT_EQ(out.write(bytesOf("new")), 0);
    EXPECT_EQ(out.commit([](const std::string&) { return ReplaceRefused; }), 0);
    EXPECT_EQ(readFile("out"), "new");
    fs::remove(path("out"));
  }
}

// Where the file system has O_TMPFILE the output has no name at all until committed; otherwise
// a named temporary lives beside the target. Abandoned, either leaves the folder as it was.
TEST_F(FileIoTest, OutputIsInvisibleOrBesideTheTargetUntilCommitted) {
  for (const OutputFile::Temporary kind : BothKinds) {
    SCOPED_TRACE(kindName(kind));
    writeFile("out.drel", "old");
    {
      OutputFile out;
      ASSERT_EQ(out.create(path("out.drel"), 0644, kind), 0);
      ASSERT_EQ(out.write(bytesOf("partial")), 0);
      if (out.isUnnamed()) {
        EXPECT_TRUE(out.temporaryPath().empty());
        EXPECT_EQ(listing(), std::set<std::string>{"out.drel"});
      } else {
        const fs::path temporary = out.temporaryPath();
        EXPECT_EQ(temporary.parent_path(), dir_);
        EXPECT_EQ(temporary.filename().string().rfind(".out.drel.", 0), 0u) << temporary;
        EXPECT_TRUE(fs::exists(temporary));
      }
      EXPECT_EQ(readFile("out.drel"), "old");
    }
    EXPECT_EQ(listing(), std::set<std::string>{"out.drel"});
    EXPECT_EQ(readFile("out.drel"), "old");
  }
  OutputFile named;
  ASSERT_EQ(named.create(path("x"), 0644, OutputFile::Temporary::Named), 0);
  EXPECT_FALSE(named.isUnnamed());
}

TEST_F(FileIoTest, FailureLeavesNoTemporaryAndTheTargetUntouched) {
  // A target that is a non-empty folder cannot be replaced by a file.
  fs::create_directory(path("busy"));
  writeFile("busy/keep", "kept");
  for (const OutputFile::Temporary kind : BothKinds) {
    SCOPED_TRACE(kindName(kind));
    OutputFile out;
    int error = out.create(path("busy"), 0644, kind);
    if (error == 0) error = out.write(bytesOf("data"));
    if (error == 0) error = out.commit();
    EXPECT_NE(error, 0);
    EXPECT_EQ(listing(), std::set<std::string>{"busy"});
    EXPECT_EQ(readFile("busy/keep"), "kept");
  }
  EXPECT_EQ(writeFileAtomically(path("no/such/folder/out"), 0644, {bytesOf("data")}), ENOENT);
  EXPECT_NE(writeFileAtomically("", 0644, {bytesOf("data")}), 0);
  EXPECT_EQ(listing(), std::set<std::string>{"busy"});
  // Every failure gave the signals back.
  struct sigaction term {};
  sigaction(SIGTERM, nullptr, &term);
  EXPECT_EQ(term.sa_handler, SIG_DFL);
}

TEST_F(FileIoTest, LongBaseNameStillFitsItsTemporary) {
  const std::string name(250, 'n');
  for (const OutputFile::Temporary kind : BothKinds) {
    // A second round replaces the first: the unnamed file then needs a temporary name too.
    for (const char* content : {"x", "y"}) {
      SCOPED_TRACE(std::string(kindName(kind)) + " " + content);
      OutputFile out;
      ASSERT_EQ(out.create(path(name), 0644, kind), 0);
      ASSERT_EQ(out.write(bytesOf(content)), 0);
      ASSERT_EQ(out.commit(), 0);
      EXPECT_EQ(listing(), std::set<std::string>{name});
      EXPECT_EQ(readFile(name), content);
    }
  }
}

// Every signal that would end the program, sent while the output is written: the program dies
// of it and leaves nothing behind, with either kind of temporary; with a named one the signals of
// a crash as well. With an unnamed one, so does SIGKILL, which no handler sees.
TEST_F(FileIoTest, SignalRemovesTheTemporaryAndEndsTheProgram) {
  const std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGKILL};
  // A named temporary would outlive a crash: these are caught while one exists.
  const std::vector<int> fatal = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE,
                                  SIGTRAP, SIGSYS,  SIGPWR, SIGIO,  SIGSTKFLT};
  for (const OutputFile::Temporary kind : BothKinds) {
    std::vector<int> sent = signals;
    if (kind == OutputFile::Temporary::Named) sent.insert(sent.end(), fatal.begin(), fatal.end());
    for (const int signal : sent) {
      SCOPED_TRACE(std::string(kindName(kind)) + " " + strsignal(signal));
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // No core files from the signals that would dump one.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        OutputFile out;
        if (out.create(path("out"), 0644, kind) != 0 || out.write(bytesOf("partial")) != 0) {
          _exit(10);
        }
        const char unnamed = out.isUnnamed() ? 'u' : 'n';
        if (write(ready[1], &unnamed, 1) != 1) _exit(12);
        pause();
        _exit(11);  // not reached: the signal ends the program
      }
      close(ready[1]);
      char unnamed = 0;
      ASSERT_EQ(read(ready[0], &unnamed, 1), 1);
      close(ready[0]);
      if (signal == SIGKILL && unnamed != 'u') {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        if (kind == OutputFile::Temporary::Unnamed) {
          ADD_FAILURE() << "no O_TMPFILE in " << dir_ << ": SIGKILL cannot be survived";
        }
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        continue;
      }
      kill(child, signal);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_TRUE(listing().empty());
    }
  }
}

TEST_F(FileIoTest, IgnoredSignalStaysIgnoredAndHandlersAreRestored) {
  for (const OutputFile::Temporary kind : BothKinds) {
    SCOPED_TRACE(kindName(kind));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGHUP, SIG_IGN);
      OutputFile out;
      if (out.create(path("out"), 0644, kind) != 0 || out.write(bytesOf("data")) != 0) _exit(10);
      raise(SIGHUP);
      if (out.commit() != 0) _exit(11);
      struct sigaction term {};
      struct sigaction hup {};
      struct sigaction usr1 {};
      sigaction(SIGTERM, nullptr, &term);
      sigaction(SIGHUP, nullptr, &hup);
      sigaction(SIGUSR1, nullptr, &usr1);
      _exit(term.sa_handler == SIG_DFL && hup.sa_handler == SIG_IGN && usr1.sa_handler == SIG_DFL
                ? 0
                : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile("out"), "data");
    EXPECT_EQ(listing(), std::set<std::string>{"out"});
  }
}

// Pipes have no size: they are read to their end, and no further than one byte past the limit.
TEST_F(FileIoTest, ReadsAPipeToItsEndUpToTheLimit) {
  struct Case {
    size_t length;
    uint64_t limit;
    ReadOutcome outcome;
  };
  const Case cases[] = {
      {0, 10, ReadOutcome::Complete},
      {10, 10, ReadOutcome::Complete},
      {11, 10, ReadOutcome::TooLarge},
      {300000, 300000, ReadOutcome::Complete},
      {300001, 300000, ReadOutcome::TooLarge},
      {300000, 1000, ReadOutcome::TooLarge},
      // Across the pieces a stream is read in.
      {(3 << 20) + 5, (3 << 20) + 5, ReadOutcome::Complete},
      {(3 << 20) + 6, (3 << 20) + 5, ReadOutcome::TooLarge},
      {1 << 20, 1 << 20, ReadOutcome::Complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, limit " << c.limit);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string sent(c.length, '\0');
    for (size_t k = 0; k < sent.size(); ++k) sent[k] = static_cast<char>(k * 7 % 251);
    // A writer on the other end, in more pieces than one pipe buffer holds.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(fds[0]);
      std::signal(SIGPIPE, SIG_DFL);
      for (size_t at = 0; at < sent.size();) {
        const ssize_t n = write(fds[1], sent.data() + at, std::min<size_t>(4000, sent.size() - at));
        if (n <= 0) _exit(0);
        at += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(fds[1]);
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(readToEnd(fds[0], bytes, c.limit), c.outcome);
    close(fds[0]);
    waitpid(writer, nullptr, 0);
    if (c.outcome == ReadOutcome::Complete) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), sent);
    } else {
      EXPECT_TRUE(bytes.empty());
    }
  }
}

// A redirected file is read from where it stands and measured before anything is read.
TEST_F(FileIoTest, ReadsARedirectedFileFromItsPosition) {
  writeFile("in", "0123456789abcdefghij");
  const int fd = ::open(path("in").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(readToEnd(fd, bytes, 14), ReadOutcome::TooLarge);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5) << "refused without reading";
  EXPECT_EQ(readToEnd(fd, bytes, 15), ReadOutcome::Complete);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "56789abcdefghij");
  close(fd);

  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(readToEnd(folder, bytes, 100), ReadOutcome::Failed);
  close(folder);
}

TEST_F(FileIoTest, DataWritesReportAClosedPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(writeData(fds[1], bytesOf("open")), 0);
  close(fds[0]);
  EXPECT_EQ(writeData(fds[1], bytesOf("closed")), EPIPE);
  std::signal(SIGPIPE, previous);
  close(fds[1]);
}

// What an output name stands for: the file at the end of its links (replaced in that file's
// folder), a device or FIFO written as it is, or the program's own standard output.
TEST_F(FileIoTest, OutputNamesAreFollowedToWhatTheyStandFor) {
  fs::create_directories(path("real"));
  writeFile("real/page.drel", "old");
  fs::create_symlink("real/page.drel", path("link"));
  fs::create_symlink("../link", path("real/link2"));      // a chain through two folders
  fs::create_symlink("real/new.drel", path("dangling"));  // to a name not made yet
  fs::create_symlink("loop", path("loop"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  using Kind = OutputTarget::Kind;
  struct Case {
    std::string name;
    int error;
    Kind kind;
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {path("new.drel"), 0, Kind::Replace, path("new.drel"), false},
      {path("real/page.drel"), 0, Kind::Replace, path("real/page.drel"), true},
      {path("link"), 0, Kind::Replace, path("real/page.drel"), true},
      {path("real/link2"), 0, Kind::Replace, path("real/../real/page.drel"), true},
      {path("dangling"), 0, Kind::Replace, path("real/new.drel"), false},
      {path("fifo"), 0, Kind::Direct, path("fifo"), false},
      {"/dev/null", 0, Kind::Direct, "/dev/null", false},
      {path("real"), EISDIR, Kind::Replace, "", false},
      {path("loop"), ELOOP, Kind::Replace, "", false},
      {path("nofolder/x"), 0, Kind::Replace, path("nofolder/x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputTarget target;
    ASSERT_EQ(findOutputTarget(c.name, target), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(target.kind, c.kind);
    EXPECT_EQ(target.path, c.path);
    EXPECT_EQ(target.exists, c.exists);
    EXPECT_FALSE(target.terminal);
  }

  // Written through the link, the link stays and the file it names is replaced.
  OutputTarget target;
  ASSERT_EQ(findOutputTarget(path("real/link2"), target), 0);
  ASSERT_EQ(writeOutput(target, 0600, bytesOf("new")), 0);
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_TRUE(fs::is_symlink(path("real/link2")));
  EXPECT_EQ(readFile("real/page.drel"), "new");
  ASSERT_EQ(findOutputTarget(path("dangling"), target), 0);
  ASSERT_EQ(writeOutput(target, 0600, bytesOf("made")), 0);
  EXPECT_TRUE(fs::is_symlink(path("dangling")));
  EXPECT_EQ(readFile("real/new.drel"), "made");
}

// /proc/self/fd/N says 64 bytes in lstat whatever it names: a longer path is still followed to
// the file, which is then replaced in its own folder.
TEST_F(FileIoTest, DescriptorLinksOfAnyLengthAreFollowed) {
  const std::string folder = std::string(100, 'f') + "/" + std::string(100, 'g');
  fs::create_directories(path(folder));
  const std::string file = path(folder + "/page.drel");
  writeFile(folder + "/page.drel", "old");
  ASSERT_GT(file.size(), 200u);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  OutputTarget target;
  const int error = findOutputTarget("/proc/self/fd/" + std::to_string(fd), target);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(target.kind, OutputTarget::Kind::Replace);
  EXPECT_EQ(target.path, file);
  EXPECT_TRUE(target.exists);
  EXPECT_EQ(writeOutput(target, 0644, bytesOf("new")), 0);
  close(fd);
  EXPECT_EQ(readFile(folder + "/page.drel"), "new");
  EXPECT_EQ(listing(), std::set<std::string>{std::string(100, 'f')});
}

// Names of standard output itself, while it is redirected to a file of the folder.
TEST_F(FileIoTest, StandardOutputIsKnownByAnyOfItsNames) {
  const int file = ::open(path("redirected").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(file, STDOUT_FILENO), 0);
  std::vector<OutputTarget::Kind> kinds;
  const std::string names[] = {"/dev/stdout", "/proc/self/fd/1", path("redirected"), path("other")};
  for (const std::string& name : names) {
    OutputTarget target;
    kinds.push_back(findOutputTarget(name, target) == 0 ? target.kind : OutputTarget::Kind::Direct);
  }
  OutputTarget standard;
  findOutputTarget("/dev/stdout", standard);
  const int written = writeOutput(standard, 0644, bytesOf("data"));
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(file);
  using Kind = OutputTarget::Kind;
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::StandardOutput, Kind::StandardOutput,
                                      Kind::StandardOutput, Kind::Replace}));
  EXPECT_EQ(written, 0);
  EXPECT_EQ(readFile("redirected"), "data");
  EXPECT_TRUE(fs::is_symlink("/dev/stdout") || !fs::exists("/dev/stdout"));
}

// A FIFO output is opened as it is and waits for its reader; nothing is made beside it.
TEST_F(FileIoTest, WritesIntoAFifoDirectly) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    std::ifstream in(path("fifo"), std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), {}};
    _exit(got == "through the fifo" ? 0 : 1);
  }
  OutputTarget target;
  ASSERT_EQ(findOutputTarget(path("fifo"), target), 0);
  EXPECT_EQ(writeOutput(target, 0644, bytesOf("through the fifo")), 0);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(listing(), std::set<std::string>{"fifo"});
}

TEST_F(FileIoTest, LeadingBytesAndWriteAccessOfAnExistingOutput) {
  writeFile("image", "P4\n8 8\n");
  writeFile("short", "B");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(leadingBytes(path("image"), 4), "P4\n8");
  EXPECT_EQ(leadingBytes(path("short"), 4), "B");
  EXPECT_EQ(leadingBytes(path("missing"), 4), "");
  EXPECT_EQ(leadingBytes(path("fifo"), 4), "") << "a FIFO is not read, nor waited on";
  writeFile("secret", "P4\n8 8\n");
  fs::permissions(path("secret"), fs::perms::owner_write);
  // Root reads anything; anyone else cannot tell what the file holds.
  EXPECT_EQ(leadingBytes(path("secret"), 4),
            geteuid() == 0 ? std::optional<std::string>("P4\n8") : std::nullopt);

  fs::permissions(path("image"), fs::perms::owner_read | fs::perms::group_read);
  // Root may write any file; everyone else is told no by a read-only one.
  EXPECT_EQ(writableError(path("image")), geteuid() == 0 ? 0 : EACCES);
  EXPECT_EQ(writableError(path("short")), 0);
}

}  // namespace
}  // namespace drel
