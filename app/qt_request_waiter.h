#pragma once

#include <QObject>
#include <atomic>

#include "net/request_waiter.h"

namespace quelmarv {

// The GUI thread's way of waiting for a request: a local event loop per wait, so windows keep
// repainting and handlers keep running (and may fetch themselves, nesting another wait). The
// request's worker wakes the loop through the completion's hook with a queued call; a timer
// ends it at the deadline.
//
// Once the program is shutting down the event loops of the thread no longer run, so a wait
// cancels every request in flight and falls back to a plain wait.
class QtRequestWaiter final : public QObject, public RequestWaiter {
  Q_OBJECT

 public:
  explicit QtRequestWaiter(QObject* parent = nullptr);

  void wait(Completion& done, Completion::Clock::time_point deadline) override;

  // From now on waits no longer run the event loop.
  void begin_shutdown() { shutting_down_ = true; }
  bool is_shutting_down() const { return shutting_down_; }

 private:
  std::atomic<bool> shutting_down_ = false;
};

// Installs a waiter for the calling thread and removes it again on destruction.
class ScopedRequestWaiter {
 public:
  explicit ScopedRequestWaiter(RequestWaiter& waiter) { install_request_waiter(&waiter); }
  ~ScopedRequestWaiter() { install_request_waiter(nullptr); }
  ScopedRequestWaiter(const ScopedRequestWaiter&) = delete;
  ScopedRequestWaiter& operator=(const ScopedRequestWaiter&) = delete;
};

}  // namespace quelmarv
