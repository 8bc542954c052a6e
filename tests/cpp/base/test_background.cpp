// Work on a second thread: its result or exception handed over where the caller asks, the caller's
// interrupt check answered while it waits; frees that the caller does not wait for, which a
// process still waits for when it exits, and which a forked child does not inherit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/background.hpp"
#include "base/interrupt.hpp"

using namespace kavro;

namespace {

struct Latch {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
};

// Runs `child` in a forked process and returns its wait status; the child has 10 s to end.
int in_child(const std::function<void()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    child();
    std::exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(Background, ResultOrExceptionReachesTheCaller) {
  Background<std::string> text(std::function<std::string()>([] { return std::string(100, 'x'); }));
  EXPECT_EQ(text.get(), std::string(100, 'x'));
  EXPECT_TRUE(text.ready());

  Background<int> failing(std::function<int()>([]() -> int { throw std::runtime_error("no schematic"); }));
  EXPECT_THROW((void)failing.get(), std::runtime_error);
  EXPECT_THROW((void)failing.get(), std::runtime_error);  // asked again: the same failure

  Background<int> given(7);
  EXPECT_TRUE(given.ready());
  EXPECT_EQ(given.get(), 7);
}

TEST(Background, NotReadyUntilTheWorkEnds) {
  Latch latch;
  Background<int> work(std::function<int()>([&] {
    latch.wait();
    return 3;
  }));
  EXPECT_FALSE(work.ready());
  latch.release();
  EXPECT_EQ(work.get(), 3);
  EXPECT_TRUE(work.ready());
}

// A caller interrupted while it waits stops waiting; the work's thread is joined when it goes.
TEST(Background, WaitingAnswersTheCallersInterruptCheck) {
  Latch latch;
  std::atomic<int> checks{0};
  {
    Background<int> work(std::function<int()>([&] {
      latch.wait();
      return 1;
    }));
    InterruptScope scope([](void* context) { return ++*static_cast<std::atomic<int>*>(context) >= 3; }, &checks);
    EXPECT_THROW((void)work.get(), Interrupted);
    EXPECT_EQ(checks.load(), 3);
    latch.release();
  }
}

TEST(ReleaseInBackground, RunsOnAnotherThreadWithoutTheCallerWaiting) {
  Latch latch;
  std::atomic<bool> released{false};
  std::thread::id releaser;
  release_in_background([&] {
    latch.wait();
    releaser = std::this_thread::get_id();
    released.store(true);
  });
  EXPECT_FALSE(released.load());  // the caller went on while the release waits
  latch.release();
  for (int i = 0; i < 5000 && !released.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(released.load());
  EXPECT_NE(releaser, std::this_thread::get_id());
}

TEST(ReleaseInBackground, FreesTheValueItTakes) {
  auto value = std::make_shared<int>(5);
  std::weak_ptr<int> watch = value;
  free_in_background(std::move(value));
  for (int i = 0; i < 5000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watch.expired());
}

TEST(ReleaseInBackground, AnExitingProcessWaitsForItsReleases) {
  const auto marker = std::filesystem::temp_directory_path() / ("kavro_release_" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  const int status = in_child([&] {
    release_in_background([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::ofstream(marker) << "released";
    });
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  std::ifstream in(marker);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "released");
  std::filesystem::remove(marker);
}

// A child forked while the parent has a release running does not wait at exit for a thread that
// is not there.
TEST(ReleaseInBackground, ForkedChildDoesNotWaitForTheParentsReleases) {
  Latch latch;
  std::atomic<bool> released{false};
  release_in_background([&] {
    latch.wait();
    released.store(true);
  });
  const int status = in_child([] {});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  latch.release();
  for (int i = 0; i < 5000 && !released.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(released.load());
}
