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
};

// The exit status for an unknown option or a missing value (EX_USAGE).
inline constexpr int kUsageExitStatus = 64;

// `arguments` includes the program name first, as QCoreApplication::arguments() has it.
CommandLine parse_command_line(const QStringList& arguments);

}  // namespace quelmarv
