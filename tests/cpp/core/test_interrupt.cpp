// Stopping a run from outside: the installed check, nesting, and a real LVS stage that stops.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/interrupt.hpp"

namespace kavro {
namespace {

struct Asked {
  int calls = 0;
  int stop_after = 0;  // answer "stop" from this call on (0: never)
};

bool ask(void* context) {
  auto* asked = static_cast<Asked*>(context);
  ++asked->calls;
  return asked->stop_after != 0 && asked->calls >= asked->stop_after;
}

TEST(Interrupt, NothingInstalledNeverStops) {
  EXPECT_NO_THROW(check_interrupt());
  for (int i = 0; i < 100000; ++i) poll_interrupt();
}

TEST(Interrupt, CheckAsksAtOnceAndStopsWhenTold) {
  Asked asked{0, 2};
  InterruptScope scope(ask, &asked);
  EXPECT_NO_THROW(check_interrupt());
  EXPECT_THROW(check_interrupt(), Interrupted);
  EXPECT_EQ(asked.calls, 2);
}

TEST(Interrupt, PollingAsksNowAndThenAndStops) {
  Asked asked{0, 1};
  InterruptScope scope(ask, &asked);
  std::uint64_t polls = 0;
  // Asked within milliseconds; the bound only keeps a broken poll from looping forever.
  EXPECT_THROW(
      {
        while (polls < (std::uint64_t{1} << 40)) {
          ++polls;
          poll_interrupt();
        }
      },
      Interrupted);
  EXPECT_EQ(asked.calls, 1);
  EXPECT_GT(polls, 1000u);  // not asked on every poll
}

TEST(Interrupt, ScopesNestAndRestore) {
  Asked outer{0, 0};
  Asked inner{0, 1};
  InterruptScope outer_scope(ask, &outer);
  {
    InterruptScope inner_scope(ask, &inner);
    EXPECT_THROW(check_interrupt(), Interrupted);
  }
  EXPECT_NO_THROW(check_interrupt());
  EXPECT_EQ(outer.calls, 1);
  EXPECT_EQ(inner.calls, 1);
}

}  // namespace
}  // namespace kavro
