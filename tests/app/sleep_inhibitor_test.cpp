// The lock that keeps the computer awake while downloads run: against a stand-in for logind on
// a D-Bus bus of the test's own (a dbus-daemon it starts), and with no bus at all.

#include "app/sleep_inhibitor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstdio>
#include <vector>

#include "app/app_shell.h"
#include "app/download_list.h"
#include "app_test_support.h"

using namespace quelmarv;
using testing::HeldFileServer;

namespace {

// A dbus-daemon of the test's own, on a socket under the temporary folder.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(10000)) return;
    QByteArray printed;
    while (!printed.contains('\n') && daemon_.waitForReadyRead(10000))
      printed += daemon_.readAllStandardOutput();
    address_ = QString::fromUtf8(printed.trimmed());
  }
  ~PrivateBus() {
    daemon_.terminate();
    daemon_.waitForFinished(10000);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start (install dbus-daemon: scripts/setup does).
  const QString& address() const { return address_; }
  // A new connection to it, under `name`.
  QDBusConnection connect(const QString& name) const {
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
};

// What logind does for Inhibit: a pipe's write end goes to the caller, and the lock is held
// until every copy of it has closed, which the read end kept here sees.
class FakeLogind : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  struct Call {
    QString what, who, why, mode;
  };

  ~FakeLogind() override {
    for (const int fd : read_ends_) ::close(fd);
  }

  // Serves on `bus` under logind's name and path.
  bool serve(QDBusConnection& bus) {
    return bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
           bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                              QDBusConnection::ExportAllSlots);
  }
  const QList<Call>& calls() const { return calls_; }
  // Whether the caller still holds the `index`th lock handed out.
  bool is_held(int index) const {
    pollfd end{
        .fd = read_ends_.at(static_cast<std::size_t>(index)), .events = POLLIN, .revents = 0};
    return ::poll(&end, 1, 0) == 0;
  }

  bool refuse = false;

 public Q_SLOTS:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode) {
    calls_.append({what, who, why, mode});
    if (refuse) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
      return {};
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    read_ends_.push_back(ends[0]);
    QDBusUnixFileDescriptor lock(ends[1]);  // holds a copy of its own
    ::close(ends[1]);
    return lock;
  }

 private:
  QList<Call> calls_;
  std::vector<int> read_ends_;
};

// What the code under test writes to standard error meanwhile.
class CapturedStderr {
 public:
  CapturedStderr() {
    file_.open();
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_.handle(), STDERR_FILENO);
  }
  ~CapturedStderr() { restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // What has come so far.
  QByteArray text() const {
    std::fflush(stderr);
    QFile written(file_.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  QTemporaryFile file_;
  int saved_ = -1;
};

}  // namespace

class SleepInhibitorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void the_lock_is_held_while_downloads_wait_or_run();
  void a_lock_that_comes_when_no_longer_wanted_is_closed();
  void without_logind_it_says_so_once();

 private:
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<QDBusConnection> server_;
  std::unique_ptr<FakeLogind> logind_;
};

void SleepInhibitorTest::init() {
  bus_ = std::make_unique<PrivateBus>();
  QVERIFY2(!bus_->address().isEmpty(), "dbus-daemon did not start (scripts/setup installs it)");
  server_ = std::make_unique<QDBusConnection>(bus_->connect(QStringLiteral("logind")));
  QVERIFY(server_->isConnected());
  logind_ = std::make_unique<FakeLogind>();
  QVERIFY(logind_->serve(*server_));
}

void SleepInhibitorTest::cleanup() {
  if (server_) {
    server_->unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    QDBusConnection::disconnectFromBus(server_->name());
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("client"));
  logind_.reset();
  server_.reset();
  bus_.reset();
}

// The program asks for the lock when its first download starts, keeps the one lock while
// downloads come and go, and lets it go when the last has ended.
void SleepInhibitorTest::the_lock_is_held_while_downloads_wait_or_run() {
  QTemporaryDir folder;
  AppShell::Options options;
  options.aria2.rpc_url = "http://127.0.0.1:1/jsonrpc";
  options.sleep_bus = bus_->connect(QStringLiteral("client"));
  AppShell shell(options);
  DownloadList& downloads = shell.downloads();
  downloads.set_folder(folder.path().toStdString());
  HeldFileServer server;

  const DownloadKey first = downloads.start(server.url(), {}, {});
  QTRY_VERIFY(shell.sleep_inhibitor().is_held());
  QCOMPARE(logind_->calls().size(), 1);
  const FakeLogind::Call call = logind_->calls().front();
  QCOMPARE(call.what, QStringLiteral("sleep"));
  QCOMPARE(call.who, QStringLiteral("Quelmarv"));
  QCOMPARE(call.why, QStringLiteral("正在下载文件"));
  QCOMPARE(call.mode, QStringLiteral("block"));
  QVERIFY(logind_->is_held(0));

  const DownloadKey second = downloads.start(server.url(), {}, {});
  QTRY_COMPARE(server.requests(), 2);
  downloads.cancel(first);
  QTRY_COMPARE(downloads.entry(first)->state, DownloadState::kCancelled);
  QVERIFY(logind_->is_held(0));
  downloads.remove(second);
  QTRY_VERIFY(!logind_->is_held(0));
  QVERIFY(!shell.sleep_inhibitor().is_held());
  QCOMPARE(logind_->calls().size(), 1);

  // A new download takes a new lock.
  downloads.retry(first);
  QTRY_VERIFY(shell.sleep_inhibitor().is_held());
  QCOMPARE(logind_->calls().size(), 2);
  QVERIFY(logind_->is_held(1));
  shell.shutdown();
  QTRY_VERIFY(!logind_->is_held(1));
}

// Wanted, then not before logind answers: the lock that comes is closed at once, and wanting
// it again asks again. A refusal leaves nothing held.
void SleepInhibitorTest::a_lock_that_comes_when_no_longer_wanted_is_closed() {
  SleepInhibitor inhibitor(bus_->connect(QStringLiteral("client")), QStringLiteral("test"));
  inhibitor.set_wanted(true);
  inhibitor.set_wanted(false);
  QTRY_COMPARE(logind_->calls().size(), 1);
  QTRY_VERIFY(!logind_->is_held(0));
  QVERIFY(!inhibitor.is_held());

  inhibitor.set_wanted(true);
  QTRY_VERIFY(inhibitor.is_held());
  QCOMPARE(logind_->calls().size(), 2);
  QVERIFY(logind_->is_held(1));
  inhibitor.set_wanted(false);
  QVERIFY(!inhibitor.is_held());
  QTRY_VERIFY(!logind_->is_held(1));

  logind_->refuse = true;
  CapturedStderr stderr_text;
  inhibitor.set_wanted(true);
  QTRY_VERIFY(stderr_text.text().contains("Permission denied"));
  QCOMPARE(logind_->calls().size(), 3);
  QVERIFY(!inhibitor.is_held());
}

// No bus: nothing is held, nothing fails, and one line says why, however often the lock is
// wanted.
void SleepInhibitorTest::without_logind_it_says_so_once() {
  CapturedStderr stderr_text;
  {
    SleepInhibitor inhibitor(QDBusConnection(QStringLiteral("no such bus")),
                             QStringLiteral("test"));
    for (int i = 0; i < 3; ++i) {
      inhibitor.set_wanted(true);
      QVERIFY(!inhibitor.is_held());
      inhibitor.set_wanted(false);
    }
  }
  const QByteArray text = stderr_text.text();
  QCOMPARE(text.count('\n'), 1);
  QVERIFY2(text.startsWith("quelmarv: "), text.constData());
}

QUELMARV_QT_TEST_MAIN(SleepInhibitorTest)
#include "sleep_inhibitor_test.moc"
