#include "cli/interrupt_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace quelmarv::cli {
namespace {

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kWatchedCount = std::size(kWatchedSignals);

// Where the handler writes the signal's number; -1 while no watch is set.
std::atomic<int> wake_fd{-1};
struct sigaction former[kWatchedCount];
bool replaced[kWatchedCount];

extern "C" void on_signal(int number) {
  const int saved_errno = errno;
  const int fd = wake_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> undo) : undo_(std::move(undo)) {
  if (wake_fd.load() >= 0) throw std::logic_error("one interrupt watch at a time");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the signal watch");
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  wake_fd.store(wake_write_);
  thread_ = std::jthread([this] { watch(); });
  for (std::size_t i = 0; i < kWatchedCount; ++i) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    replaced[i] = false;
    if (sigaction(kWatchedSignals[i], nullptr, &former[i]) != 0) continue;
    if (former[i].sa_handler == SIG_IGN) continue;  // started in the background: stays so
    replaced[i] = sigaction(kWatchedSignals[i], &action, nullptr) == 0;
  }
}

InterruptWatch::~InterruptWatch() {
  for (std::size_t i = 0; i < kWatchedCount; ++i) {
    if (replaced[i]) sigaction(kWatchedSignals[i], &former[i], nullptr);
  }
  wake_fd.store(-1);
  const unsigned char stop = 0;
  [[maybe_unused]] const ssize_t written = write(wake_write_, &stop, 1);
  thread_.join();
  close(wake_read_);
  close(wake_write_);
}

void InterruptWatch::watch() {
  unsigned char number = 0;
  for (;;) {
    const ssize_t got = read(wake_read_, &number, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;  // the pipe failed: nothing more can come
  }
  if (number == 0) return;  // the watch ends

  undo_();
  // Ended by the signal itself, as if it had never been caught.
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  std::_Exit(128 + number);  // not reached, unless the default action was changed meanwhile
}

}  // namespace quelmarv::cli
