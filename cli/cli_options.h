#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  kExitUnsafeLink = 6,        // a link holding control characters: never printed or handed on
  kExitDownloadFailed = 7,    // get --save: a download failed (network, a web page, the disk)
  kExitUsage = 64,            // bad arguments
};

enum class Command { kNone, kHelp, kVersion, kList, kTree, kGet };

struct CliOptions {
  Command command = Command::kNone;
  bool help = false;  // --help after a command, or "help COMMAND"
  Command help_topic = Command::kNone;
  std::string target;                // ls and tree: the LINK, UTF-8 as typed
  std::vector<std::string> targets;  // get: every LINK_OR_ID given
  std::optional<std::string> site;   // --site URL
  bool json = false;
  std::optional<double> timeout;            // --timeout SECONDS
  std::optional<std::uint64_t> limit_rate;  // --limit-rate RATE: bytes per second, 0 for none
  bool folder = false;                      // ls --folder
  int jobs = 4;                             // tree, get --tree: --jobs N
  int depth = 32;                           // tree, get --tree: --depth N
  std::optional<std::string> captcha_path;  // get --captcha PATH
  int retries = 0;                          // get --retries N
  std::optional<std::string> from_file;     // get --from FILE
  std::optional<std::string> tree_link;     // get --tree LINK
  bool aria2 = false;                       // get --aria2
  bool save = false;                        // get --save[=DIR]
  std::optional<std::string> save_folder;   // its DIR; none: the download folder
  std::optional<int> connections;           // get --save --connections N
  std::optional<std::string> aria2_rpc;
  std::optional<std::string> aria2_secret;
  std::optional<std::string> aria2_dir;

  // Whether get works through a list of files (its records then say which file they are for).
  bool several_files() const { return targets.size() > 1 || from_file || tree_link; }
};

struct UsageError {
  std::string message;  // one line, without the program name
};

// The run's options may come before or after the command word, a command's own after it;
// "--name=value" and "--name value" both work, and "--" ends the options.
std::variant<CliOptions, UsageError> parse_cli_options(const std::vector<std::string>& args);

// A rate as curl's and wget's --limit-rate spell it, in bytes per second: a number ("2048",
// "1.5"), with k or m (either case) after it for 1024 or 1024 * 1024 of them, g for 1024^3.
// nullopt for anything else, a rate of 2^53 bytes per second or more included. A rate that rounds
// to 0 bytes but is not 0 is 1.
std::optional<std::uint64_t> parse_rate(std::string_view text);

// The help texts (UTF-8), with examples.
std::string general_help();
std::string command_help(Command command);

}  // namespace quelmarv::cli
