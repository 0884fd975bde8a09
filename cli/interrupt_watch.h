#pragma once

// Ctrl-C (SIGINT), SIGTERM and SIGHUP while there is something to undo first (downloads whose
// .part files must go). The signal handler only wakes a watching thread; that thread undoes,
// then ends the program by the same signal with its default action, so that a shell sees the
// command was interrupted (status 130 for Ctrl-C, 143 for SIGTERM).

#include <functional>
#include <thread>

namespace quelmarv::cli {

class InterruptWatch {
 public:
  // From here until the watch goes, a signal runs `undo` on the watching thread, then ends the
  // program. A signal the program was started to ignore stays ignored. One watch at a time.
  explicit InterruptWatch(std::function<void()> undo);
  // Gives the signals back to their former handlers and ends the watching thread.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void watch();

  std::function<void()> undo_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::jthread thread_;
};

}  // namespace quelmarv::cli
