#pragma once

// What the program's Qt tests share: the application set-up, an answerer for message boxes, a
// stand-in for the default browser, a server that accepts connections and never answers, one
// that starts sending a file and never ends it, and the list's rows as text.

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <vector>

namespace quelmarv::testing {

// Answers every message box with OK (a question with `question_answer`) once it has shown,
// noting what it showed, in the order the boxes appeared. Boxes do not wait for the user, so
// several may be up at once.
class MessageBoxAnswerer : public QObject {
 public:
  struct Seen {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    bool application_modal;
    bool has_owner;
    int button_count;
  };

  MessageBoxAnswerer() { qApp->installEventFilter(this); }
  ~MessageBoxAnswerer() override { qApp->removeEventFilter(this); }

  const QList<Seen>& seen() const { return seen_; }
  void forget() { seen_.clear(); }

  QMessageBox::StandardButton question_answer = QMessageBox::No;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box != nullptr && event->type() == QEvent::Show && !answered_.contains(box)) {
      answered_.append(box);
      seen_.append({box->text(), box->windowTitle(), box->icon(),
                    box->windowModality() == Qt::ApplicationModal, box->parentWidget() != nullptr,
                    static_cast<int>(box->buttons().size())});
      QTimer::singleShot(5, box, [this, box] {
        QAbstractButton* button = box->button(QMessageBox::Ok);
        if (button == nullptr) button = box->button(question_answer);
        if (button != nullptr) button->click();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QList<QPointer<QMessageBox>> answered_;
  QList<Seen> seen_;
};

// Receives what the program hands to the desktop's default browser
// (QDesktopServices::setUrlHandler(scheme, &recorder, "open")).
class BrowserRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

// Accepts connections on 127.0.0.1 and keeps them open without a word: a site that hangs.
class StalledServer : public QObject {
 public:
  StalledServer() {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) sockets_.push_back(socket);
      if (on_connection_) on_connection_(static_cast<int>(sockets_.size()));
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  // Runs with the number of connections so far, each time one arrives.
  void on_connection(std::function<void(int)> callback) { on_connection_ = std::move(callback); }

 private:
  QTcpServer server_;
  std::vector<QTcpSocket*> sockets_;
  std::function<void(int)> on_connection_;
};

// Serves one file at any path: announces `size` bytes, sends the first `sent` of them ("x"s)
// and then holds the connection open without a word more: a download that runs until it is
// cancelled.
class HeldFileServer : public QObject {
 public:
  explicit HeldFileServer(qint64 size = qint64{64} << 20, qint64 sent = qint64{256} << 10)
      : size_(size), sent_(sent) {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
          *request += socket->readAll();
          if (!request->contains("\r\n\r\n")) return;
          request->clear();
          ++requests_;
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
              "Content-Disposition: attachment; filename=\"held.bin\"\r\n"
              "Content-Length: " +
              QByteArray::number(size_) + "\r\n\r\n" + QByteArray(sent_, 'x'));
        });
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  std::string url() const {
    return QStringLiteral("http://127.0.0.1:%1/held.bin").arg(server_.serverPort()).toStdString();
  }
  int requests() const { return requests_; }

 private:
  QTcpServer server_;
  qint64 size_;
  qint64 sent_;
  int requests_ = 0;
};

// Every cell of a list, row by row, in the model's column order.
inline QList<QStringList> shown_rows(const QAbstractItemModel& model) {
  QList<QStringList> rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column)
      cells << model.index(row, column).data().toString();
    rows.append(cells);
  }
  return rows;
}

// The test programs' main: offscreen unless told otherwise, then the usual Qt Test run.
inline int run_qt_tests(int argc, char** argv, QObject& tests) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return QTest::qExec(&tests, argc, argv);
}

}  // namespace quelmarv::testing

#define QUELMARV_QT_TEST_MAIN(TestClass)                       \
  int main(int argc, char** argv) {                            \
    TestClass tests;                                           \
    return quelmarv::testing::run_qt_tests(argc, argv, tests); \
  }
