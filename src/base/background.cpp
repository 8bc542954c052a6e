#include "base/background.hpp"

#include <chrono>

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

}  // namespace kavro
