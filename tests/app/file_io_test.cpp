// POSIX file layer: whole-file reads, the atomic output and its clean-up on signals.
#include "app/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace drel {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "drel-app-XXXXXX").string();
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

TEST_F(FileIoTest, ReadsARegularFileWhole) {
  writeFile("in", "hello");
  InputFile in;
  ASSERT_TRUE(in.open(path("in")));
  ASSERT_EQ(in.size(), 5u);
  std::vector<uint8_t> data(5);
  ASSERT_TRUE(in.read(data.data(), data.size()));
  EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
  EXPECT_TRUE(in.atEnd());
}

TEST_F(FileIoTest, OpensOnlyRegularFiles) {
  fs::create_directory(path("folder"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // A FIFO without a writer must be refused at once, not waited on.
  for (const char* name : {"missing", "folder", "fifo"}) {
    SCOPED_TRACE(name);
    InputFile in;
    EXPECT_FALSE(in.open(path(name)));
  }
  InputFile empty;
  EXPECT_FALSE(empty.open(""));
}

TEST_F(FileIoTest, NoticesAFileThatChangesSizeWhileRead) {
  writeFile("grows", "abcd");
  writeFile("shrinks", "abcd");
  InputFile grows;
  InputFile shrinks;
  ASSERT_TRUE(grows.open(path("grows")));
  ASSERT_TRUE(shrinks.open(path("shrinks")));
  std::ofstream(path("grows"), std::ios::binary | std::ios::app) << "ef";
  fs::resize_file(path("shrinks"), 2);

  std::vector<uint8_t> data(4);
  ASSERT_TRUE(grows.read(data.data(), data.size()));
  EXPECT_FALSE(grows.atEnd());
  EXPECT_FALSE(shrinks.read(data.data(), data.size()));
}

TEST_F(FileIoTest, WritesTheTargetWithTheModeOfANewFile) {
  const mode_t previous = umask(027);
  const bool written =
      writeFileAtomically(path("out"), {bytesOf("head"), bytesOf(""), bytesOf("tail")});
  umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(readFile("out"), "headtail");
  EXPECT_EQ(fs::status(path("out")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(listing(), std::set<std::string>{"out"});
}

TEST_F(FileIoTest, ReplacesAnExistingFile) {
  writeFile("out", "a much longer old content");
  ASSERT_TRUE(writeFileAtomically(path("out"), {bytesOf("new")}));
  EXPECT_EQ(readFile("out"), "new");
  EXPECT_EQ(listing(), std::set<std::string>{"out"});
}

TEST_F(FileIoTest, TemporaryLivesBesideTheTargetUntilCommitted) {
  writeFile("out.drel", "old");
  {
    OutputFile out;
    ASSERT_TRUE(out.create(path("out.drel")));
    ASSERT_TRUE(out.write(bytesOf("partial")));
    const fs::path temporary = out.temporaryPath();
    EXPECT_EQ(temporary.parent_path(), dir_);
    EXPECT_EQ(temporary.filename().string().rfind(".out.drel.", 0), 0u) << temporary;
    EXPECT_TRUE(fs::exists(temporary));
    EXPECT_EQ(readFile("out.drel"), "old");
  }
  // Abandoned: the temporary is gone and the old file is as it was.
  EXPECT_EQ(listing(), std::set<std::string>{"out.drel"});
  EXPECT_EQ(readFile("out.drel"), "old");
}

TEST_F(FileIoTest, FailureLeavesNoTemporaryAndTheTargetUntouched) {
  // A target that is a non-empty folder cannot be replaced by a file.
  fs::create_directory(path("busy"));
  writeFile("busy/keep", "kept");
  EXPECT_FALSE(writeFileAtomically(path("busy"), {bytesOf("data")}));
  EXPECT_EQ(listing(), std::set<std::string>{"busy"});
  EXPECT_EQ(readFile("busy/keep"), "kept");

  EXPECT_FALSE(writeFileAtomically(path("no/such/folder/out"), {bytesOf("data")}));
  EXPECT_FALSE(writeFileAtomically("", {bytesOf("data")}));
  EXPECT_EQ(listing(), std::set<std::string>{"busy"});
}

TEST_F(FileIoTest, LongBaseNameStillFitsItsTemporary) {
  const std::string name(250, 'n');
  ASSERT_TRUE(writeFileAtomically(path(name), {bytesOf("x")}));
  EXPECT_EQ(listing(), std::set<std::string>{name});
}

TEST_F(FileIoTest, SignalRemovesTheTemporaryAndEndsTheProgram) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OutputFile out;
      if (!out.create(path("out")) || !out.write(bytesOf("partial"))) _exit(10);
      raise(signal);
      _exit(11);  // not reached: the signal ends the program
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(listing().empty());
  }
}

TEST_F(FileIoTest, IgnoredSignalStaysIgnoredAndHandlersAreRestored) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGHUP, SIG_IGN);
    OutputFile out;
    if (!out.create(path("out")) || !out.write(bytesOf("data"))) _exit(10);
    raise(SIGHUP);
    if (!out.commit()) _exit(11);
    struct sigaction term {};
    struct sigaction hup {};
    sigaction(SIGTERM, nullptr, &term);
    sigaction(SIGHUP, nullptr, &hup);
    _exit(term.sa_handler == SIG_DFL && hup.sa_handler == SIG_IGN ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile("out"), "data");
  EXPECT_EQ(listing(), std::set<std::string>{"out"});
}

// Pipes have no size: they are read to their end, and no further than one byte past the limit.
TEST_F(FileIoTest, ReadsAPipeToItsEndUpToTheLimit) {
  struct Case {
    size_t length;
    uint64_t limit;
    ReadOutcome outcome;
  };
  const Case cases[] = {
      {0, 10, ReadOutcome::Complete},          {10, 10, ReadOutcome::Complete},
      {11, 10, ReadOutcome::TooLarge},         {300000, 300000, ReadOutcome::Complete},
      {300001, 300000, ReadOutcome::TooLarge}, {300000, 1000, ReadOutcome::TooLarge},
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
  EXPECT_TRUE(writeData(fds[1], bytesOf("open")));
  close(fds[0]);
  EXPECT_FALSE(writeData(fds[1], bytesOf("closed")));
  std::signal(SIGPIPE, previous);
  close(fds[1]);
}

}  // namespace
}  // namespace drel
