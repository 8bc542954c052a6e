#include "base/interrupt.hpp"

namespace kavro {
namespace {

struct InterruptState {
  InterruptCheck check = nullptr;
  void* context = nullptr;
  std::uint32_t polls = 0;
  std::chrono::steady_clock::time_point next_check{};
};

// Initial-exec: the slot is reserved when the module is loaded, not allocated on a thread's first
// use, where a failed allocation (memory already short) would end the process.
__attribute__((tls_model("initial-exec"))) thread_local InterruptState state;

// Often enough that Ctrl-C feels immediate, rarely enough that asking costs nothing measurable.
constexpr auto kCheckInterval = std::chrono::milliseconds(20);
constexpr std::uint32_t kPollsPerClockReading = 1024;

}  // namespace

InterruptScope::InterruptScope(InterruptCheck check, void* context)
    : previous_check_(state.check), previous_context_(state.context) {
  state.check = check;
  state.context = context;
  state.next_check = std::chrono::steady_clock::now() + kCheckInterval;
}

InterruptScope::~InterruptScope() {
  state.check = previous_check_;
  state.context = previous_context_;
}

void check_interrupt() {
  if (state.check && state.check(state.context)) throw Interrupted{};
}

void poll_interrupt() {
  if (!state.check || ++state.polls % kPollsPerClockReading != 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < state.next_check) return;
  state.next_check = now + kCheckInterval;
  check_interrupt();
}

}  // namespace kavro
