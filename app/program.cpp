#include "app/program.h"

#include <QApplication>
#include <QIcon>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/app_shell.h"
#include "app/command_line.h"
#include "app/instance_server.h"
#include "app/main_window.h"
#include "app/program_settings.h"
#include "app/qt_text.h"
#include "app/termination_signals.h"
#include "site/aria2_agent.h"
#include "site/site_base.h"

namespace quelmarv {
namespace {

QStringList arguments_of(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// Prints what --help, --version or a bad option ask for; the exit status, or nullopt to run.
std::optional<int> answer(const CommandLine& options) {
  switch (options.action) {
    case CommandLine::Action::kHelp:
    case CommandLine::Action::kVersion:
      std::fputs(options.text.toLocal8Bit().constData(), stdout);
      return 0;
    case CommandLine::Action::kError:
      std::fprintf(stderr, "%s\n", options.text.toLocal8Bit().constData());
      return kUsageExitStatus;
    case CommandLine::Action::kRun:
      break;
  }
  return std::nullopt;
}

// Qt's messages while the application object starts (XDG_RUNTIME_DIR not set, say) are held
// back until the command line is known: a bad option gets its one line on standard error and
// nothing else. A fatal message is never held.
class HeldQtMessages {
 public:
  HeldQtMessages() { previous_ = qInstallMessageHandler(&HeldQtMessages::hold); }
  ~HeldQtMessages() { release(true); }
  HeldQtMessages(const HeldQtMessages&) = delete;
  HeldQtMessages& operator=(const HeldQtMessages&) = delete;

  // Puts the previous handler back, passing it what was held when `pass_on`.
  void release(bool pass_on) {
    if (!previous_) return;
    qInstallMessageHandler(previous_);
    if (pass_on) {
      for (const auto& [type, text] : held()) previous_(type, QMessageLogContext(), text);
    }
    held().clear();
    previous_ = nullptr;
  }

 private:
  static std::vector<std::pair<QtMsgType, QString>>& held() {
    static std::vector<std::pair<QtMsgType, QString>> messages;
    return messages;
  }
  static void hold(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
    held().emplace_back(type, text);
    if (type != QtFatalMsg) return;
    // Qt ends the process after a fatal message: everything is said now.
    for (const auto& [held_type, held_text] : held())
      std::fprintf(stderr, "%s\n", held_text.toLocal8Bit().constData());
  }

  QtMessageHandler previous_ = nullptr;
};

}  // namespace

int run_program(int argc, char** argv, const std::function<void(AppShell&)>& started) {
  QCoreApplication::setApplicationName(QStringLiteral("quelmarv"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(QUELMARV_VERSION));
  QCoreApplication::setOrganizationName(QStringLiteral("quelmarv"));

  // --help, --version and a bad option of ours need no display, so they are answered before
  // the application object exists, with what looks like Qt's own options (-platform, -style,
  // ...) set aside; the application object takes those out before the full parse below.
  if (const auto status =
          answer(parse_command_line(without_qt_options(arguments_of(argc, argv))))) {
    return *status;
  }

  // A download that writes past the process's file size limit fails with EFBIG as a value
  // instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  HeldQtMessages held_messages;
  QApplication app(argc, argv);
  const CommandLine options = parse_command_line(QCoreApplication::arguments());
  held_messages.release(options.action != CommandLine::Action::kError);
  if (const auto status = answer(options)) return *status;

  const QString settings_path = settings_file();
  ProgramSettings settings = read_program_settings(settings_path);
  // --site, then the settings file, then the build's own base.
  if (options.site) {
    set_site_base(to_utf8(*options.site));
  } else if (settings.site_base) {
    set_site_base(*settings.site_base);
  }
  // A program already running for this user and site takes the links and comes forward.
  std::unique_ptr<InstanceServer> instance;
  if (!options.new_instance) {
    instance = std::make_unique<InstanceServer>(instance_socket_path(site_base()));
    switch (instance->start(options.links)) {
      case InstanceServer::Start::kHandedOver:
        return 0;
      case InstanceServer::Start::kListening:
        break;
      case InstanceServer::Start::kAlone:
        std::fprintf(stderr, "quelmarv: runs apart from other starts: %s\n",
                     instance->problem().toLocal8Bit().constData());
        instance.reset();
        break;
    }
  }
  Aria2Config aria2 = std::move(settings.aria2);
  if (options.aria2_rpc) aria2.rpc_url = options.aria2_rpc->toStdString();
  if (options.aria2_secret) aria2.secret = options.aria2_secret->toStdString();

  QApplication::setWindowIcon(QIcon(QStringLiteral(":/quelmarv.svg")));
  QApplication::setDesktopFileName(QStringLiteral("io.github.quelmarv.Quelmarv"));
  // The main window's closing ends the program, whatever else is still on screen.
  QApplication::setQuitOnLastWindowClosed(false);

  AppShell shell({.aria2 = std::move(aria2),
                  .quit = [] { QCoreApplication::quit(); },
                  .watch_clipboard = settings.watch_clipboard,
                  .settings_file = settings_path,
                  .tray = {.wanted = settings.show_tray},
                  .downloads = settings.downloads});
  restore_main_window_geometry(shell.main_window(), settings_path);
  if (instance) {
    QObject::connect(instance.get(), &InstanceServer::links_received, &shell.main_window(),
                     [&shell](const QStringList& texts) {
                       shell.bring_forward();
                       shell.take_links(texts);
                     });
  }
  shell.main_window().show();
  if (!options.links.isEmpty()) shell.take_links(options.links);
  if (started) started(shell);
  // A termination signal ends the program as closing the window does, tray icon or not, its
  // downloads cancelled without a question.
  const TerminationSignals termination([&shell] { shell.close_without_asking(); });
  const int status = app.exec();
  // Later starts no longer wait on this one.
  instance.reset();
  save_main_window_geometry(shell.main_window(), settings_path);
  // Requests cancelled before the windows go; nothing waits on a server.
  shell.shutdown();
  return status;
}

}  // namespace quelmarv
