// Shared loops: every item once whatever the thread count and block size, exceptions and
// interrupts brought back to the caller, and helpers that stop once the caller is interrupted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/interrupt.hpp"
#include "base/parallel.hpp"

using namespace kavro;

TEST(ParallelFor, EveryItemExactlyOnce) {
  struct Case {
    std::size_t count, workers, block;
  };
  for (const Case& c : {Case{0, 4, 1}, Case{1, 4, 1}, Case{7, 1, 1}, Case{1000, 2, 1}, Case{1000, 4, 3},
                        Case{1001, 3, 64}, Case{5, 8, 1000}, Case{257, 0, 16}}) {
    SCOPED_TRACE(testing::Message() << c.count << " items, " << c.workers << " workers, blocks of " << c.block);
    std::vector<std::atomic<int>> visits(c.count);
    std::vector<std::size_t> squares(c.count, 0);
    parallel_for(
        c.count, c.workers,
        [&](std::size_t i) {
          visits[i].fetch_add(1);
          squares[i] = i * i;
        },
        c.block);
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(visits[i].load(), 1) << i;
      EXPECT_EQ(squares[i], i * i) << i;
    }
  }
}

TEST(ParallelFor, AnItemsExceptionReachesTheCaller) {
  for (const std::size_t workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(workers);
    std::atomic<int> ran{0};
    EXPECT_THROW(parallel_for(10000, workers,
                              [&](std::size_t i) {
                                ran.fetch_add(1);
                                if (i == 17) throw std::bad_alloc();
                              }),
                 std::bad_alloc);
    EXPECT_GE(ran.load(), 18);
    // Whatever ran after the failure, the loop ends and the next one works.
    std::atomic<int> again{0};
    parallel_for(100, workers, [&](std::size_t) { again.fetch_add(1); });
    EXPECT_EQ(again.load(), 100);
  }
  EXPECT_THROW(parallel_for(3, 2, [](std::size_t i) {
                 if (i == 2) throw std::runtime_error("item 2");
               }),
               std::runtime_error);
}

namespace {

struct InterruptProbe {
  std::atomic<bool> asked{false};
  static bool check(void* context) {
    static_cast<InterruptProbe*>(context)->asked.store(true);
    return true;
  }
};

}  // namespace

TEST(ParallelFor, HelpersStopWhenTheCallerIsInterrupted) {
  // Far more items than could run before the caller's polls ask: the loop must end early, every
  // thread stopping, with the caller's Interrupted.
  InterruptProbe probe;
  InterruptScope scope(&InterruptProbe::check, &probe);
  const std::size_t count = std::size_t{1} << 40;
  for (const std::size_t workers : {1u, 2u, 3u}) {
    SCOPED_TRACE(workers);
    probe.asked.store(false);
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(parallel_for(count, workers, [&](std::size_t) { ran.fetch_add(1, std::memory_order_relaxed); }),
                 Interrupted);
    EXPECT_TRUE(probe.asked.load());
    EXPECT_LT(ran.load(), count);
  }
}

TEST(ParallelFor, TheWaitingCallerStillAnswersInterrupts) {
  // A helper holds its item until the caller has been asked to stop. The caller's own item waits
  // until the helper holds one, so the caller runs out of items and must ask while it waits.
  InterruptProbe probe;
  InterruptScope scope(&InterruptProbe::check, &probe);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helper_holds{false};
  EXPECT_THROW(parallel_for(2, 2,
                            [&](std::size_t) {
                              if (std::this_thread::get_id() == caller) {
                                while (!helper_holds.load()) std::this_thread::yield();
                                return;
                              }
                              helper_holds.store(true);
                              while (!probe.asked.load()) std::this_thread::yield();
                            }),
               Interrupted);
  EXPECT_TRUE(probe.asked.load());
}
