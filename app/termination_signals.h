#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace quelmarv {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread, so that a desktop session
// ending or a Ctrl+C in the terminal closes the program the way its close box does: requests
// cancelled, worker threads joined, exit status 0. The handler only writes a byte to a pipe;
// the GUI thread reads it when its event loop runs. A second signal of the same kind ends the
// program the default way, should the clean close itself hang.
//
// One instance at a time. The signals are unblocked here, since a parent may have started the
// program with them blocked; one that was already pending is then delivered at once and handled
// as soon as the event loop runs.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(std::function<void()> on_signal, QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void on_readable();

  std::function<void()> on_signal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quelmarv
