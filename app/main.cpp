#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "app/app_shell.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/termination_signals.h"
#include "site/app_state.h"
#include "site/aria2_agent.h"
#include "site/site_base.h"

namespace {

QStringList arguments_of(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  using quelmarv::CommandLine;
  QCoreApplication::setApplicationName(QStringLiteral("quelmarv"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(QUELMARV_VERSION));
  QCoreApplication::setOrganizationName(QStringLiteral("quelmarv"));

  // Options first: --help, --version and a bad option need no display.
  const CommandLine options = quelmarv::parse_command_line(arguments_of(argc, argv));
  switch (options.action) {
    case CommandLine::Action::kHelp:
    case CommandLine::Action::kVersion:
      std::fputs(options.text.toLocal8Bit().constData(), stdout);
      return 0;
    case CommandLine::Action::kError:
      std::fprintf(stderr, "%s\n", options.text.toLocal8Bit().constData());
      return quelmarv::kUsageExitStatus;
    case CommandLine::Action::kRun:
      break;
  }
  if (options.site) quelmarv::set_site_base(options.site->toStdString());

  quelmarv::Aria2Config aria2 = quelmarv::load_aria2_config(quelmarv::default_aria2_config_path());
  if (options.aria2_rpc) aria2.rpc_url = options.aria2_rpc->toStdString();
  if (options.aria2_secret) aria2.secret = options.aria2_secret->toStdString();

  // The embedded browser shares the widgets' OpenGL contexts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/quelmarv.svg")));
  QApplication::setDesktopFileName(QStringLiteral("quelmarv"));
  // The main window's closing ends the program, whatever else is still on screen.
  QApplication::setQuitOnLastWindowClosed(false);

  int status = 0;
  {
    quelmarv::AppState state;
    {
      quelmarv::AppShell shell(
          state, {.aria2 = std::move(aria2), .quit = [] { QCoreApplication::quit(); }});
      shell.main_window().show();
      // A termination signal closes the main window, as the user would.
      const quelmarv::TerminationSignals termination([&shell] { shell.main_window().close(); });
      status = app.exec();
      // Requests cancelled and worker threads joined before the state goes.
      shell.shutdown();
    }
  }
  return status;
}
