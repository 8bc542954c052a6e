#include "base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/interrupt.hpp"

namespace kavro {

std::size_t default_workers() { return std::max(1u, std::thread::hardware_concurrency()); }

void parallel_for(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& body,
                  std::size_t block) {
  if (count == 0) return;
  block = std::max<std::size_t>(1, block);
  const std::size_t blocks = count / block + (count % block != 0);
  workers = std::min(workers == 0 ? default_workers() : workers, blocks);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      poll_interrupt();
      body(i);
    }
    return;
  }

  std::atomic<std::size_t> next_block{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = 0;  // helper threads not yet done; guarded by mutex
  std::exception_ptr failure;
  auto fail = [&](std::exception_ptr e) {
    std::lock_guard lock(mutex);
    if (!failure) failure = std::move(e);
    stop.store(true);
  };
  auto work = [&](bool caller) {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t b = next_block.fetch_add(1);
        if (b >= blocks) return;
        const std::size_t end = std::min(count, (b + 1) * block);
        for (std::size_t i = b * block; i < end; ++i) {
          if (caller) poll_interrupt();
          if (stop.load(std::memory_order_relaxed)) return;
          body(i);
        }
      }
    } catch (...) {
      fail(std::current_exception());
    }
  };

  std::vector<std::thread> helpers;
  try {
    helpers.reserve(workers - 1);
    for (std::size_t k = 1; k < workers; ++k) {
      {
        std::lock_guard lock(mutex);
        ++running;
      }
      try {
        helpers.emplace_back([&] {
          // The runtime's per-thread exception state is made now, while memory is there: a
          // bad_alloc that had to make it would end the process instead of reaching the caller.
          [[maybe_unused]] volatile int pending = std::uncaught_exceptions();
          work(false);
          std::lock_guard lock(mutex);
          --running;
          finished.notify_all();
        });
      } catch (...) {
        std::lock_guard lock(mutex);
        --running;
        throw;
      }
    }
  } catch (...) {
    // No (more) threads to be had: the ones running and the caller share the work.
  }
  work(true);
  // The helpers finish their blocks; the caller keeps answering interrupts meanwhile.
  {
    std::unique_lock lock(mutex);
    while (running > 0) {
      finished.wait_for(lock, std::chrono::milliseconds(20));
      if (running == 0 || stop.load()) continue;
      lock.unlock();
      try {
        check_interrupt();
      } catch (...) {
        fail(std::current_exception());
      }
      lock.lock();
    }
  }
  for (auto& t : helpers) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kavro
