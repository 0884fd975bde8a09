// Links given to the program as it is started (run_program, what main() calls), against the
// stand-in site: on its own command line, and from a second start while it runs. Each test
// starts the program once, so ctest runs them one per process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/download_window.h"
#include "app/main_window.h"
#include "app/program.h"
#include "gui_script.h"
#include "tests/built_program.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using namespace std::chrono_literals;
using testing::GuiScript;

// A port on 127.0.0.1 that listens and never accepts: a connection to it waits in its backlog,
// where the test sees it.
class WatchedPort {
 public:
  WatchedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~WatchedPort() { ::close(fd_); }
  WatchedPort(const WatchedPort&) = delete;
  WatchedPort& operator=(const WatchedPort&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool was_connected_to() const {
    pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
    return ::poll(&waiting, 1, 0) == 1;
  }

 private:
  int fd_;
  int port_ = 0;
};

// The program's surroundings for one run: private settings and runtime folders.
class ProgramLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    setenv("XDG_CONFIG_HOME", home_.filePath("config").toLocal8Bit().constData(), 1);
    // The runtime folder must be the user's alone (0700), as QTemporaryDir makes it.
    setenv("XDG_RUNTIME_DIR", home_.path().toLocal8Bit().constData(), 1);
  }

  int run(std::vector<std::string> arguments, const std::function<void(AppShell&)>& started) {
    arguments.insert(arguments.begin(), {"quelmarv", "-platform", "offscreen"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return run_program(static_cast<int>(argv.size()) - 1, argv.data(), started);
  }

  QTemporaryDir home_;
  standin::StandinSite site_{standin::StandinOptions{.fixed_code = "7K3Q"}};
};

// `quelmarv SHARE FILE FOREIGN`: the file's download window opens, then (once it has closed)
// the share link is listed; the link of another host is refused in the status bar and never
// fetched.
TEST_F(ProgramLinksTest, CommandLineLinksAreListedOpenedOrRefused) {
  const WatchedPort elsewhere;
  const std::string foreign = elsewhere.base() + "/u/demo";
  std::unique_ptr<GuiScript> script;
  QString first_status;
  std::string opened_id;
  int listed_rows = 0;
  const int status = run({"--site", site_.base(), site_.share_link(standin::kDemoUser),
                          site_.file_link(standin::kSmallFileId), foreign},
                         [&](AppShell& shell) {
                           MainWindow* main = &shell.main_window();
                           first_status = main->status_text();
                           auto* list = main->findChild<QTableView*>(QStringLiteral("超级列表框1"));
                           auto* parse =
                               main->findChild<QAbstractButton*>(QStringLiteral("按钮_解析"));
                           script = std::make_unique<GuiScript>(
                               std::vector<GuiScript::Step>{
                                   {[&shell] { return shell.download_window() != nullptr; },
                                    [&, shell = &shell] {
                                      opened_id = shell->download_window()->file().id;
                                      shell->download_window()->close();
                                    }},
                                   {[list, parse, shell = &shell] {
                                      return shell->download_window() == nullptr &&
                                             parse->isEnabled() && list->model()->rowCount() > 0;
                                    },
                                    [&, list, main] {
                                      listed_rows = list->model()->rowCount();
                                      main->close();
                                    }},
                               },
                               60s);
                         });
  ASSERT_EQ(script->failed_at(), -1) << "the run stopped waiting at step " << script->failed_at();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(opened_id, standin::kSmallFileId);
  EXPECT_EQ(listed_rows, 10);
  EXPECT_EQ(first_status.toStdString(), "不是共享站点的链接：" + foreign);
  EXPECT_FALSE(elsewhere.was_connected_to());
}

// While the program runs (its window out of sight), `quelmarv FILE` started again hands the
// link over and ends with status 0 at once: the running window comes forward and opens the
// file's download window.
TEST_F(ProgramLinksTest, ASecondStartHandsItsLinkToTheRunningWindow) {
  std::unique_ptr<GuiScript> script;
  QProcess second;
  std::string opened_id;
  bool came_forward = false;
  const int status = run({"--site", site_.base()}, [&](AppShell& shell) {
    MainWindow* main = &shell.main_window();
    main->hide();
    second.start(
        QString::fromStdString(quelmarv::testing::built_program(QUELMARV_PROGRAM)),
        {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--site"),
         QString::fromStdString(site_.base()), QString::fromStdString(site_.file_link("10002"))});
    script = std::make_unique<GuiScript>(
        std::vector<GuiScript::Step>{
            {[&shell] { return shell.download_window() != nullptr; },
             [&, main, shell = &shell] {
               came_forward = main->isVisible();
               opened_id = shell->download_window()->file().id;
               shell->download_window()->close();
             }},
            {[&second] { return second.state() == QProcess::NotRunning; },
             [main] { main->close(); }},
        },
        60s);
  });
  ASSERT_EQ(script->failed_at(), -1) << "the run stopped waiting at step " << script->failed_at();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(opened_id, "10002");
  EXPECT_TRUE(came_forward);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace quelmarv
