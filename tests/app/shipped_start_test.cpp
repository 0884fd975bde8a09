// The program as installed starts it (run_program, what main() calls), driven as a person would:
// paste a file link, type the captcha's code, get the links and press 本地下载; the file lands
// whole in the download folder and closing the window ends the program with status 0. This
// program links nothing the installed one does not, the browser engine included.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/download_window.h"
#include "app/embedded_browser.h"
#include "app/main_window.h"
#include "app/program.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using namespace std::chrono_literals;

constexpr char kCode[] = "7K3Q";

// Steps run one after another on the GUI thread, each once its condition holds; the whole
// run gives up after `limit`.
class Script {
 public:
  struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
  };

  Script(std::vector<Step> steps, std::chrono::milliseconds limit) : steps_(std::move(steps)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { advance(); });
    QObject::connect(&deadline_, &QTimer::timeout, [this] {
      failed_at_ = static_cast<int>(next_);
      timer_.stop();
      QApplication::closeAllWindows();
      QCoreApplication::quit();
    });
    deadline_.setSingleShot(true);
    deadline_.start(limit);
    timer_.start();
  }

  // The step that was still waiting when time ran out; -1 when every step ran.
  int failed_at() const { return failed_at_; }

 private:
  void advance() {
    while (next_ < steps_.size() && (!steps_[next_].ready || steps_[next_].ready())) {
      const Step& step = steps_[next_++];
      if (step.act) step.act();
    }
    if (next_ == steps_.size()) {
      timer_.stop();
      deadline_.stop();
    }
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QTimer timer_;
  QTimer deadline_;
  int failed_at_ = -1;
};

template <class T>
T* find(QWidget* window, const char* name) {
  return window == nullptr ? nullptr : window->findChild<T*>(QString::fromUtf8(name));
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ShippedStartTest, PasteToAWholeFileSavedByTheLocalDownloadButton) {
  const QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const std::filesystem::path config = home.path().toStdString() + "/config";
  const std::filesystem::path downloads = home.path().toStdString() + "/下载";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(downloads);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // Later starts are listened for here, apart from a Quelmarv running meanwhile (0700).
  setenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit().constData(), 1);
  // The browser engine's sandbox cannot start as root (CI); this is the user's own switch.
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);

  standin::StandinSite site({.fixed_code = kCode});
  const std::string file_id(standin::kSmallFileId);
  std::string arguments[] = {"quelmarv", "-platform", "offscreen", "--site", site.base()};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::unique_ptr<Script> script;
  QString saved_path;
  bool saved_ok = false;
  const int status =
      run_program(static_cast<int>(argv.size()) - 1, argv.data(), [&](AppShell& shell) {
        // The steps outlive this call: they hold the shell, not references into this frame.
        MainWindow* main = &shell.main_window();
        const auto window = [shell = &shell] { return shell->download_window(); };
        QObject::connect(&shell.world().embedded_browser(), &EmbeddedBrowser::download_finished,
                         [&](const QString& path, bool ok) {
                           saved_path = path;
                           saved_ok = ok;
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
                {[&] { return !saved_path.isEmpty(); }, [main] { main->close(); }},
            },
            60s);
      });

  ASSERT_EQ(script->failed_at(), -1) << "the run stopped waiting at step " << script->failed_at();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(saved_ok);
  const std::filesystem::path expected = downloads / standin::file_name(file_id);
  EXPECT_EQ(saved_path.toStdString(), expected.string());
  EXPECT_EQ(read_all(expected), standin::file_content(file_id));
}

}  // namespace
}  // namespace quelmarv
