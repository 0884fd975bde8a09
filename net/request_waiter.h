#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quelmarv {

// Set once by a request's worker when it has finished; the calling thread waits on it.
// Shared by ownership between the two, so either may outlive the other.
class Completion {
 public:
  using Clock = std::chrono::steady_clock;

  // Worker side: marks the request finished, records when, and runs the wake-up hook.
  void set();
  bool is_set() const;
  // When set() ran; meaningful only once is_set().
  Clock::time_point finished_at() const;

  // Plain wait: blocks until set() or `deadline`. Returns is_set().
  bool wait_until(Clock::time_point deadline) const;

  // A waiter's wake-up hook, run by set() on the worker thread (at once if already set).
  // Clear it with nullptr before whatever it touches goes away: once that call returns, the
  // hook is not running and will not run. The hook must be quick and must not wait for the
  // thread that set it (post an event, notify a condition).
  void set_wake_hook(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  Clock::time_point finished_at_{};
  // Held while the hook runs, so that clearing it waits for a run in progress.
  std::mutex hook_mutex_;
  std::function<void()> hook_;
};

// How a thread waits for its requests. A thread with a window event loop installs one that
// keeps its events flowing (handlers may run, and fetch, during the wait); nested waits must
// work. Without an installed waiter the wait is a plain wait.
class RequestWaiter {
 public:
  virtual ~RequestWaiter() = default;
  // Returns once `done` is set or `deadline` has passed (it may return later, when a nested
  // wait inside it returns later). Returning earlier is allowed: the caller waits again.
  virtual void wait(Completion& done, Completion::Clock::time_point deadline) = 0;
};

// Installs `waiter` for the calling thread (nullptr: back to the plain wait). Not owned.
void install_request_waiter(RequestWaiter* waiter);
RequestWaiter* installed_request_waiter();

}  // namespace quelmarv
