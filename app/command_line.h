#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace quelmarv {

// What the program's options ask for.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  QString text;  // kHelp, kVersion: what to print; kError: the one-line error
  std::optional<QString> site;
  std::optional<QString> aria2_rpc;
  std::optional<QString> aria2_secret;
  // The links to open (judged once the window is up: anything may be given here).
  QStringList links;
  // Run a window of its own instead of handing the links to a running one.
  bool new_instance = false;
};

// The exit status for an unknown option or a missing value (EX_USAGE).
inline constexpr int kUsageExitStatus = 64;

// A site base as the user gave it (--site, or the settings file), trailing "/" dropped; nullopt
// unless it is only an http or https origin (scheme, host, optional port): the site's paths are
// appended to it.
std::optional<QString> normalized_site_base(QString text);

// `arguments` includes the program name first, as QCoreApplication::arguments() has it, after
// the application object has taken Qt's own options (-platform, -style, ...) out.
CommandLine parse_command_line(const QStringList& arguments);

// The arguments without what looks like Qt's own options (a single dash, other than our -h and
// -v) and the values Qt's take, for the check made before the application object exists:
// a misspelt option of ours then fails without needing a display.
QStringList without_qt_options(const QStringList& arguments);

}  // namespace quelmarv
