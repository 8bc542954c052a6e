#include "base/background.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "base/interrupt.hpp"

namespace kavro {

BackgroundThread::BackgroundThread(std::function<void()> work) : work_(std::move(work)) {
  if (!work_) return;
  try {
    thread_ = std::thread([this] {
      // The runtime's per-thread exception state is made now, while memory is there: a bad_alloc
      // that had to make it would end the process instead of reaching the caller.
      [[maybe_unused]] volatile int pending = std::uncaught_exceptions();
      work_();
      std::lock_guard lock(mutex_);
      finished_flag_ = true;
      finished_.notify_all();
    });
  } catch (...) {
    // No thread to be had (or no memory for one): wait() runs the work.
  }
}

BackgroundThread::~BackgroundThread() {
  if (thread_.joinable()) thread_.join();
}

bool BackgroundThread::done() const {
  if (!thread_.joinable()) return true;
  std::lock_guard lock(mutex_);
  return finished_flag_;
}

void BackgroundThread::wait() {
  if (!thread_.joinable()) {
    if (work_) std::exchange(work_, nullptr)();
    return;
  }
  {
    std::unique_lock lock(mutex_);
    while (!finished_flag_) {
      finished_.wait_for(lock, std::chrono::milliseconds(20));
      if (finished_flag_) break;
      lock.unlock();
      check_interrupt();
      lock.lock();
    }
  }
  thread_.join();
  work_ = nullptr;
}

namespace {

// Releases still running. A process that exits waits for them; a child made by fork() has none
// (their threads stay in the parent), so its count starts again at zero. No lock: a fork() may
// come while another thread holds one.
std::atomic<std::size_t> releases_running{0};

void wait_for_releases() {
  while (releases_running.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void register_exit_wait() {
  static const bool registered = [] {
    std::atexit(wait_for_releases);
    pthread_atfork(nullptr, nullptr, [] { releases_running.store(0); });
    return true;
  }();
  (void)registered;
}

}  // namespace

void release_in_background(std::function<void()> release) {
  register_exit_wait();
  // Shared, so that it is still here to run when no thread could take it.
  auto task = std::make_shared<std::function<void()>>(std::move(release));
  releases_running.fetch_add(1);
  try {
    std::thread([task] {
      (*task)();
      *task = nullptr;
      releases_running.fetch_sub(1);
    }).detach();
    return;
  } catch (...) {
    releases_running.fetch_sub(1);
  }
  (*task)();
}

}  // namespace kavro
