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
constexpr int CleanupSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
struct sigaction previousActions[std::size(CleanupSignals)];

void removeTemporaryAndDie(int signal) {
  const char* path = pendingTemporary.load();
  if (path != nullptr) unlink(path);
  // Die of the same signal, so the parent sees what happened.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void TemporaryCleanup::arm() {
  struct sigaction action {};
  action.sa_handler = removeTemporaryAndDie;
  sigemptyset(&action.sa_mask);
  for (size_t k = 0; k < std::size(CleanupSignals); ++k) {
    sigaction(CleanupSignals[k], nullptr, &previousActions[k]);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (previousActions[k].sa_handler != SIG_IGN) sigaction(CleanupSignals[k], &action, nullptr);
  }
}

void TemporaryCleanup::disarm() {
  for (size_t k = 0; k < std::size(CleanupSignals); ++k) {
    sigaction(CleanupSignals[k], &previousActions[k], nullptr);
  }
}

void TemporaryCleanup::registerPath(const char* path) { pendingTemporary.store(path); }

const char* TemporaryCleanup::registeredPath() { return pendingTemporary.load(); }

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : CleanupSignals) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace drel
