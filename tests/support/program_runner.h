// The one way the tests start the built program: fork, set up the child's streams, limits,
// umask, user and environment, exec, then feed its standard input and collect what it writes,
// all at once so that no pipe fills up and stalls it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace drel::test {

// Where a child's standard stream comes from or goes to.
struct Stream {
  enum Kind {
    Pipe,        // the test's end feeds standard input, or collects what is written
    File,        // `file` opened as the stream
    ClosedPipe,  // a pipe whose other end the test closes at once
    Terminal,    // a pseudo-terminal the test reads
  } kind = Pipe;
  std::filesystem::path file;
};

// The user and group a root test run drops to where permissions must bind, and the exit code
// of a child that could not start the program as that user.
inline constexpr uid_t NobodyId = 65534;
inline constexpr int CannotRunUnprivileged = 124;

struct ProgramSetup {
  std::filesystem::path folder;  // the child's working folder
  std::vector<uint8_t> input;    // fed to standard input when it is a Pipe
  Stream in, out, err;
  rlim_t addressSpace = RLIM_INFINITY;
  rlim_t fileSize = RLIM_INFINITY;
  mode_t umaskValue = 022;
  // A root test run drops to the user nobody, so that file permissions bind.
  bool unprivileged = false;
  // TERM=xterm and no NO_COLOR, so that a terminal shows whether the program chose colours.
  bool colourEnvironment = false;
  // A run that takes longer is taken to hang and killed.
  std::chrono::seconds deadline{120};
};

struct ProgramResult {
  int exitCode = -1;      // when the program exited
  int signal = 0;         // when a signal ended it
  bool timedOut = false;  // killed by the runner after the deadline
  std::string out;
  std::string err;
  std::string terminal;  // what the program wrote to a Terminal stream
  size_t outReads = 0;   // reads that took something from a standard output Pipe
  // The exit status as a shell shows it: 128 + the signal for a program a signal ended.
  int status() const { return signal != 0 ? 128 + signal : exitCode; }
};

// One running program. The destructor kills and reaps a program not finished.
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& binary, const std::vector<std::string>& args,
                 const ProgramSetup& setup)
      : deadline_(std::chrono::steady_clock::now() + setup.deadline), input_(setup.input) {
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    int slave = -1;
    if (setup.out.kind == Stream::Terminal || setup.err.kind == Stream::Terminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
      slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
      if (slave < 0) return;
    }
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return;
    // Made before the fork: a test may run threads, and the child must not allocate.
    std::string program = binary.string();
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Opened before a drop to nobody, who needs no search right on the build folder then.
    const int programFd = open(binary.c_str(), O_RDONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      auto attach = [&](const Stream& s, int pipeEnd, int target, int flags) {
        int fd = pipeEnd;
        if (s.kind == Stream::File) fd = open(s.file.c_str(), flags, 0644);
        if (s.kind == Stream::Terminal) fd = slave;
        if (fd < 0 || dup2(fd, target) < 0) _exit(126);
      };
      attach(setup.in, inPipe[0], STDIN_FILENO, O_RDONLY);
      attach(setup.out, outPipe[1], STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
      attach(setup.err, errPipe[1], STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
      for (int fd :
           {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1], master_, slave}) {
        if (fd > STDERR_FILENO) close(fd);
      }
      const rlimit as{setup.addressSpace, setup.addressSpace};
      const rlimit fsize{setup.fileSize, setup.fileSize};
      // No core files in the test's folder from the signals whose default makes one.
      const rlimit core{0, 0};
      if (chdir(setup.folder.c_str()) != 0 || setrlimit(RLIMIT_AS, &as) != 0 ||
          setrlimit(RLIMIT_FSIZE, &fsize) != 0 || setrlimit(RLIMIT_CORE, &core) != 0) {
        _exit(126);
      }
      umask(setup.umaskValue);
      // The test may ignore these; the program must not inherit that, it decides for itself.
      std::signal(SIGPIPE, SIG_DFL);
      std::signal(SIGXFSZ, SIG_DFL);
      if (setup.colourEnvironment) {
        setenv("TERM", "xterm", 1);
        unsetenv("NO_COLOR");
      }
      if (setup.unprivileged && geteuid() == 0) {
        if (programFd < 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0) _exit(125);
        fexecve(programFd, argv.data(), environ);
        _exit(CannotRunUnprivileged);
      }
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (programFd >= 0) close(programFd);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (slave >= 0) close(slave);
    inFd_ = inPipe[1];
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (setup.out.kind == Stream::ClosedPipe) closeFd(outFd_);
    if (setup.in.kind != Stream::Pipe) closeFd(inFd_);
    if (inFd_ >= 0) fcntl(inFd_, F_SETFL, O_NONBLOCK);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() {
    for (int* fd : {&inFd_, &outFd_, &errFd_, &master_}) closeFd(*fd);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // Serves the streams until `text` has appeared on standard output or the terminal, or they
  // are all closed; whether it appeared.
  bool waitFor(std::string_view text) {
    while (result_.out.find(text) == std::string::npos &&
           result_.terminal.find(text) == std::string::npos) {
      if (!serve()) return false;
    }
    return true;
  }

  // Serves the streams to their end and waits for the program.
  ProgramResult finish() {
    while (serve()) {
    }
    if (std::chrono::steady_clock::now() >= deadline_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      result_.timedOut = true;
    }
    for (int* fd : {&inFd_, &outFd_, &errFd_, &master_}) closeFd(*fd);
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    }
    return result_;
  }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  // One round of feeding and collecting; false once every stream is closed or time is up.
  bool serve() {
    std::vector<pollfd> fds;
    for (int fd : {inFd_, outFd_, errFd_, master_}) {
      if (fd >= 0) fds.push_back({fd, static_cast<short>(fd == inFd_ ? POLLOUT : POLLIN), 0});
    }
    if (fds.empty()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == inFd_) {
        // A reader that went away is no failure of the test: the program decides what to read.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        const ssize_t n =
            fed_ < input_.size() ? write(p.fd, input_.data() + fed_, input_.size() - fed_) : 0;
        std::signal(SIGPIPE, previous);
        if (n > 0) fed_ += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || n == 0 || fed_ == input_.size()) {
          closeFd(inFd_);
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A terminal whose last writer closed it reads as EIO.
        for (int* fd : {&outFd_, &errFd_, &master_}) {
          if (*fd == p.fd) closeFd(*fd);
        }
        continue;
      }
      std::string& text = p.fd == outFd_   ? result_.out
                          : p.fd == errFd_ ? result_.err
                                           : result_.terminal;
      text.append(buffer, static_cast<size_t>(n));
      if (p.fd == outFd_) ++result_.outReads;
    }
    return true;
  }

  std::chrono::steady_clock::time_point deadline_;
  std::vector<uint8_t> input_;
  size_t fed_ = 0;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int master_ = -1;
  ProgramResult result_;
};

// Runs the program to its end.
inline ProgramResult runProgram(const std::filesystem::path& binary,
                                const std::vector<std::string>& args, const ProgramSetup& setup) {
  RunningProgram program(binary, args, setup);
  return program.finish();
}

}  // namespace drel::test
