/*
 * Completion is a one-shot flag: a worker sets it, and a waiting thread either blocks on it or is
 * called through its hook. The installed RequestWaiter is kept per thread, so each thread has its
 * own.
 */
#include "net/request_waiter.h"

#include <utility>

namespace quelmarv {
namespace {
thread_local RequestWaiter* tls_waiter = nullptr;
}  // namespace

void Completion::set() {
  {
    const std::scoped_lock lock(mutex_);
    if (done_) return;
    done_ = true;
    finished_at_ = Clock::now();
  }
  // The notify comes after the state lock is released, and the hook runs under its own mutex, so a
  // hook that calls is_set() does not deadlock on mutex_.
  cv_.notify_all();
  const std::scoped_lock hook_lock(hook_mutex_);
  if (hook_) hook_();
}

bool Completion::is_set() const {
  const std::scoped_lock lock(mutex_);
  return done_;
}

Completion::Clock::time_point Completion::finished_at() const {
  const std::scoped_lock lock(mutex_);
  return finished_at_;
}

bool Completion::wait_until(Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, [this] { return done_; });
}

void Completion::set_wake_hook(std::function<void()> hook) {
  const std::scoped_lock hook_lock(hook_mutex_);
  hook_ = std::move(hook);
  if (hook_ && is_set()) hook_();
}

void install_request_waiter(RequestWaiter* waiter) {
  tls_waiter = waiter;
}

RequestWaiter* installed_request_waiter() {
  return tls_waiter;
}

}  // namespace quelmarv
