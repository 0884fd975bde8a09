// The program as installed starts it (run_program, what main() calls), driven as a person would:
// paste a file link, type the captcha's code, get the links and press 本地下载; the engine saves
// the file whole in the download folder and closing the window ends the program with status 0.
// A termination signal while a download runs ends it too, the download cancelled without a
// question. This program links nothing the installed one does not.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/download_list.h"
#include "app/download_window.h"
#include "app/main_window.h"
#include "app/program.h"
#include "gui_script.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using namespace std::chrono_literals;

constexpr char kCode[] = "7K3Q";

using Script = quelmarv::testing::GuiScript;

template <class T>
T* find(QWidget* window, const char* name) {
  return window == nullptr ? nullptr : window->findChild<T*>(QString::fromUtf8(name));
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A home of its own: settings there, and the download folder its user-dirs.dirs names.
class TestHome {
 public:
  TestHome() {
    const std::filesystem::path config = home_.path().toStdString() + "/config";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(downloads_);
    std::ofstream(config / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads_.string() << "\"\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Later starts are listened for here, apart from a Quelmarv running meanwhile (0700).
    setenv("XDG_RUNTIME_DIR", home_.path().toLocal8Bit().constData(), 1);
  }
  const std::filesystem::path& downloads() const { return downloads_; }

 private:
  QTemporaryDir home_;
  std::filesystem::path downloads_ = home_.path().toStdString() + "/下载";
};

int run_program_with(std::vector<std::string> arguments,
                     const std::function<void(AppShell&)>& started) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return run_program(static_cast<int>(argv.size()) - 1, argv.data(), started);
}

TEST(ShippedStartTest, PasteToAWholeFileSavedByTheLocalDownloadButton) {
  const TestHome home;
  const std::filesystem::path& downloads = home.downloads();

  standin::StandinSite site({.fixed_code = kCode});
  const std::string file_id(standin::kSmallFileId);
  std::unique_ptr<Script> script;
  std::optional<DownloadEntry> saved;
  const int status = run_program_with(
      {"quelmarv", "-platform", "offscreen", "--site", site.base()}, [&](AppShell& shell) {
        // The steps outlive this call: they hold the shell, not references into this frame.
        MainWindow* main = &shell.main_window();
        const auto window = [shell = &shell] { return shell->download_window(); };
        DownloadList* list = &shell.downloads();
        QObject::connect(list, &DownloadList::changed, [&saved, list](DownloadKey key) {
          if (list->entry(key)->has_ended()) saved = *list->entry(key);
        });
        script = std::make_unique<Script>(
            std::vector<Script::Step>{
                {nullptr,
                 [&, main] {
                   find<QLineEdit>(main, "编辑框_链接")
                       ->setText(QString::fromStdString(site.file_link(file_id)));
                   find<QAbstractButton>(main, "按钮_解析")->click();
                 }},
                {[&, window] {
                   auto* picture = find<QLabel>(window(), "图片框1");
                   return picture != nullptr && !picture->pixmap().isNull();
                 },
                 [window] {
                   find<QLineEdit>(window(), "编辑框_验证码")->setText(QString::fromLatin1(kCode));
                   find<QAbstractButton>(window(), "按钮_解析")->click();
                 }},
                {[window] { return window()->links().has_value(); },
                 [window] { find<QAbstractButton>(window(), "按钮_复制快车")->click(); }},
                {[&] { return saved.has_value(); }, [main] { main->close(); }},
            },
            60s);
      });

  ASSERT_EQ(script->failed_at(), -1) << "the run stopped waiting at step " << script->failed_at();
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->state, DownloadState::kDone) << saved->cause;
  const std::filesystem::path expected = downloads / standin::file_name(file_id);
  EXPECT_EQ(saved->path, expected.string());
  EXPECT_EQ(read_all(expected), standin::file_content(file_id));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads),
                          std::filesystem::directory_iterator()),
            1);
}

// A server that announces a big file, sends its first bytes and then nothing more.
class HeldFile {
 public:
  HeldFile() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, [socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n"
              "Content-Disposition: attachment; filename=\"held.bin\"\r\n\r\n" +
              QByteArray(262144, 'x'));
        });
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/held.bin";
  }

 private:
  QTcpServer server_;
};

// Counts the message boxes that show, and ends the event loop at the first: a program that asks
// would otherwise wait for an answer that never comes.
class BoxWatch : public QObject {
 public:
  explicit BoxWatch(int& shown) : shown_(shown) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched) != nullptr) {
      ++shown_;
      QCoreApplication::quit();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  int& shown_;
};

// SIGTERM while a download runs: no question, the download cancelled (no .part left) and the
// program's ordinary end, status 0.
TEST(ShippedStartTest, ATerminationSignalCancelsARunningDownloadWithoutAsking) {
  const TestHome home;
  std::unique_ptr<HeldFile> server;
  std::unique_ptr<Script> script;
  std::unique_ptr<BoxWatch> boxes;
  int boxes_shown = 0;
  std::string part;
  const int status = run_program_with({"quelmarv", "-platform", "offscreen"}, [&](AppShell& shell) {
    server = std::make_unique<HeldFile>();
    DownloadList* list = &shell.downloads();
    const DownloadKey key = list->start(server->url(), {}, {});
    boxes = std::make_unique<BoxWatch>(boxes_shown);
    // Their sockets and filter go while the application object still exists.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
      boxes.reset();
      server.reset();
    });
    script = std::make_unique<Script>(
        std::vector<Script::Step>{
            {[list, key] {
               const DownloadEntry* entry = list->entry(key);
               // Bytes in the .part: the list hears of them only with a later report.
               std::error_code error;
               const auto size = std::filesystem::file_size(entry->path, error);
               return !entry->path.empty() && !error && size > 0;
             },
             [&part, list, key] {
               part = list->entry(key)->path;
               ::kill(::getpid(), SIGTERM);
             }},
        },
        60s);
  });
  ASSERT_EQ(script->failed_at(), -1) << "the download never ran";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(boxes_shown, 0);
  EXPECT_TRUE(part.ends_with(".part")) << part;
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_TRUE(std::filesystem::is_empty(home.downloads()));
}

}  // namespace
}  // namespace quelmarv
