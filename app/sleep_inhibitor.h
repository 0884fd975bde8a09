#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace quelmarv {

// Keeps the machine from going to sleep while downloads run: systemd-logind's inhibitor lock
// ("sleep", mode "block"), asked for with org.freedesktop.login1.Manager.Inhibit. logind answers
// with a file descriptor and keeps the lock while any copy of it is open; letting go is closing
// it.
//
// Nothing here waits on the bus: the call is asynchronous, and a lock that comes after it is no
// longer wanted is closed at once. Without logind (no system bus in a container or on CI, a
// refusal) the machine may sleep; the first failure is told on standard error in one line, and
// nothing more is said.
class SleepInhibitor final : public QObject {
  Q_OBJECT

 public:
  // `bus`: where logind answers (the system bus; tests give a bus of their own). `reason`: what
  // logind shows for the lock.
  SleepInhibitor(QDBusConnection bus, QString reason, QObject* parent = nullptr);
  // Lets the lock go.
  ~SleepInhibitor() override;
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Asks for the lock (once while it is asked for or held), or lets it go.
  void set_wanted(bool wanted);
  bool is_wanted() const { return wanted_; }
  // logind's descriptor is open here.
  bool is_held() const { return lock_.isValid(); }

 Q_SIGNALS:
  // The lock was taken or let go.
  void held_changed(bool held);

 private:
  void on_answer(QDBusPendingCallWatcher* call);
  void release();
  void complain(const QString& why);

  QDBusConnection bus_;
  QString reason_;
  bool wanted_ = false;
  QDBusPendingCallWatcher* asking_ = nullptr;  // the Inhibit call on its way
  QDBusUnixFileDescriptor lock_;
  bool has_complained_ = false;
};

}  // namespace quelmarv
