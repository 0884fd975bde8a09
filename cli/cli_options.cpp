#include "cli/cli_options.h"

#include <charconv>
#include <string_view>

namespace quelmarv::cli {
namespace {

constexpr int kMaxRetries = 100;

bool is_web_address(std::string_view text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

std::string_view command_word(Command command) {
  switch (command) {
    case Command::kList:
      return "ls";
    case Command::kGet:
      return "get";
    case Command::kHelp:
      return "help";
    case Command::kNone:
      break;
  }
  return "";
}

std::optional<Command> command_named(std::string_view word) {
  if (word == "ls") return Command::kList;
  if (word == "get") return Command::kGet;
  if (word == "help") return Command::kHelp;
  return std::nullopt;
}

}  // namespace

std::variant<CliOptions, UsageError> parse_cli_options(const std::vector<std::string>& args) {
  CliOptions options;
  std::vector<std::string> words;
  bool options_ended = false;
  // Which command an option belongs to, to refuse it on the other one.
  std::optional<std::string> list_only, get_only;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) return UsageError{"unknown option " + arg};

    const auto equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::optional<std::string> inline_value;
    if (equals != std::string::npos) inline_value = arg.substr(equals + 1);

    const bool is_flag =
        name == "--help" || name == "--json" || name == "--folder" || name == "--aria2";
    const bool takes_value = name == "--site" || name == "--captcha" || name == "--retries" ||
                             name == "--aria2-rpc" || name == "--aria2-secret";
    if (!is_flag && !takes_value) return UsageError{"unknown option " + name};
    if (is_flag && inline_value) return UsageError{name + " takes no value"};

    std::string value;
    if (takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return UsageError{name + " needs a value"};
      }
    }

    if (name == "--help") {
      options.help = true;
    } else if (name == "--json") {
      options.json = true;
    } else if (name == "--folder") {
      options.folder = true;
      list_only = name;
    } else if (name == "--aria2") {
      options.aria2 = true;
      get_only = name;
    } else if (name == "--site") {
      if (!is_web_address(value)) return UsageError{"--site wants an http:// or https:// address"};
      while (value.size() > 1 && value.back() == '/') value.pop_back();
      options.site = value;
    } else if (name == "--captcha") {
      if (value.empty()) return UsageError{"--captcha wants a file name"};
      options.captcha_path = value;
      get_only = name;
    } else if (name == "--retries") {
      int retries = -1;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), retries);
      if (error != std::errc() || end != value.data() + value.size() || retries < 0 ||
          retries > kMaxRetries) {
        return UsageError{"--retries wants a whole number from 0 to " +
                          std::to_string(kMaxRetries)};
      }
      options.retries = retries;
      get_only = name;
    } else if (name == "--aria2-rpc") {
      if (!is_web_address(value)) {
        return UsageError{"--aria2-rpc wants an http:// or https:// address"};
      }
      options.aria2_rpc = value;
    } else if (name == "--aria2-secret") {
      options.aria2_secret = value;
    }
  }

  if (words.empty()) {
    if (options.help) {
      options.command = Command::kHelp;
      return options;
    }
    return UsageError{"no command given (ls, get or help)"};
  }
  const auto command = command_named(words[0]);
  if (!command) return UsageError{"unknown command '" + words[0] + "' (ls, get or help)"};
  options.command = *command;

  if (options.command == Command::kHelp) {
    if (words.size() > 2) return UsageError{"help: unexpected argument '" + words[2] + "'"};
    if (words.size() == 2) {
      const auto topic = command_named(words[1]);
      if (!topic || *topic == Command::kHelp) {
        return UsageError{"help: unknown command '" + words[1] + "'"};
      }
      options.help_topic = *topic;
    }
    return options;
  }
  if (options.help) {
    options.help_topic = options.command;
    options.command = Command::kHelp;
    return options;
  }

  const std::string word(command_word(options.command));
  if (options.command == Command::kList && get_only) {
    return UsageError{word + ": " + *get_only + " belongs to get"};
  }
  if (options.command == Command::kGet && list_only) {
    return UsageError{word + ": " + *list_only + " belongs to ls"};
  }
  const char* what = options.command == Command::kList ? "LINK" : "LINK_OR_ID";
  if (words.size() < 2) return UsageError{word + ": missing " + what};
  if (words.size() > 2) return UsageError{word + ": unexpected argument '" + words[2] + "'"};
  if (words[1].empty()) return UsageError{word + ": " + what + " is empty"};
  options.target = words[1];
  return options;
}

std::string general_help() {
  return R"(quelmarv-cli: list shared folders and get download links from the share site.

Usage:
  quelmarv-cli [OPTIONS] ls [--folder] LINK
  quelmarv-cli [OPTIONS] get [--captcha PATH] [--retries N] [--aria2] LINK_OR_ID
  quelmarv-cli help [COMMAND]

Options (before or after the command word):
  --site URL            the share site's address for a bare file ID in this run (else
                        [site] base= in ~/.config/quelmarv/quelmarv.ini)
  --json                print the results as one JSON document
  --aria2-rpc URL       aria2's JSON-RPC address (get --aria2)
  --aria2-secret TEXT   aria2's RPC secret (get --aria2)
  -h, --help            this text, or a command's with the command word

Exit status: 0 done, 2 the site failed or timed out, 3 folder not shared, 4 wrong captcha code,
5 aria2 not answering, 6 aria2 refused the task, 64 bad arguments.

Examples:
  quelmarv-cli ls http://share.example/u/demo
  quelmarv-cli --json get 10001 < code.txt
  quelmarv-cli help get
)";
}

std::string command_help(Command command) {
  if (command == Command::kList) {
    return R"(quelmarv-cli ls [--folder] LINK

Lists a shared folder: one row a line, tab-separated: id, name, link, size and the folder flag
(1 folder, 0 file). Status texts go to standard error. With --json: {"rows": [{"id", "name",
"link", "size", "folder_flag"}, ...]}.

  --folder   LINK is a folder row's link (from an earlier listing): open that sub-folder

Exit status: 0 listed (also when empty), 2 the site failed or timed out, 3 not shared,
64 bad arguments or a file link (use get).

Examples:
  quelmarv-cli ls http://share.example/u/demo
  quelmarv-cli ls --folder http://share.example/u/demo/d/1
  quelmarv-cli --json ls http://share.example/u/demo | jq -r '.rows[].name'
)";
  }
  if (command == Command::kGet) {
    return R"(quelmarv-cli get [--captcha PATH] [--retries N] [--aria2] LINK_OR_ID

Gets a file's download links. LINK_OR_ID is a file link (.../file/ID) or a bare file ID. The
captcha is saved as a JPEG (its path goes to standard error) and drawn in the terminal when
standard error is one; type the code at the prompt, or pipe it in. Prints two lines: the
Thunder link and the local link. With --json: {"file_id", "links": {"thunder", "local"}}.

  --captcha PATH   save the captcha here (default: a new temporary file)
  --retries N      after a wrong code, ask again with a fresh captcha up to N times
  --aria2          hand the download to aria2 (settings: [aria2] rpc= and secret= in
                   ~/.config/quelmarv/quelmarv.ini, or --aria2-rpc and --aria2-secret);
                   prints the task's gid as a third line ("gid" in JSON)

Exit status: 0 done, 2 the site failed or timed out, 4 wrong code, 5 aria2 not answering,
6 aria2 refused the task, 64 bad arguments or no code on standard input.

Examples:
  quelmarv-cli get http://share.example/file/10001
  echo K7PX | quelmarv-cli get --captcha /tmp/code.jpg 10001
  quelmarv-cli get --retries 2 --aria2 --aria2-rpc http://127.0.0.1:6800/jsonrpc 10001
)";
  }
  return general_help();
}

}  // namespace quelmarv::cli
