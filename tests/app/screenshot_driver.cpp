// Walks the real flows against an in-process stand-in site and saves pictures of the windows
// (the main window, a whole folder tree in the list, the download window for one file and for a
// queue of three, the main window with its download list): quelmarv_screenshot_driver
// OUTPUT_FOLDER. scripts/screenshots runs it under Xvfb.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/app_shell.h"
#include "app/download_list.h"
#include "app/download_window.h"
#include "app/main_window.h"
#include "site/site_base.h"
#include "tools/standin-site/standin_site.h"

namespace {

bool wait_until(const std::function<bool()>& ready, int milliseconds) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!ready()) {
    if (elapsed.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

bool save(QWidget& window, const QString& path) {
  // Let the last layout and paint settle before the grab.
  QElapsedTimer settle;
  settle.start();
  wait_until([&] { return settle.elapsed() > 300; }, 1000);
  const bool ok = window.grab().save(path);
  std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
  return ok;
}

// The demo folder's whole tree (展开全部子文件夹 behind the menu button), every file with its
// folder: expanded-tree.png.
bool save_expanded_tree(quelmarv::MainWindow& main_window, const QString& folder) {
  auto* list = main_window.findChild<QTableView*>(QStringLiteral("超级列表框1"));
  auto* expand = main_window.findChild<QToolButton*>(QStringLiteral("按钮_菜单"))
                     ->menu()
                     ->findChild<QAction*>(QStringLiteral("展开全部子文件夹_最上级"));
  expand->trigger();
  bool ok = wait_until([&] { return !main_window.is_expanding(); }, 20000);
  ok = ok && list->model()->rowCount() > 10;
  list->setFocus();
  list->selectRow(8);
  return save(main_window, QDir(folder).filePath(QStringLiteral("expanded-tree.png"))) && ok;
}

// A server whose one file never finishes: it announces 64 MB and sends the first 24, 256 KB
// every 20 ms (slowly enough for a few progress reports), so the list shows a download on its
// way.
class HalfServedFile {
 public:
  static constexpr std::int64_t kSize = std::int64_t{64} << 20;

  HalfServedFile() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, [socket] {
          const QByteArray head = socket->readAll();
          if (!head.contains("\r\n\r\n")) return;
          // Ranges are served as asked ("bytes=S-" or "bytes=S-E"), so that the file goes on
          // several connections; each sends 6 MiB at a steady pace, then waits.
          std::int64_t first = 0;
          std::int64_t last = kSize - 1;
          const qsizetype at = head.indexOf("Range: bytes=");
          if (at >= 0) {
            const QByteArray spec = head.mid(at + 13, head.indexOf("\r\n", at) - at - 13);
            const QList<QByteArray> ends = spec.split('-');
            first = ends.value(0).toLongLong();
            if (ends.size() > 1 && !ends[1].isEmpty()) last = ends[1].toLongLong();
          }
          socket->write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                        QByteArray::number(first) + "-" + QByteArray::number(last) + "/" +
                        QByteArray::number(kSize) +
                        "\r\nContent-Length: " + QByteArray::number(last - first + 1) +
                        "\r\nContent-Disposition: attachment; "
                        "filename*=UTF-8''%E6%BC%94%E7%A4%BA%E8%A7%86%E9%A2%91"
                        "%E5%90%88%E9%9B%86.mp4\r\n\r\n");
          auto* pace = new QTimer(socket);
          auto sent = std::make_shared<int>(0);
          QObject::connect(pace, &QTimer::timeout, socket, [socket, pace, sent] {
            socket->write(QByteArray(1 << 18, 'x'));
            if (++*sent == 24) pace->stop();
          });
          pace->start(20);
        });
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/movies.mp4";
  }

 private:
  QTcpServer server_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(folder);

  const char* code = "7K3Q";
  quelmarv::standin::StandinSite site({.fixed_code = code});
  quelmarv::set_site_base(site.base());
  quelmarv::AppShell shell({});
  QTemporaryDir downloads;
  shell.downloads().set_folder(downloads.path().toStdString());
  quelmarv::MainWindow& main_window = shell.main_window();
  main_window.show();

  auto* link_box = main_window.findChild<QLineEdit*>(QStringLiteral("编辑框_链接"));
  auto* parse = main_window.findChild<QAbstractButton*>(QStringLiteral("按钮_解析"));
  auto* list = main_window.findChild<QTableView*>(QStringLiteral("超级列表框1"));

  link_box->setText(QString::fromStdString(site.share_link("demo")));
  parse->click();
  bool ok = wait_until([&] { return list->model()->rowCount() > 5 && parse->isEnabled(); }, 20000);
  QApplication::setActiveWindow(&main_window);
  list->setFocus();
  list->selectRow(5);
  ok = save(main_window, QDir(folder).filePath(QStringLiteral("main-window.png"))) && ok;
  ok = save_expanded_tree(main_window, folder) && ok;

  // The download window opens without waiting; drive it from here.
  link_box->setText(QString::fromStdString(site.file_link("10002")));
  parse->click();
  quelmarv::DownloadWindow* window = shell.download_window();
  const bool driven = window != nullptr;
  if (driven) {
    auto* picture = window->findChild<QLabel*>(QStringLiteral("图片框1"));
    auto* code_box = window->findChild<QLineEdit*>(QStringLiteral("编辑框_验证码"));
    ok = wait_until([&] { return !picture->pixmap().isNull(); }, 20000) && ok;
    code_box->setText(QString::fromLatin1(code));
    window->findChild<QAbstractButton*>(QStringLiteral("按钮_解析"))->click();
    ok = wait_until([&] { return window->status_text() == QStringLiteral("地址解析完毕"); },
                    20000) &&
         ok;
    ok = save(*window, QDir(folder).filePath(QStringLiteral("download-window.png"))) && ok;
    // 本地下载: the file comes into the download list, whole.
    window->findChild<QAbstractButton*>(QStringLiteral("按钮_复制快车"))->click();
    ok = wait_until([&] { return window->status_text().startsWith(QStringLiteral("下载完成：")); },
                    20000) &&
         ok;
    window->close();
    wait_until([&] { return shell.download_window() == nullptr && parse->isEnabled(); }, 5000);
  }

  // Three files of the top folder in one queue: two codes typed, the third captcha waiting.
  link_box->setText(QString::fromStdString(site.share_link("demo")));
  parse->click();
  ok = wait_until([&] { return list->model()->rowCount() > 5 && parse->isEnabled(); }, 20000) && ok;
  list->clearSelection();
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    const QString name = list->model()->index(row, 1).data().toString();
    if (name == QStringLiteral("readme.txt") || name == QStringLiteral("安装说明.pdf") ||
        name == QStringLiteral("Tom & Jerry.avi")) {
      list->selectionModel()->select(list->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  main_window.open_selected_files();
  quelmarv::DownloadWindow* queue_window = shell.download_window();
  const bool queued = queue_window != nullptr && queue_window->queue() != nullptr;
  if (queued) {
    auto* code_box = queue_window->findChild<QLineEdit*>(QStringLiteral("编辑框_验证码"));
    const quelmarv::DownloadQueue& queue = *queue_window->queue();
    for (std::size_t file = 0; file < 3; ++file) {
      ok = wait_until(
               [&] {
                 return queue.current() == file &&
                        queue.file(file).state == quelmarv::QueuedFileState::kCaptchaShown;
               },
               20000) &&
           ok;
      if (file == 2) break;
      code_box->setText(QString::fromLatin1(code));
      queue_window->findChild<QAbstractButton*>(QStringLiteral("按钮_解析"))->click();
    }
    ok = save(*queue_window, QDir(folder).filePath(QStringLiteral("queue-window.png"))) && ok;
    queue_window->close();
  }

  // The download list under the listing: the finished file and one on its way.
  HalfServedFile half_served;
  quelmarv::DownloadList& downloads_list = shell.downloads();
  const quelmarv::DownloadKey running = downloads_list.start(half_served.url(), {}, {});
  ok = wait_until(
           [&] {
             const quelmarv::DownloadEntry* entry = downloads_list.entry(running);
             return entry != nullptr && entry->percent.value_or(0) >= 25;
           },
           20000) &&
       ok;
  wait_until([&] { return shell.download_window() == nullptr; }, 5000);
  main_window.resize(900, 680);
  ok = save(main_window, QDir(folder).filePath(QStringLiteral("download-list.png"))) && ok;

  // The download on its way is cancelled without a question.
  shell.close_without_asking();
  shell.shutdown();
  return ok && driven && queued ? 0 : 1;
}
