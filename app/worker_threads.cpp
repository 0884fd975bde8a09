/*
 * Runs each task on its own thread and keeps a shared record of it in a list guarded by one mutex.
 * Finished records are joined and dropped each time a new task starts. Each thread sets its
 * record's flag under the mutex and wakes the condition variable. join_all loops until the list is
 * empty, and the destructor relies on that.
 */
#include "app/worker_threads.h"

#include <chrono>

namespace quelmarv {

WorkerThreads::~WorkerThreads() {
  join_all();
}

void WorkerThreads::start(std::function<void()> work) {
  std::scoped_lock lock(mutex_);
  join_finished_locked();
  auto worker = std::make_shared<Worker>();
  // The thread marks its own record; the record lives on in the list until it is joined.
  worker->thread = std::jthread([this, worker_ptr = worker.get(), work = std::move(work)] {
    work();
    {
      std::scoped_lock done_lock(mutex_);
      worker_ptr->finished = true;
    }
    finished_cv_.notify_all();
  });
  workers_.push_back(std::move(worker));
}

void WorkerThreads::join_finished_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    // The flag is set only after work() returns, so this join waits at most for the thread's final
    // notify.
    if ((*it)->finished) {
      (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void WorkerThreads::join_all(const std::function<void()>& nudge) {
  std::unique_lock lock(mutex_);
  for (;;) {
    join_finished_locked();
    if (workers_.empty()) return;
    if (nudge) {
      // Unlocked so that workers can take the mutex to mark themselves finished while nudge runs.
      lock.unlock();
      nudge();
      lock.lock();
    }
    // The 20 ms timeout makes nudge run again even when no worker signals.
    finished_cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

int WorkerThreads::running_count() const {
  std::scoped_lock lock(mutex_);
  int running = 0;
  // Threads that have finished but are not yet joined count as not running.
  for (const auto& worker : workers_) running += worker->finished ? 0 : 1;
  return running;
}

}  // namespace quelmarv
