#include "app/sleep_inhibitor.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <cstdio>
#include <utility>

namespace quelmarv {

SleepInhibitor::SleepInhibitor(QDBusConnection bus, QString reason, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), reason_(std::move(reason)) {}

// A call still on its way goes with this object (its watcher is a child), and its answer's
// descriptor is closed with it.
SleepInhibitor::~SleepInhibitor() {
  release();
}

void SleepInhibitor::set_wanted(bool wanted) {
  if (std::exchange(wanted_, wanted) == wanted) return;
  if (!wanted) {
    release();
    return;
  }
  if (is_held() || asking_ != nullptr) return;
  if (!bus_.isConnected()) {
    const QString why = bus_.lastError().message();
    complain(why.isEmpty() ? QStringLiteral("no system bus")
                           : QStringLiteral("no system bus (%1)").arg(why));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep") << QStringLiteral("Quelmarv") << reason_
       << QStringLiteral("block");
  asking_ = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(asking_, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::on_answer);
}

void SleepInhibitor::on_answer(QDBusPendingCallWatcher* call) {
  asking_ = nullptr;
  // The answer holds a copy of the descriptor until it goes.
  call->deleteLater();
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
  if (reply.isError()) {
    complain(reply.error().message());
    return;
  }
  // No longer wanted: the lock closes with the answer.
  if (!wanted_) return;
  lock_ = reply.value();
  if (!lock_.isValid()) {
    complain(QStringLiteral("logind answered without a lock"));
    return;
  }
  Q_EMIT held_changed(true);
}

void SleepInhibitor::release() {
  if (!lock_.isValid()) return;
  lock_ = QDBusUnixFileDescriptor();
  Q_EMIT held_changed(false);
}

void SleepInhibitor::complain(const QString& why) {
  if (std::exchange(has_complained_, true)) return;
  std::fprintf(stderr, "quelmarv: the computer may sleep while downloads run: %s\n",
               why.toLocal8Bit().constData());
}

}  // namespace quelmarv
