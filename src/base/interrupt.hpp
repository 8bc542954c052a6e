#pragma once
// Stopping a long run from outside. The front end that runs the core installs a check for its
// thread (the Python binding asks the interpreter whether Ctrl-C was pressed); stages call
// check_interrupt between steps and poll_interrupt inside long loops. A run told to stop unwinds
// with Interrupted, so nothing after that point (a report, an output file) is produced.
#include <chrono>
#include <cstdint>

namespace kavro {

// Thrown by check_interrupt and poll_interrupt when the installed check asks to stop.
struct Interrupted {};

// True when the run should stop. Called on the thread that installed it.
using InterruptCheck = bool (*)(void* context);

// Installs `check` for the current thread while the scope lives; the previous one comes back after.
class InterruptScope {
 public:
  InterruptScope(InterruptCheck check, void* context);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  InterruptCheck previous_check_;
  void* previous_context_;
};

// Asks the check now: between stages.
void check_interrupt();

// For inner loops: asks the check at most every few milliseconds, so the cost per call is a
// counter and, now and then, a clock reading.
void poll_interrupt();

}  // namespace kavro
