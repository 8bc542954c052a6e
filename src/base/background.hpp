#pragma once
// One piece of work on a second thread while the caller goes on with another: the schematic is
// parsed while the layout is read and extracted. The result, or the exception the work threw
// (std::bad_alloc, ...), is handed over where the caller asks for it, on the caller's thread.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace kavro {

// The thread and its handshake, apart from the result's type.
class BackgroundThread {
 public:
  // Starts `work` on a new thread; without a thread to be had, it runs later, in wait(). No work:
  // nothing to wait for.
  explicit BackgroundThread(std::function<void()> work);
  // Waits for the work: a Background never outlives what its work reads.
  ~BackgroundThread();
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  // True when wait() would not wait for the other thread.
  bool done() const;
  // Returns once the work has run; the caller's interrupt check is answered while it waits.
  void wait();

 private:
  std::function<void()> work_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool finished_flag_ = false;  // guarded by mutex_
  std::thread thread_;
};

template <class T>
class Background {
 public:
  // A value already in hand: get() returns it at once.
  explicit Background(T value) : result_(std::move(value)), thread_(nullptr) {}
  explicit Background(std::function<T()> work)
      : thread_([this, work = std::move(work)] {
          try {
            result_.emplace(work());
          } catch (...) {
            failure_ = std::current_exception();
          }
        }) {}

  bool ready() const { return thread_.done(); }
  // The work's result; rethrows what the work threw.
  T& get() {
    thread_.wait();
    if (failure_) std::rethrow_exception(failure_);
    return *result_;
  }

 private:
  // Written only by the work, read only after wait(): the thread's end orders the two.
  std::optional<T> result_;
  std::exception_ptr failure_;
  BackgroundThread thread_;  // last: it is joined before the result goes
};

// Runs `release` on a thread of its own, which the caller does not wait for; without a thread to be
// had, it runs here. A process that exits waits for the releases still running.
void release_in_background(std::function<void()> release);

// Frees `value` (a run's million records) while the caller goes on; where that cannot be arranged
// (no memory left to arrange it), `value` is left to its owner.
template <class T>
void free_in_background(T&& value) noexcept {
  try {
    auto owned = std::make_shared<std::remove_cvref_t<T>>(std::move(value));
    release_in_background([owned = std::move(owned)]() mutable { owned.reset(); });
  } catch (...) {
  }
}

}  // namespace kavro
