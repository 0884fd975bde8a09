/*
 * Turns the command line into checked CliOptions or a one-line UsageError, and holds the help
 * texts. parse_cli_options first rewrites "--save DIR" into "--save=DIR", lets a CLI11 parser
 * collect raw strings into RawOptions, then checks and converts each value in turn and returns the
 * first problem it meets. Run-wide options belong to the main parser, and each command falls
 * through to it, so they may stand on either side of the command word. The number readers accept a
 * value only when the whole text is consumed and it lies in range.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "download/download_manager.h"
#include "net/url_parts.h"
#include "site/folder_tree.h"
#include "text/text_slicing.h"

namespace quelmarv::cli {
namespace {

// Upper bound for get --retries; the lower bound is 0.
constexpr int kMaxRetries = 100;
// What the parser puts for a bare `--save`: no folder was given.
constexpr std::string_view kNoFolderGiven = "\x01";
// One day in seconds: the largest --timeout accepted.
constexpr double kMaxTimeoutSeconds = 86400;

// Maps a command word to its Command; used both for the parsed subcommand's name and for the topic
// of "help COMMAND".
std::optional<Command> command_named(std::string_view word) {
  if (word == "ls") return Command::kList;
  if (word == "tree") return Command::kTree;
  if (word == "get") return Command::kGet;
  if (word == "help") return Command::kHelp;
  return std::nullopt;
}

// A whole number from `low` to `high`, written as nothing else.
std::optional<int> whole_number(const std::string& text, int low, int high) {
  int value = 0;
  // from_chars takes no leading spaces or '+', and the end check refuses trailing text: "4" gives
  // 4, while "4x" and " 4" give nullopt; "-1" parses but falls below a low bound of 0 or 1.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> seconds_of(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Exponents are accepted ("1e2" is 100 seconds); "nan" fails !(value > 0) and "inf" exceeds the
  // one-day cap, so both are refused, as are 0 and negatives.
  if (error != std::errc() || end != text.data() + text.size() || !(value > 0) ||
      value > kMaxTimeoutSeconds) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_rate(std::string_view text) {
  // Scans the whole-number digits, then an optional fraction; end marks where the number stops,
  // and at most one unit letter may follow it.
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::size_t end = digits;
  if (end < text.size() && text[end] == '.') {
    ++end;
    const std::size_t fraction = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == fraction) return std::nullopt;  // "1." is no number
  }
  // Checked after the fraction scan, so ".5" is refused too: at least one digit must come before
  // any point.
  if (digits == 0) return std::nullopt;
  double unit = 1;
  // Exactly one character may follow the number, and it must be a unit letter: "1.5m" has end 3
  // and size 4, so unit becomes 1048576 and the rate 1572864; "1.5mb" and "2 k" reach the refusal
  // below.
  if (end + 1 == text.size()) {
    switch (text[end]) {
      case 'k':
      case 'K':
        unit = 1024.0;
        break;
      case 'm':
      case 'M':
        unit = 1024.0 * 1024;
        break;
      case 'g':
      case 'G':
        unit = 1024.0 * 1024 * 1024;
        break;
      default:
        return std::nullopt;
    }
  } else if (end != text.size()) {
    return std::nullopt;
  }
  double number = 0;
  // Only the scanned digits and fraction are parsed, never the unit letter; the stop check refuses
  // the text if from_chars reads less than that span.
  const auto [stop, error] = std::from_chars(text.data(), text.data() + end, number);
  if (error != std::errc() || stop != text.data() + end) return std::nullopt;
  const double rate = number * unit;
  // From 2^53 on a double no longer holds every whole number: refused rather than rounded.
  constexpr double kTooHigh = 9007199254740992.0;
  if (!(rate < kTooHigh)) return std::nullopt;
  // 0 stays 0, meaning no limit; any other rate is rounded to the nearest byte and raised to at
  // least 1, so "0.0001k" (0.1024 bytes) becomes 1 instead of turning the limit off.
  if (rate == 0) return 0;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(rate)));
}

namespace {

// The parser's message on one line.
std::string one_line(std::string text) {
  // A CLI11 message may span lines; newlines become spaces and trailing spaces are trimmed, so the
  // error prints on one line.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The folder of `--save` is optional, and a file ID is a bare word too: the word after a bare
// --save is its folder unless it is shaped as a file ID (digits and "-", as the window's ID box
// takes them) and no folder of that name exists here. `get --save 10001` saves file 10001;
// `--save=DIR` always names the folder. Here "--save DIR" becomes "--save=DIR" for the parser.
std::vector<std::string> with_save_folder_joined(const std::vector<std::string>& args) {
  std::vector<std::string> joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Everything from "--" on is copied untouched, the "--" included, so no word after it is
    // joined to a --save before it.
    if (args[i] == "--") {
      joined.insert(joined.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    // A bare --save as the last word has no following word to join and stays bare, meaning the
    // download folder.
    if (args[i] == "--save" && i + 1 < args.size()) {
      const std::string& next = args[i + 1];
      const bool is_file_id_shaped =
          std::ranges::all_of(next, [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
      std::error_code error;
      // Joined only when the next word is non-empty, not another option, not a web address, and
      // either not shaped as an ID or an existing folder here: "--save out" becomes "--save=out",
      // while "--save 10001" stays split unless ./10001 is a folder. The error_code form keeps
      // is_directory from throwing.
      if (!next.empty() && !next.starts_with('-') && !has_web_scheme(next) &&
          (!is_file_id_shaped || std::filesystem::is_directory(next, error))) {
        joined.push_back("--save=" + next);
        ++i;
        continue;
      }
    }
    joined.push_back(args[i]);
  }
  return joined;
}

// What the parser writes into, before the values are checked.
struct RawOptions {
  bool help = false;
  bool version = false;
  bool json = false;
  std::string site, timeout, limit_rate, aria2_rpc, aria2_secret, aria2_dir;
  std::vector<std::string> stray;  // words before any command, or after one that takes no more
  // ls, tree
  bool folder = false;
  std::string link;
  // Shared by tree and get: whichever command ran fills them, and the checks below look at both
  // commands' option counts.
  std::string jobs, depth;
  // get
  std::string captcha, retries, from, tree, save, connections;
  bool aria2 = false;
  std::vector<std::string> targets;
  // help
  std::vector<std::string> topics;
};

// Adds a boolean flag with flag overrides disabled, so a value written onto it such as
// --json=false is not taken as the flag's value.
CLI::Option* flag(CLI::App& app, const std::string& name, bool& into) {
  return app.add_flag(name, into)->disable_flag_override();
}

}  // namespace

std::variant<CliOptions, UsageError> parse_cli_options(const std::vector<std::string>& args) {
  RawOptions raw;
  CLI::App app{"quelmarv-cli", "quelmarv-cli"};
  app.set_help_flag();  // the help texts are this program's own
  flag(app, "-h,--help", raw.help);
  flag(app, "--version", raw.version);
  flag(app, "--json", raw.json);
  CLI::Option* site = app.add_option("--site", raw.site);
  CLI::Option* timeout = app.add_option("--timeout", raw.timeout);
  CLI::Option* limit_rate = app.add_option("--limit-rate", raw.limit_rate);
  CLI::Option* aria2_rpc = app.add_option("--aria2-rpc", raw.aria2_rpc);
  CLI::Option* aria2_secret = app.add_option("--aria2-secret", raw.aria2_secret);
  CLI::Option* aria2_dir = app.add_option("--aria2-dir", raw.aria2_dir);
  // Catches leftover positional words into stray; they are never used as values, only reported as
  // an unknown command or an unexpected argument.
  app.add_option("words", raw.stray);

  // The run's options are the main parser's; a command hands on what it does not know.
  CLI::App* ls = app.add_subcommand("ls")->fallthrough();
  flag(*ls, "--folder", raw.folder);
  ls->add_option("LINK", raw.link);

  CLI::App* tree = app.add_subcommand("tree")->fallthrough();
  CLI::Option* tree_jobs = tree->add_option("--jobs", raw.jobs);
  CLI::Option* tree_depth = tree->add_option("--depth", raw.depth);
  tree->add_option("LINK", raw.link);

  CLI::App* get = app.add_subcommand("get")->fallthrough();
  CLI::Option* captcha = get->add_option("--captcha", raw.captcha);
  CLI::Option* retries = get->add_option("--retries", raw.retries);
  CLI::Option* from = get->add_option("--from", raw.from);
  CLI::Option* get_tree = get->add_option("--tree", raw.tree);
  CLI::Option* get_jobs = get->add_option("--jobs", raw.jobs);
  CLI::Option* get_depth = get->add_option("--depth", raw.depth);
  flag(*get, "--aria2", raw.aria2);
  // A flag that takes a value only after "=".
  CLI::Option* save = get->add_flag("--save{" + std::string(kNoFolderGiven) + "}", raw.save);
  CLI::Option* connections = get->add_option("--connections", raw.connections);
  // Takes any number of words, so "get 10001 10002" fills targets with both.
  get->add_option("LINK_OR_ID", raw.targets);

  CLI::App* help = app.add_subcommand("help")->fallthrough();
  help->add_option("COMMAND", raw.topics);
  // One command a run: a command word after the first is an argument ("help get").
  app.require_subcommand(0, 1);

  // CLI11's vector parse takes the words last-first, so the joined words are reversed before
  // parsing; the function's own argument is left as it was.
  try {
    const std::vector<std::string> joined = with_save_folder_joined(args);
    std::vector<std::string> reversed(joined.rbegin(), joined.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // Any parse failure, such as an unknown option or a missing value, becomes a UsageError and no
    // options are returned.
    return UsageError{one_line(error.what())};
  }

  CliOptions options;
  options.help = raw.help;
  options.json = raw.json;
  // Each run-wide option is checked only when given (count above 0); an absent one leaves its
  // optional empty.
  if (site->count() > 0) {
    std::string value = raw.site;
    if (!has_web_scheme(value)) return UsageError{"--site wants an http:// or https:// address"};
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    options.site = value;
  }
  if (timeout->count() > 0) {
    options.timeout = seconds_of(raw.timeout);
    if (!options.timeout) return UsageError{"--timeout wants a number of seconds above 0"};
  }
  if (limit_rate->count() > 0) {
    options.limit_rate = parse_rate(raw.limit_rate);
    if (!options.limit_rate) {
      return UsageError{
          "--limit-rate wants bytes per second: a number, with k or m after it for KiB or MiB "
          "(500k, 1.5m; 0 for no limit)"};
    }
  }
  if (aria2_rpc->count() > 0) {
    if (!has_web_scheme(raw.aria2_rpc)) {
      return UsageError{"--aria2-rpc wants an http:// or https:// address"};
    }
    options.aria2_rpc = raw.aria2_rpc;
  }
  // The secret is taken as given, with no check, empty text included.
  if (aria2_secret->count() > 0) options.aria2_secret = raw.aria2_secret;
  if (aria2_dir->count() > 0) {
    // An explicit empty value, as in --aria2-dir=, is refused rather than taken as no folder.
    if (raw.aria2_dir.empty()) return UsageError{"--aria2-dir wants a folder"};
    options.aria2_dir = raw.aria2_dir;
  }

  const CLI::App* chosen = nullptr;
  // require_subcommand(0, 1) lets at most one command parse, so at most one of these is marked
  // parsed.
  for (const CLI::App* command : {ls, tree, get, help}) {
    if (command->parsed()) chosen = command;
  }
  // With no command, leftover words are taken as a mistyped command word; otherwise --help is
  // honoured before --version, so a run with both shows help.
  if (chosen == nullptr) {
    if (!raw.stray.empty()) {
      return UsageError{"unknown command '" + raw.stray.front() + "' (ls, tree, get or help)"};
    }
    if (raw.help) {
      options.command = Command::kHelp;
      return options;
    }
    if (raw.version) {
      options.command = Command::kVersion;
      return options;
    }
    return UsageError{"no command given (ls, tree, get or help)"};
  }
  const std::string word = chosen->get_name();
  // chosen is one of the four commands added above, and command_named knows each of their names,
  // so the dereference always has a value.
  options.command = *command_named(word);
  if (!raw.stray.empty())
    return UsageError{word + ": unexpected argument '" + raw.stray.front() + "'"};

  // help takes at most one topic, and it must be a real command other than help itself: "help get"
  // sets the topic, "help help" and "help ls tree" are refused.
  if (options.command == Command::kHelp) {
    if (raw.topics.size() > 1)
      return UsageError{"help: unexpected argument '" + raw.topics[1] + "'"};
    if (raw.topics.size() == 1) {
      const auto topic = command_named(raw.topics[0]);
      if (!topic || *topic == Command::kHelp) {
        return UsageError{"help: unknown command '" + raw.topics[0] + "'"};
      }
      options.help_topic = *topic;
    }
    return options;
  }
  // --help after a command word turns the run into that command's help before any of its own
  // values are checked, so "get --retries x --help" shows help rather than a --retries error.
  if (raw.help) {
    options.help_topic = options.command;
    options.command = Command::kHelp;
    return options;
  }

  // tree and get both write into raw.jobs, so either command's count tells whether --jobs was
  // given; the bounds come from the folder-tree limits.
  if (tree_jobs->count() > 0 || get_jobs->count() > 0) {
    const auto value = whole_number(raw.jobs, 1, kMaxTreeJobs);
    if (!value)
      return UsageError{"--jobs wants a whole number from 1 to " + std::to_string(kMaxTreeJobs)};
    options.jobs = *value;
  }
  // Like --jobs, one shared raw field with two counts; 0 is the lowest accepted depth.
  if (tree_depth->count() > 0 || get_depth->count() > 0) {
    const auto value = whole_number(raw.depth, 0, kMaxTreeDepth);
    if (!value)
      return UsageError{"--depth wants a whole number from 0 to " + std::to_string(kMaxTreeDepth)};
    options.depth = *value;
  }

  if (options.command == Command::kGet) {
    if (captcha->count() > 0) {
      if (raw.captcha.empty()) return UsageError{"--captcha wants a file name"};
      options.captcha_path = raw.captcha;
    }
    if (retries->count() > 0) {
      const auto value = whole_number(raw.retries, 0, kMaxRetries);
      if (!value) {
        return UsageError{"--retries wants a whole number from 0 to " +
                          std::to_string(kMaxRetries)};
      }
      options.retries = *value;
    }
    if (from->count() > 0) {
      if (raw.from.empty()) return UsageError{"--from wants a file name"};
      options.from_file = raw.from;
    }
    if (get_tree->count() > 0) {
      if (raw.tree.empty()) return UsageError{"--tree wants a folder link"};
      options.tree_link = raw.tree;
    }
    options.aria2 = raw.aria2;
    if (save->count() > 0) {
      // --save and --aria2 are refused together in whichever order they were typed.
      if (options.aria2) return UsageError{"--save and --aria2 exclude each other"};
      options.save = true;
      // kNoFolderGiven marks a bare --save, leaving save_folder empty; --save=out sets it to
      // "out".
      if (raw.save != kNoFolderGiven) options.save_folder = raw.save;
    }
    if (connections->count() > 0) {
      // --connections is refused without --save; it is checked after save is set, so the order of
      // the two on the command line does not matter.
      if (!options.save) return UsageError{"--connections goes with --save"};
      options.connections = whole_number(raw.connections, 1, DownloadManager::kMaxConnections);
      if (!options.connections) {
        return UsageError{"--connections wants a whole number from 1 to " +
                          std::to_string(DownloadManager::kMaxConnections)};
      }
    }
    // Every target is checked, so an empty argument such as "" fails even when other sources are
    // given.
    for (const std::string& target : raw.targets) {
      if (target.empty()) return UsageError{"get: LINK_OR_ID is empty"};
    }
    options.targets = raw.targets;
    // At least one source of files is needed: a LINK_OR_ID, --from FILE or --tree LINK; any one of
    // them is enough.
    if (options.targets.empty() && !options.from_file && !options.tree_link) {
      return UsageError{"get: missing LINK_OR_ID (or --from FILE, or --tree LINK)"};
    }
    return options;
  }

  // Only ls and tree reach this point; folder is copied for both, though only ls has the flag, and
  // a LINK is required.
  options.folder = raw.folder;
  if (raw.link.empty()) return UsageError{word + ": missing LINK"};
  options.target = raw.link;
  return options;
}

// Shown when help has no topic, and by command_help for any command without a page of its own.
std::string general_help() {
  return R"(quelmarv-cli: list shared folders, get download links and save files from the share site.

Usage:
  quelmarv-cli [OPTIONS] ls [--folder] LINK
  quelmarv-cli [OPTIONS] tree [--jobs N] [--depth N] LINK
  quelmarv-cli [OPTIONS] get [--captcha PATH] [--retries N] [--aria2 | --save [DIR]
                             [--connections N]] [--from FILE] [--tree LINK] [LINK_OR_ID...]
  quelmarv-cli help [COMMAND]

Options (before or after the command word):
  --site URL            the share site's address for a bare file ID in this run (else
                        [site] base= in ~/.config/quelmarv/quelmarv.ini)
  --json                print the results as one JSON document
  --timeout SECONDS     the time-out of every request to the site (default 60)
  --limit-rate RATE     the speed limit of get --save's downloads, all together, in bytes per
                        second; k or m after the number for KiB/s or MiB/s (500k, 1.5m), 0 for
                        none (else [download] limit= in KiB/s in the settings file)
  --aria2-rpc URL       aria2's JSON-RPC address (get --aria2)
  --aria2-secret TEXT   aria2's RPC secret (get --aria2)
  --aria2-dir DIR       the folder aria2 saves into (get --aria2; else [aria2] dir=, else the
                        download folder when aria2 runs on this machine)
  -h, --help            this text, or a command's with the command word
  --version             the program's version

Text from the site is printed with its control characters escaped (\t, \n, \x1b...), so a
row is always one line; --json prints it as it is.

Exit status: 0 done, 2 the site failed or timed out, 3 folder not shared, 4 wrong captcha code,
5 aria2 not answering, 6 aria2 refused the task or an unsafe link, 7 a download failed
(get --save), 64 bad arguments; interrupted (Ctrl-C): 130.

Examples:
  quelmarv-cli ls http://share.example/u/demo
  quelmarv-cli tree http://share.example/u/demo
  quelmarv-cli --json get 10001 < code.txt
  quelmarv-cli get --save /tmp/files 10001 10002
  quelmarv-cli --limit-rate 500k get --save --connections 2 10001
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
  if (command == Command::kTree) {
    return R"(quelmarv-cli tree [--jobs N] [--depth N] LINK

Lists a shared folder and every folder below it: one row a line, tab-separated: the folder's
path from the shared folder ("/" for the shared folder itself, "/a/b" below it), then the five
fields of ls. In a path, each \, / and " inside a folder's name has a \ before it (a folder
named a/b shows as /a\/b, one level), and a nameless folder shows as "" (/""/b). A folder
reached twice is listed once. A sub-folder that cannot be listed is reported on standard error
and the rest is listed. With --json: {"path": "/", "rows": [...], "folders": [{"name", "path",
"link", "rows", "folders"}, ...], "failures": [{"path", "link", "message"}, ...]}; "path" as
above, "name" the folder's name as it is.

  --jobs N    fetch up to N folders at a time (1 to 16, default 4)
  --depth N   open sub-folders down to N levels below LINK (0 to 32, default 32)

Exit status: 0 listed, 2 the site failed or timed out (for LINK, or for any sub-folder),
3 not shared, 64 bad arguments.

Examples:
  quelmarv-cli tree http://share.example/u/demo
  quelmarv-cli tree --depth 1 http://share.example/u/demo | cut -f1,3
  quelmarv-cli --json tree http://share.example/u/demo | jq '.folders[].path'
)";
  }
  if (command == Command::kGet) {
    return R"(quelmarv-cli get [--captcha PATH] [--retries N] [--aria2 | --save [DIR]
                 [--connections N]] [--from FILE] [--tree LINK] [LINK_OR_ID...]

Gets files' download links. LINK_OR_ID is a file link (.../file/ID) or a bare file ID. Each
file's captcha is saved as a JPEG (its path goes to standard error) and drawn in the terminal
when standard error is one; type the code at the prompt, or pipe the codes in, one a line.
For one file it prints two lines: the Thunder link and the local link; with --json:
{"file_id", "links": {"thunder", "local"}}. For several files it prints one line a file:
id, Thunder link and local link, tab-separated (with --tree the folder path first); with
--json an array of those documents. With --save it prints the path of each file saved, one a
line, as each download ends ("path" in JSON). A link holding control characters is never
printed or handed on (exit 6).

  --captcha PATH   save the captcha here (default: a temporary file, removed at the end)
  --retries N      after a wrong code, ask again with a fresh captcha up to N times; then the
                   file is skipped
  --from FILE      also every file named in FILE, one link or ID a line ("#" starts a comment)
  --tree LINK      also every file of the folder tree at LINK (--jobs and --depth as for tree)
  --aria2          hand each download to aria2 (settings: [aria2] rpc=, secret= and dir= in
                   ~/.config/quelmarv/quelmarv.ini, or --aria2-rpc, --aria2-secret and
                   --aria2-dir); prints each task's gid as a further line or field ("gid" in
                   JSON). With --tree each file goes into its folder's path below the folder.
  --save [DIR]     download the files into DIR, else into the download folder; with --tree
                   each into its folder's path below it. A word of digits and "-" after
                   --save is a file ID, unless a folder of that name exists here (--save
                   10001 saves file 10001); --save=DIR always names the folder. A name
                   already taken gets a number (NAME (1).EXT): nothing is overwritten. Each
                   download starts once its file's links are in, while the next captchas are
                   asked; up to 3 run at once ([download] max_files=), and the command ends
                   when all have. While it waits, a terminal shows one progress line: the
                   connections in use ("4 连接"), and "重试中 0:04" while a dropped
                   connection waits to be tried again. Ctrl-C cancels the downloads and
                   removes their .part files. Not with --aria2. --limit-rate caps their speed.
  --connections N  with --save, fetch each file over up to N connections at once (1 to 16;
                   else [download] connections=, else 4), when the server sends ranges

Exit status, the worst of the files': 0 done, 2 the site failed or timed out, 4 wrong code,
5 aria2 not answering, 6 aria2 refused the task or an unsafe link, 7 a download failed (the
network, a web page instead of the file, or the disk), 64 bad arguments or no code on standard
input. Interrupted by Ctrl-C: 130 (SIGTERM: 143).

Examples:
  quelmarv-cli get http://share.example/file/10001
  echo K7PX | quelmarv-cli get --captcha /tmp/code.jpg 10001
  quelmarv-cli get --retries 2 --aria2 --aria2-rpc http://127.0.0.1:6800/jsonrpc 10001
  quelmarv-cli get --from ids.txt
  quelmarv-cli get --aria2 --tree http://share.example/u/demo
  quelmarv-cli get --save 10001
  quelmarv-cli --limit-rate 2m get --save --connections 8 10001
  quelmarv-cli get --save=$HOME/share --tree http://share.example/u/demo
)";
  }
  // kNone, kHelp and kVersion have no page of their own and get the general text.
  return general_help();
}

}  // namespace quelmarv::cli
