#include "app/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace quelmarv {
namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's two ends, shared with the signal handler; -1 when no instance is alive.
volatile std::sig_atomic_t g_read_end = -1;
volatile std::sig_atomic_t g_write_end = -1;

extern "C" void on_termination_signal(int number) {
  const int saved_errno = errno;
  // The next one of this kind is not caught: a program stuck before its loop can still be ended.
  std::signal(number, SIG_DFL);
  const auto byte = static_cast<unsigned char>(number);
  if (g_write_end >= 0) {
    // A full pipe already holds a byte that wakes the GUI thread.
    [[maybe_unused]] const ssize_t written = ::write(g_write_end, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("quelmarv: pipe2");
    return;
  }
  g_read_end = ends[0];
  g_write_end = ends[1];
  notifier_ = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::on_readable);

  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t handled;
  sigemptyset(&handled);
  for (const int number : kSignals) {
    ::sigaction(number, &action, nullptr);
    sigaddset(&handled, number);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  for (const int number : kSignals) std::signal(number, SIG_DFL);
  notifier_.reset();
  const int read_end = g_read_end;
  const int write_end = g_write_end;
  g_write_end = -1;
  g_read_end = -1;
  ::close(write_end);
  ::close(read_end);
}

void TerminationSignals::on_readable() {
  std::array<unsigned char, 16> bytes{};
  bool caught = false;
  while (::read(g_read_end, bytes.data(), bytes.size()) > 0) caught = true;
  if (caught && on_signal_) on_signal_();
}

}  // namespace quelmarv
