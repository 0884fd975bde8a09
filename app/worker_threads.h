#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quelmarv {

// The download manager's calls, each on a thread of its own (aria2 may take its time to
// answer). They outlive the window that started them, so they belong to the program, which
// joins them all before anything they use is released.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts `work` on a thread of its own; finished threads are joined on the way.
  void start(std::function<void()> work);

  // Joins every thread. While any is still running, `nudge` runs again every few
  // milliseconds (the program cancels the requests in flight with it, so a worker that starts
  // another request after the first cancel is stopped too).
  void join_all(const std::function<void()>& nudge = {});

  int running_count() const;

 private:
  struct Worker {
    std::jthread thread;
    bool finished = false;
  };
  void join_finished_locked();

  mutable std::mutex mutex_;
  std::condition_variable finished_cv_;
  std::list<std::shared_ptr<Worker>> workers_;
};

}  // namespace quelmarv
