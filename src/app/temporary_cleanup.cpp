// Signal clean-up of a named temporary output.
#include "app/temporary_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <iterator>

namespace drel {
namespace {

// The temporary to remove if the program is ended by a signal. A lock-free atomic pointer is
// safe to read in a handler; the string it points to lives in the OutputFile and is not
// changed while registered.
std::atomic<const char*> pendingTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

// Every signal whose default action ends the process without a core dump being the point,
// and which a user or the system sends to stop a run. SIGXFSZ is not among them: the driver
// ignores it, so that a write past the file size limit fails with EFBIG and is told.
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                 SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
// The other catchable signals whose default action ends the process: a crash, an abort, or
// signals that only the system sends. Caught only while a named temporary exists, since an
// unnamed one goes with the process anyway.
constexpr int FatalSignals[] = {SIGABRT,   SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS,
#ifdef SIGPWR
                                SIGPWR,
#endif
#ifdef SIGSTKFLT
                                SIGSTKFLT,
#endif
                                SIGIO};

struct Saved {
  struct sigaction action;
  bool armed = false;
};
Saved savedEnding[std::size(EndingSignals)];
Saved savedFatal[std::size(FatalSignals)];

void removeTemporaryAndDie(int signal) {
  const char* path = pendingTemporary.load();
  if (path != nullptr) unlink(path);
  // Die of the same signal, so the parent sees what happened.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

template <size_t N>
void armAll(const int (&signals)[N], Saved (&saved)[N]) {
  struct sigaction action {};
  action.sa_handler = removeTemporaryAndDie;
  sigemptyset(&action.sa_mask);
  for (size_t k = 0; k < N; ++k) {
    if (saved[k].armed) continue;
    sigaction(signals[k], nullptr, &saved[k].action);
    saved[k].armed = true;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (saved[k].action.sa_handler != SIG_IGN) sigaction(signals[k], &action, nullptr);
  }
}

template <size_t N>
void disarmAll(const int (&signals)[N], Saved (&saved)[N]) {
  for (size_t k = 0; k < N; ++k) {
    if (!saved[k].armed) continue;
    sigaction(signals[k], &saved[k].action, nullptr);
    saved[k].armed = false;
  }
}

}  // namespace

void TemporaryCleanup::arm(Scope scope) {
  if (scope == Scope::Ending) {
    armAll(EndingSignals, savedEnding);
  } else {
    armAll(FatalSignals, savedFatal);
  }
}

void TemporaryCleanup::disarm() {
  disarmAll(EndingSignals, savedEnding);
  disarmAll(FatalSignals, savedFatal);
}

void TemporaryCleanup::registerPath(const char* path) { pendingTemporary.store(path); }

const char* TemporaryCleanup::registeredPath() { return pendingTemporary.load(); }

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : EndingSignals) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace drel
