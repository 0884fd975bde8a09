#include "app/qt_request_waiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "net/web_access.h"

namespace quelmarv {
namespace {

// What the worker's wake-up hook reaches: the loop of one wait, read only on the GUI thread.
struct WakeTarget {
  QPointer<QEventLoop> loop;
};

}  // namespace

QtRequestWaiter::QtRequestWaiter(QObject* parent) : QObject(parent) {}

void QtRequestWaiter::wait(Completion& done, Completion::Clock::time_point deadline) {
  using Clock = Completion::Clock;
  while (!done.is_set() && Clock::now() < deadline) {
    if (shutting_down_) {
      cancel_all_requests();
      done.wait_until(deadline);
      return;
    }

    QEventLoop loop;
    auto target = std::make_shared<WakeTarget>();
    target->loop = &loop;
    // The hook runs on the worker thread, possibly just after this wait has ended: it only
    // posts to the application object, and the posted call looks the loop up on the GUI
    // thread, where it may already be gone.
    done.set_wake_hook([target] {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [target] {
            if (target->loop) target->loop->quit();
          },
          Qt::QueuedConnection);
    });

    QTimer deadline_timer;
    deadline_timer.setSingleShot(true);
    deadline_timer.setTimerType(Qt::PreciseTimer);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    deadline_timer.setInterval(static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000)));
    QObject::connect(&deadline_timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline_timer.start();

    if (!done.is_set()) {
      // Returns -1 at once when the application has been told to quit.
      const int result = loop.exec();
      if (result == -1 && !done.is_set()) shutting_down_ = true;
    }
    done.set_wake_hook(nullptr);
    target->loop = nullptr;
  }
}

}  // namespace quelmarv
