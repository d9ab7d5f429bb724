// Signal clean-up of a named temporary output: the one file that a signal ending the program
// must not leave behind.
#pragma once

#include <csignal>

namespace drel {

// While armed, every signal that would end the program removes the registered temporary (if
// any) and then ends the program by that same signal. One output at a time.
class TemporaryCleanup {
 public:
  enum class Scope {
    Ending,  // the signals sent to stop a run: HUP, INT, QUIT, TERM, USR1, USR2, ALRM, ...
    Fatal,   // those of a crash that a handler still sees: ABRT, SEGV, BUS, ILL, FPE, TRAP, ...
  };
  // Installs the handlers of `scope`; a signal the caller ignores (nohup) stays ignored.
  static void arm(Scope scope);
  // Puts back the dispositions that arm() found, of every scope armed.
  static void disarm();
  // The path the handler removes, or nullptr. The string must not change or go while
  // registered; register and unregister inside a SignalBlock.
  static void registerPath(const char* path);
  static const char* registeredPath();
};

// Blocks the clean-up signals for a scope, so that a temporary's name and its registration
// change together.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace drel
