#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quelmarv::cli {

// Exit statuses, for scripts.
enum ExitCode : int {
  kExitOk = 0,
  kExitFetchFailed = 2,       // the site did not answer, or answered nothing usable
  kExitNotShared = 3,         // the folder's owner has not shared it
  kExitWrongCode = 4,         // the site refused the captcha code (after every retry)
  kExitAria2Unreachable = 5,  // aria2 did not answer at its RPC address
  kExitAria2Refused = 6,      // aria2 refused the task, or the link was not safe to hand on
  kExitUsage = 64,            // bad arguments
};

enum class Command { kNone, kHelp, kList, kGet };

struct CliOptions {
  Command command = Command::kNone;
  bool help = false;  // --help after a command, or "help COMMAND"
  Command help_topic = Command::kNone;
  std::string target;               // the LINK or LINK_OR_ID, UTF-8 as typed
  std::optional<std::string> site;  // --site URL
  bool json = false;
  bool folder = false;                      // ls --folder
  std::optional<std::string> captcha_path;  // get --captcha PATH
  int retries = 0;                          // get --retries N
  bool aria2 = false;                       // get --aria2
  std::optional<std::string> aria2_rpc;
  std::optional<std::string> aria2_secret;
};

struct UsageError {
  std::string message;  // one line, without the program name
};

// Options may come before or after the command word; "--name=value" and "--name value" both
// work, and "--" ends the options.
std::variant<CliOptions, UsageError> parse_cli_options(const std::vector<std::string>& args);

// The help texts (UTF-8), with examples.
std::string general_help();
std::string command_help(Command command);

}  // namespace quelmarv::cli
