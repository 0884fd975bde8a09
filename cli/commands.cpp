#include "cli/commands.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/captcha_preview.h"
#include "cli/terminal_views.h"
#include "net/web_access.h"
#include "site/aria2_agent.h"
#include "site/download_flows.h"
#include "site/engine_page_fetcher.h"
#include "site/folder_tree.h"
#include "site/share_browser.h"
#include "site/site_texts.h"
#include "text/encoding.h"
#include "text/terminal_text.h"

namespace quelmarv::cli {
namespace {

using Json = nlohmann::json;

constexpr int kWidestDrawing = 120;

// The exit status of several results: the worst one.
int worse(int a, int b) {
  return std::max(a, b);
}

void print_json(const Json& document) {
  std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

// Ends a command that failed: the reason on standard error and, for scripts, in the JSON
// document. A reason the flows have already shown is not repeated on standard error.
int fail(const CliOptions& options, Terminal& terminal, int code, const std::string& reason,
         bool already_shown = false, Json document = Json::object()) {
  if (!already_shown) terminal.note("quelmarv-cli: " + reason);
  if (options.json) {
    document["error"] = {{"exit_code", code}, {"message", reason}};
    print_json(document);
  }
  return code;
}

// What a request that ran out of time is reported as.
std::string timeout_reason() {
  std::ostringstream seconds;
  seconds << site_request_timeout().value_or(60.0);
  return "time-out: the site did not answer within " + seconds.str() + " s (see --timeout)";
}

// Passes fetches on and notes whether any of them ran out of time: the flows show a time-out
// as a failure like any other.
class TimeoutNotingFetcher final : public PageFetcher {
 public:
  void fetch(std::string url, WebAccessOptions options, Done done) override {
    inner_.fetch(std::move(url), std::move(options), [this, done = std::move(done)](Bytes answer) {
      if (answer == kTimeoutMessage) timed_out_ = true;
      done(std::move(answer));
    });
  }
  bool timed_out() const { return timed_out_; }

 private:
  // Answers before each flow call returns: the command goes on with its result in hand.
  WaitingPageFetcher inner_;
  std::atomic<bool> timed_out_{false};
};

Json row_json(const ListingRow& row) {
  return {{"id", row.id()},
          {"name", row.name()},
          {"link", row.link()},
          {"size", row.size()},
          {"folder_flag", row.folder_flag()}};
}

// A row as one line of five tab-separated fields, whatever the site put in them.
std::string row_fields(const ListingRow& row) {
  return terminal_safe(row.id()) + '\t' + terminal_safe(row.name()) + '\t' +
         terminal_safe(row.link()) + '\t' + terminal_safe(row.size()) + '\t' +
         terminal_safe(row.folder_flag());
}

int terminal_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// A bare file ID is what the download window's ID box takes: letters, digits and "-".
bool is_bare_file_id(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// A line read from a terminal or a file, without the blanks and CR around it.
std::string without_blanks_around(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return std::string(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
}

std::optional<std::string> read_code(bool prompt) {
  if (prompt) std::cerr << "Code: " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return without_blanks_around(line);
}

Aria2Config aria2_config(const CliOptions& options) {
  Aria2Config config = load_aria2_config(default_aria2_config_path());
  if (options.aria2_rpc) config.rpc_url = *options.aria2_rpc;
  if (options.aria2_secret) config.secret = *options.aria2_secret;
  if (options.aria2_dir) config.download_dir = *options.aria2_dir;
  return config;
}

// One folder name as a part of a path on disk: no "/", "\" or control characters, no leading
// "." (so neither ".." nor a hidden folder), never empty.
std::string safe_path_part(std::string_view name) {
  std::string part;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80) {
      part += '_';  // a C1 control
      ++i;
    } else if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') {
      part += '_';
    } else {
      part += static_cast<char>(byte);
    }
  }
  for (char& c : part) {
    if (c != '.') break;
    c = '_';
  }
  return part.empty() ? "_" : part;
}

// The temporary captcha file of one get, removed when it ends.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

 private:
  std::string path_;
};

// The download window's part on a terminal: captcha, code, retrieval, and again after a wrong
// code while retries are left.
class GetSession {
 public:
  GetSession(const CliOptions& options, Terminal& terminal, AppState& state,
             TerminalDownloadWindow& window, TimeoutNotingFetcher& fetcher)
      : options_(options), terminal_(terminal), state_(state), window_(window), fetcher_(fetcher) {}

  // kExitOk once the site has answered the code with its links page.
  int run() {
    if (state_.file_id().empty()) {
      failure_ = "get: no file ID in " + current_target_;
      return kExitUsage;
    }
    // A temporary file only when none is given; it goes when this file is done.
    std::string path = options_.captcha_path ? *options_.captcha_path : new_captcha_file();
    if (path.empty()) {
      failure_ = "no temporary file for the captcha could be made";
      return kExitFetchFailed;
    }
    const TemporaryFile temporary(options_.captcha_path ? std::string() : path);
    for (int attempt = 0;; ++attempt) {
      load_captcha(state_, fetcher_,
                   [this](const Bytes& picture) { window_.set_picture(picture); });
      Bytes jpeg;
      if (!save_captcha_jpeg(window_.take_picture(), path, jpeg)) {
        failure_ = fetcher_.timed_out()
                       ? timeout_reason()
                       : "the site gave no captcha picture for file " + state_.file_id();
        return kExitFetchFailed;
      }
      terminal_.note("captcha: " + path);
      if (isatty(STDERR_FILENO)) {
        terminal_.drawing(
            half_block_drawing(jpeg, std::min(terminal_columns() - 1, kWidestDrawing)));
      }
      const auto code = read_code(isatty(STDIN_FILENO) != 0);
      if (!code) {
        failure_ = "get: no captcha code on standard input";
        input_ended_ = true;
        return kExitUsage;
      }
      window_.set_code(*code);
      window_.clear_messages();
      show_retrieval_start(window_);
      retrieve_links(
          state_, fetcher_, window_.code_text(),
          [this](const RetrievalOutcome& outcome) { show_retrieval_outcome(outcome, window_); });
      if (!window_.was_shown(kTextWrongCodeMessage)) return kExitOk;
      if (attempt >= options_.retries) {
        failure_shown_ = true;
        failure_ = std::string(kTextWrongCodeMessage);
        return kExitWrongCode;
      }
      terminal_.note("again with a fresh captcha (" + std::to_string(options_.retries - attempt) +
                     " left)");
    }
  }

  void set_target(std::string target) { current_target_ = std::move(target); }
  const std::string& failure() const { return failure_; }
  bool failure_shown() const { return failure_shown_; }
  // Standard input ended before a code: no later file can have one either.
  bool input_ended() const { return input_ended_; }

 private:
  const CliOptions& options_;
  Terminal& terminal_;
  AppState& state_;
  TerminalDownloadWindow& window_;
  TimeoutNotingFetcher& fetcher_;
  std::string current_target_;
  std::string failure_;
  bool failure_shown_ = false;
  bool input_ended_ = false;
};

// The listing flows of the main window, run for `link`.
struct ListedFolder {
  std::vector<ListingRow> rows;
  bool is_file_link = false;
  bool not_shared = false;
  std::optional<std::string> failure;  // why nothing could be listed
  bool failure_shown = false;
};

ListedFolder list_folder(const CliOptions& options, Terminal& terminal, const std::string& link) {
  AppState state;
  std::optional<ListingRow> selected;
  if (options.folder) selected = ListingRow("1", {}, link, {}, "1");
  TerminalMainWindow window(terminal, link, selected);
  ListedFolder listed;
  window.set_download_window([&listed] { listed.is_file_link = true; });
  TimeoutNotingFetcher fetcher;
  ShareBrowser browser(state, &fetcher);
  const auto show = [&window](const BrowseOutcome& outcome) {
    show_browse_outcome(outcome, window);
  };
  if (options.folder) {
    browser.open_listing_row(window.selected_row(), show);
  } else {
    browser.open_share_link([&window] { return window.link_text(); }, show);
  }
  listed.not_shared = window.was_shown(kTextNotShared);
  // The flows show a failed fetch as an empty page and a timed-out one as the time-out
  // message in place of the page.
  const std::string& page = options.folder ? browser.sub_page() : browser.top_page();
  if (is_failed_fetch(page) && window.rows().empty()) {
    if (fetcher.timed_out()) {
      listed.failure = timeout_reason();
    } else if (window.status() == kTextParseFailed) {
      listed.failure = std::string(kTextParseFailed);
      listed.failure_shown = true;
    } else {
      listed.failure = "the site did not answer";
    }
  }
  listed.rows = window.rows();
  return listed;
}

// Walks the tree at `link` with the engine's concurrency; progress on a terminal.
FolderTree walk_tree(const CliOptions& options, Terminal& terminal, const std::string& link) {
  EnginePageFetcher fetcher;
  const bool show_progress = isatty(STDERR_FILENO) != 0;
  FolderTree tree = walk_folder_tree(
      fetcher, link, FolderTreeOptions{.jobs = options.jobs, .depth = options.depth},
      [&terminal, show_progress](std::size_t folders) {
        if (show_progress) terminal.progress("listed " + std::to_string(folders) + " folders");
      });
  terminal.end_progress();
  return tree;
}

// The walk's failures and what it left out, on standard error; the exit status they make.
int report_tree_gaps(const FolderTree& tree, Terminal& terminal, const CliOptions& options) {
  int status = kExitOk;
  for (const TreeFailure& failure : tree.failures) {
    if (failure.parts.empty()) continue;  // the shared folder's own: the command's failure
    terminal.note("quelmarv-cli: " + failure.path() + ": " +
                  (failure.kind == TreeFailureKind::kTimeout ? timeout_reason() : failure.message) +
                  " (" + failure.address + ")");
    status = kExitFetchFailed;
  }
  if (tree.beyond_depth > 0) {
    terminal.note("quelmarv-cli: " + std::to_string(tree.beyond_depth) + " folders below --depth " +
                  std::to_string(options.depth) + " not opened");
  }
  if (tree.beyond_limit > 0) {
    terminal.note("quelmarv-cli: " + std::to_string(tree.beyond_limit) +
                  " folders over the limit not opened");
  }
  return status;
}

// The shared folder's own failure, when the walk listed nothing.
std::optional<std::pair<int, std::string>> tree_top_failure(const FolderTree& tree) {
  if (!tree.folders.empty()) return std::nullopt;
  const TreeFailure* failure = tree.top_failure();
  if (failure != nullptr && failure->kind == TreeFailureKind::kNotShared)
    return std::pair{int{kExitNotShared}, failure->message};
  if (failure != nullptr && failure->kind == TreeFailureKind::kTimeout)
    return std::pair{int{kExitFetchFailed}, timeout_reason()};
  return std::pair{int{kExitFetchFailed}, std::string("the site did not answer")};
}

Json folder_json(const TreeFolder& folder) {
  Json rows = Json::array();
  for (const ListingRow& row : folder.rows) rows.push_back(row_json(row));
  Json document = {{"path", folder.path()},
                   {"link", folder.address},
                   {"rows", rows},
                   {"folders", Json::array()}};
  if (!folder.parts.empty()) document["name"] = folder.parts.back();
  return document;
}

// The folders, in tree order, nested: each under the nearest folder before it one level up.
Json tree_json(const FolderTree& tree) {
  Json top = tree.folders.empty() ? Json::object() : folder_json(tree.folders.front());
  std::vector<Json*> open = {&top};
  for (std::size_t i = 1; i < tree.folders.size(); ++i) {
    const TreeFolder& folder = tree.folders[i];
    while (open.size() > folder.parts.size()) open.pop_back();
    Json& children = (*open.back())["folders"];
    children.push_back(folder_json(folder));
    open.push_back(&children.back());
  }
  Json failures = Json::array();
  for (const TreeFailure& failure : tree.failures) {
    failures.push_back(
        {{"path", failure.path()}, {"link", failure.address}, {"message", failure.message}});
  }
  top["failures"] = failures;
  return top;
}

// One file for get: a link or ID, and with --tree the folder it was listed in.
struct FileJob {
  std::string target;
  std::optional<std::vector<std::string>> folder;
};

// How getting one file ended.
struct FileOutcome {
  int status = kExitOk;
  std::string reason;
  bool reason_shown = false;
  bool has_links = false;
  Json document = Json::object();
  bool input_ended = false;
};

// The pasted-link flow for a file link: it finds the file ID and the site in it and opens the
// download window, here `open`.
void open_file_link(AppState& state, Terminal& terminal, const std::string& link,
                    const std::function<void()>& open) {
  TerminalMainWindow main_window(terminal, link, std::nullopt);
  main_window.set_download_window(open);
  ShareBrowser browser(state);
  browser.open_share_link(
      [&main_window] { return main_window.link_text(); },
      [&main_window](const BrowseOutcome& outcome) { show_browse_outcome(outcome, main_window); });
}

// aria2's settings for one file: with --tree, the file's folder below the download folder when
// one is known.
Aria2Config aria2_config_for(const Aria2Config& base, const FileJob& job) {
  Aria2Config config = base;
  if (!job.folder) return config;
  std::string dir = aria2_download_dir(base);
  if (dir.empty()) return config;
  for (const std::string& part : *job.folder) dir += "/" + safe_path_part(part);
  config.download_dir = dir;
  return config;
}

FileOutcome get_file(const CliOptions& options, Terminal& terminal, const FileJob& job,
                     const Aria2Config& aria2) {
  FileOutcome outcome;
  const auto failed = [&outcome](int status, std::string reason, bool shown = false) {
    outcome.status = status;
    outcome.reason = std::move(reason);
    outcome.reason_shown = shown;
    return outcome;
  };
  if (holds_control_character(job.target)) {
    return failed(kExitUnsafeLink,
                  "get: unsafe link (it holds control characters): " + terminal_safe(job.target));
  }
  AppState state;
  TerminalDownloadWindow download_window(terminal);
  TerminalWorld world(terminal, aria2_config_for(aria2, job));
  TimeoutNotingFetcher fetcher;
  GetSession session(options, terminal, state, download_window, fetcher);
  session.set_target(job.target);
  int status = kExitOk;
  if (is_file_link(job.target)) {
    open_file_link(state, terminal, job.target, [&] { status = session.run(); });
  } else if (is_bare_file_id(job.target)) {
    state.set_file_id(job.target);
    status = session.run();
  } else {
    return failed(kExitUsage, "get: LINK_OR_ID must be a file link (.../file/ID) or a file ID");
  }
  outcome.input_ended = session.input_ended();
  if (status != kExitOk) return failed(status, session.failure(), session.failure_shown());

  const std::string thunder = state.thunder_link();
  const std::string local = state.local_link();
  if (thunder.empty() && local.empty()) {
    return failed(kExitFetchFailed,
                  fetcher.timed_out()
                      ? timeout_reason()
                      : "the site's answer held no download links (the request failed)");
  }
  // The Thunder link's address is what aria2 would get: it is checked as well.
  const std::optional<Bytes> thunder_address = decode_thunder_link(thunder);
  if (holds_control_character(thunder) || holds_control_character(local) ||
      (thunder_address && holds_control_character(*thunder_address))) {
    return failed(kExitUnsafeLink, "unsafe link: the site's links for file " +
                                       terminal_safe(state.file_id()) +
                                       " hold control characters; not printed or handed on");
  }
  outcome.has_links = true;
  outcome.document = {{"file_id", state.file_id()},
                      {"links", {{"thunder", thunder}, {"local", local}}}};
  if (job.folder) {
    outcome.document["folder"] = TreeFolder{.parts = *job.folder, .address = {}, .rows = {}}.path();
  }
  if (!options.aria2) return outcome;

  world.set_referer(file_site_of(state.file_site()));
  on_thunder_button(state, download_window, world);
  const auto& result = world.aria2_result();
  if (!result) return failed(kExitAria2Refused, "nothing was handed to aria2");
  if (!result->ok) {
    return failed(
        result->outcome == Aria2Outcome::kUnreachable ? kExitAria2Unreachable : kExitAria2Refused,
        result->status_text, true);
  }
  outcome.document["gid"] = result->gid;
  return outcome;
}

// The files --from names: one link or ID a line; blank lines and "#" comments are skipped.
std::optional<std::vector<std::string>> targets_from_file(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::vector<std::string> targets;
  for (std::string line; std::getline(file, line);) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::string target = without_blanks_around(line);
    if (!target.empty()) targets.push_back(std::move(target));
  }
  return targets;
}

void warn_about_remote_aria2(const CliOptions& options, Terminal& terminal,
                             const Aria2Config& config) {
  if (!options.aria2 || is_loopback_rpc(config.rpc_url)) return;
  if (sends_secret_in_clear(config.rpc_url)) {
    terminal.note(
        "quelmarv-cli: warning: aria2's RPC address is plain http on another machine: the "
        "secret travels unencrypted");
  }
  if (options.tree_link && config.download_dir.empty()) {
    terminal.note(
        "quelmarv-cli: aria2 runs on another machine and no folder is set (--aria2-dir): the "
        "files go into aria2's own folder, without the tree's sub-folders");
  }
}

// One line a file: [folder path,] ID, Thunder link, local link[, gid].
std::string file_record(const Json& document) {
  std::string line;
  if (document.contains("folder"))
    line += terminal_safe(document["folder"].get<std::string>()) + '\t';
  line += terminal_safe(document["file_id"].get<std::string>()) + '\t' +
          document["links"]["thunder"].get<std::string>() + '\t' +
          document["links"]["local"].get<std::string>();
  if (document.contains("gid")) line += '\t' + terminal_safe(document["gid"].get<std::string>());
  return line;
}

}  // namespace

int run_list(const CliOptions& options) {
  Terminal terminal;
  const ListedFolder listed = list_folder(options, terminal, options.target);
  if (listed.is_file_link) return fail(options, terminal, kExitUsage, "ls: a file link; use get");
  if (listed.not_shared) {
    return fail(options, terminal, kExitNotShared, std::string(kTextNotShared), true);
  }
  if (listed.failure) {
    return fail(options, terminal, kExitFetchFailed, *listed.failure, listed.failure_shown);
  }

  if (options.json) {
    Json rows = Json::array();
    for (const ListingRow& row : listed.rows) rows.push_back(row_json(row));
    print_json({{"rows", rows}});
  } else {
    for (const ListingRow& row : listed.rows) std::cout << row_fields(row) << '\n';
    std::cout << std::flush;
  }
  return kExitOk;
}

int run_tree(const CliOptions& options) {
  Terminal terminal;
  if (is_file_link(options.target)) {
    return fail(options, terminal, kExitUsage, "tree: a file link; use get");
  }
  const FolderTree tree = walk_tree(options, terminal, options.target);
  if (const auto top = tree_top_failure(tree)) {
    return fail(options, terminal, top->first, top->second);
  }
  const int status = report_tree_gaps(tree, terminal, options);
  if (options.json) {
    Json document = tree_json(tree);
    if (status != kExitOk) {
      document["error"] = {{"exit_code", status}, {"message", "some folders were not listed"}};
    }
    print_json(document);
  } else {
    for (const TreeFolder& folder : tree.folders) {
      const std::string path = terminal_safe(folder.path());
      for (const ListingRow& row : folder.rows)
        std::cout << path << '\t' << row_fields(row) << '\n';
    }
    std::cout << std::flush;
  }
  return status;
}

int run_get(const CliOptions& options) {
  Terminal terminal;
  const Aria2Config aria2 = aria2_config(options);
  warn_about_remote_aria2(options, terminal, aria2);

  int status = kExitOk;
  std::vector<FileJob> jobs;
  for (const std::string& target : options.targets) jobs.push_back({target, std::nullopt});
  if (options.from_file) {
    const auto targets = targets_from_file(*options.from_file);
    if (!targets) {
      return fail(options, terminal, kExitUsage,
                  "get: cannot read --from " + terminal_safe(*options.from_file));
    }
    for (const std::string& target : *targets) jobs.push_back({target, std::nullopt});
  }
  if (options.tree_link) {
    const FolderTree tree = walk_tree(options, terminal, *options.tree_link);
    if (const auto top = tree_top_failure(tree)) {
      terminal.note("quelmarv-cli: " + top->second);
      status = worse(status, top->first);
    }
    status = worse(status, report_tree_gaps(tree, terminal, options));
    for (const TreeFolder& folder : tree.folders) {
      for (const ListingRow& row : folder.rows) {
        if (row.folder_flag() == "0") jobs.push_back({std::string(row.link()), folder.parts});
      }
    }
  }

  if (!options.several_files()) {
    const FileOutcome outcome = get_file(options, terminal, jobs.front(), aria2);
    if (outcome.has_links && !options.json) {
      std::cout << outcome.document["links"]["thunder"].get<std::string>() << '\n'
                << outcome.document["links"]["local"].get<std::string>() << '\n';
      if (outcome.document.contains("gid")) {
        std::cout << outcome.document["gid"].get<std::string>() << '\n';
      }
      std::cout << std::flush;
    }
    if (outcome.status != kExitOk) {
      return fail(options, terminal, outcome.status, outcome.reason, outcome.reason_shown,
                  outcome.document);
    }
    if (options.json) print_json(outcome.document);
    return kExitOk;
  }

  Json documents = Json::array();
  for (const FileJob& job : jobs) {
    FileOutcome outcome = get_file(options, terminal, job, aria2);
    status = worse(status, outcome.status);
    if (outcome.status != kExitOk) {
      if (!outcome.reason_shown) {
        terminal.note("quelmarv-cli: " + terminal_safe(job.target) + ": " + outcome.reason);
      }
      outcome.document["target"] = job.target;
      outcome.document["error"] = {{"exit_code", outcome.status}, {"message", outcome.reason}};
    }
    if (outcome.has_links && !options.json)
      std::cout << file_record(outcome.document) << '\n' << std::flush;
    documents.push_back(std::move(outcome.document));
    if (outcome.input_ended) break;
  }
  if (options.json) print_json(documents);
  return status;
}

}  // namespace quelmarv::cli
