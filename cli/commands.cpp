#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/captcha_preview.h"
#include "cli/download_session.h"
#include "cli/interrupt_watch.h"
#include "cli/terminal.h"
#include "download/download_folder.h"
#include "download/download_manager.h"
#include "site/aria2_agent.h"
#include "site/aria2_texts.h"
#include "site/download_flows.h"
#include "site/download_texts.h"
#include "site/engine_page_fetcher.h"
#include "site/folder_tree.h"
#include "site/settings_file.h"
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

// Why a command failed: the exit status, the reason, and the request's failure behind it.
struct Failure {
  int status = kExitFetchFailed;
  std::string reason;
  std::optional<FetchFailure> cause = std::nullopt;
  bool reason_shown = false;  // already on standard error
  // The JSON kind, where the cause's engine kind does not tell what went wrong (a download
  // that got a web page, or could not be written); empty: from the cause or the status.
  std::string_view kind = {};
};

// What kind of failure a command's exit status names, where no request failed.
std::string_view status_kind(int status) {
  switch (status) {
    case kExitNotShared:
      return "not-shared";
    case kExitWrongCode:
      return "wrong-code";
    case kExitAria2Unreachable:
      return "aria2-unreachable";
    case kExitAria2Refused:
      return "refused";
    case kExitUsage:
      return "usage";
    default:
      return "failed";
  }
}

// The JSON form of a failure: the request's kind, status and address when a request failed.
Json error_json(const Failure& failure) {
  const FetchFailure* cause = failure.cause ? &*failure.cause : nullptr;
  std::string kind(failure.kind);
  if (kind.empty()) kind = cause ? error_kind_name(cause->kind) : status_kind(failure.status);
  Json error = {{"exit_code", failure.status},
                {"kind", kind},
                {"http_status", cause ? cause->http_status : 0},
                {"url", cause ? cause->url : std::string()},
                {"message", cause ? failure.reason + ": " + cause->message : failure.reason}};
  if (cause && cause->aria2_code) {
    error["aria2_code"] = *cause->aria2_code;
    error["aria2_message"] = cause->aria2_message;
  }
  return error;
}

// The one line on standard error: the reason, then the request's cause and address.
std::string failure_line(const Failure& failure) {
  std::string line = failure.reason;
  if (failure.cause) {
    line += ": " + failure.cause->message;
    if (!failure.cause->url.empty()) line += " (" + failure.cause->url + ")";
  }
  return line;
}

// A failure of the site's request, in the words the window shows, with its cause.
Failure fetch_failed(std::string_view reason, const FetchFailure& cause) {
  return {.status = kExitFetchFailed, .reason = std::string(reason), .cause = cause};
}

// Ends a command that failed: the reason on standard error and, for scripts, in the JSON
// document.
int fail(const CliOptions& options, Terminal& terminal, const Failure& failure,
         Json document = Json::object()) {
  if (!failure.reason_shown || failure.cause)
    terminal.note("quelmarv-cli: " + failure_line(failure));
  if (options.json) {
    document["error"] = error_json(failure);
    print_json(document);
  }
  return failure.status;
}

int fail(const CliOptions& options, Terminal& terminal, int status, std::string reason) {
  return fail(options, terminal, Failure{.status = status, .reason = std::move(reason)});
}

// Runs a flow that hands its result to a callback and returns that result: the command line's
// fetcher answers before the flow returns.
template <typename Result, typename Flow>
Result result_of(Flow&& flow) {
  std::optional<Result> result;
  flow([&result](Result answer) { result = std::move(answer); });
  return std::move(*result);
}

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

// How get --save's downloads run: the settings file's [download], then the command line's
// --connections and --limit-rate over it.
DownloadManager::Options download_options(const CliOptions& options) {
  DownloadManager::Options manager = download_settings(settings_file_path()).manager_options();
  if (options.connections) manager.connections = *options.connections;
  if (options.limit_rate) manager.speed_limit = *options.limit_rate;
  return manager;
}

// The temporary captcha files of the files on their way, so that an interrupt, which ends the
// program by its signal from another thread, removes them too.
class TemporaryFiles {
 public:
  void add(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    paths_.push_back(path);
  }
  void remove(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    std::remove(path.c_str());
    std::erase(paths_, path);
  }
  void remove_all() {
    const std::scoped_lock lock(mutex_);
    for (const std::string& path : paths_) std::remove(path.c_str());
    paths_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

TemporaryFiles& temporary_files() {
  static TemporaryFiles files;
  return files;
}

// The temporary captcha file of one get, removed when it ends.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {
    if (!path_.empty()) temporary_files().add(path_);
  }
  ~TemporaryFile() {
    if (!path_.empty()) temporary_files().remove(path_);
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
  GetSession(const CliOptions& options, Terminal& terminal)
      : options_(options), terminal_(terminal) {}

  // The file's links once the site has answered the code with its links page.
  std::variant<FileLinks, Failure> run(SiteFile& file) {
    // A temporary file only when none is given; it goes when this file is done.
    std::string path = options_.captcha_path ? *options_.captcha_path : new_captcha_file();
    if (path.empty()) {
      return Failure{.status = kExitFetchFailed,
                     .reason = "no temporary file for the captcha could be made"};
    }
    const TemporaryFile temporary(options_.captcha_path ? std::string() : path);
    for (int attempt = 0;; ++attempt) {
      const CaptchaResult captcha = result_of<CaptchaResult>(
          [&](auto done) { load_captcha(file, fetcher_, std::move(done)); });
      if (const auto* failure = std::get_if<FetchFailure>(&captcha)) {
        return fetch_failed("the site gave no captcha picture for file " + file.id, *failure);
      }
      const Bytes& jpeg = std::get<Captcha>(captcha).jpeg;
      // The code goes to the site that showed the captcha.
      file.site = std::get<Captcha>(captcha).site;
      if (!write_file(path, jpeg)) {
        return Failure{.status = kExitFetchFailed,
                       .reason = "the captcha could not be written to " + path};
      }
      terminal_.note("captcha: " + path);
      if (isatty(STDERR_FILENO)) {
        terminal_.drawing(
            half_block_drawing(jpeg, std::min(terminal_columns() - 1, kWidestDrawing)));
      }
      const auto code = read_code(isatty(STDIN_FILENO) != 0);
      if (!code) {
        input_ended_ = true;
        return Failure{.status = kExitUsage, .reason = "get: no captcha code on standard input"};
      }
      terminal_.status(std::string(kTextPreparing));
      const RetrievalResult retrieved = result_of<RetrievalResult>(
          [&](auto done) { retrieve_links(file, fetcher_, *code, std::move(done)); });
      if (const auto* links = std::get_if<FileLinks>(&retrieved)) {
        terminal_.status(std::string(kTextParseDone));
        return *links;
      }
      if (const auto* failure = std::get_if<FetchFailure>(&retrieved)) {
        return fetch_failed(kTextParseFailed, *failure);
      }
      terminal_.message({.text = std::string(kTextWrongCodeMessage),
                         .caption = std::string(kTextInfoCaption),
                         .stop_icon = true});
      terminal_.status(std::string(kTextWrongCodeStatus));
      if (attempt >= options_.retries) {
        return Failure{.status = kExitWrongCode,
                       .reason = std::string(kTextWrongCodeMessage),
                       .reason_shown = true};
      }
      terminal_.note("again with a fresh captcha (" + std::to_string(options_.retries - attempt) +
                     " left)");
    }
  }

  // Standard input ended before a code: no later file can have one either.
  bool input_ended() const { return input_ended_; }

 private:
  // The bytes at `path`, as the user named it (UTF-8); false when they could not all be written.
  static bool write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
  }

  const CliOptions& options_;
  Terminal& terminal_;
  // Answers before each flow call returns: the command goes on with its result in hand.
  WaitingPageFetcher fetcher_;
  bool input_ended_ = false;
};

// The listing flows of the main window, run for `link`: a shared folder's link, or with
// --folder a folder row's.
BrowseResult list_folder(const CliOptions& options, const std::string& link) {
  ShareBrowser browser;
  return result_of<BrowseResult>([&](auto done) {
    if (options.folder) {
      browser.open_listing_row(ListingRow("1", {}, link, {}, "1"), std::move(done));
    } else {
      browser.open_share_link([link] { return link; }, std::move(done));
    }
  });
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
  if (tree.aborted) {
    terminal.note("quelmarv-cli: the walk stopped: " + *tree.aborted);
    status = kExitFetchFailed;
  }
  for (const TreeFailure& failure : tree.failures) {
    if (failure.parent == kNoFolder) continue;  // the shared folder's own: the command's failure
    terminal.note("quelmarv-cli: " + tree.path(failure) + ": " + failure.message + " (" +
                  failure.address + ")");
    status = kExitFetchFailed;
  }
  if (tree.off_site > 0) {
    terminal.note("quelmarv-cli: " + std::to_string(tree.off_site) +
                  " folder links lead off the site: not opened");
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
  if (tree.rows_left_out > 0) {
    terminal.note("quelmarv-cli: " + std::to_string(tree.rows_left_out) +
                  " rows over the limit not listed");
  }
  return status;
}

// The shared folder's own failure, when the walk listed nothing.
std::optional<Failure> tree_top_failure(const FolderTree& tree) {
  if (!tree.folders.empty()) return std::nullopt;
  if (tree.aborted) {
    return Failure{.status = kExitFetchFailed,
                   .reason = std::string(kTextParseFailed) + ": " + *tree.aborted};
  }
  const TreeFailure* failure = tree.top_failure();
  if (failure != nullptr && failure->kind == TreeFailureKind::kNotShared)
    return Failure{.status = kExitNotShared, .reason = failure->message};
  if (failure != nullptr && failure->cause) return fetch_failed(kTextParseFailed, *failure->cause);
  return Failure{.status = kExitFetchFailed, .reason = std::string(kTextParseFailed)};
}

Json folder_json(const FolderTree& tree, const TreeFolder& folder) {
  Json rows = Json::array();
  for (const ListingRow& row : folder.rows) rows.push_back(row_json(row));
  Json document = {{"path", tree.path(folder)},
                   {"link", folder.address},
                   {"rows", rows},
                   {"folders", Json::array()}};
  if (folder.parent != kNoFolder) document["name"] = folder.name;
  return document;
}

// The folders, in tree order, nested: each under its parent, which comes before it.
Json tree_json(const FolderTree& tree) {
  Json top = tree.folders.empty() ? Json::object() : folder_json(tree, tree.folders.front());
  // The open folders from the top down, by their index in the tree.
  std::vector<std::pair<std::size_t, Json*>> open = {{0, &top}};
  for (std::size_t i = 1; i < tree.folders.size(); ++i) {
    const TreeFolder& folder = tree.folders[i];
    while (open.size() > 1 && open.back().first != folder.parent) open.pop_back();
    Json& children = (*open.back().second)["folders"];
    children.push_back(folder_json(tree, folder));
    open.emplace_back(i, &children.back());
  }
  Json failures = Json::array();
  for (const TreeFailure& failure : tree.failures) {
    failures.push_back(
        {{"path", tree.path(failure)}, {"link", failure.address}, {"message", failure.message}});
  }
  top["failures"] = failures;
  return top;
}

// One file for get: a link or ID, and with --tree the folder it was listed in (an index into
// the walked tree).
struct FileJob {
  std::string target;
  std::optional<std::size_t> folder;
};

// How getting one file ended.
struct FileOutcome {
  std::optional<Failure> failure;
  bool has_links = false;
  Json document = Json::object();
  bool input_ended = false;
  std::optional<DownloadRequest> download;  // with --save: the file's download, to be started
};

// Where a file goes below `folder`: with --tree, into its folder's path from the shared folder
// down, one safe part a level (so "../x" cannot climb out, and no two folders' names meet in
// one); else `folder` itself.
SaveFolder folder_for(std::string folder, const FileJob& job, const FolderTree* tree) {
  if (!job.folder || tree == nullptr) return SaveFolder(std::move(folder));
  return SaveFolder(std::move(folder), tree->disk_parts(*job.folder));
}

// aria2's settings for one file: with --tree, the file's folder below the download folder when
// one is known.
Aria2Config aria2_config_for(const Aria2Config& base, const FileJob& job, const FolderTree* tree) {
  Aria2Config config = base;
  if (!job.folder || tree == nullptr) return config;
  const std::string dir = aria2_download_dir(base);
  if (!dir.empty()) config.download_dir = folder_for(dir, job, tree).path();
  return config;
}

// A download that did not save its file, as the command reports it: the window's words for it,
// then its cause.
Failure download_failure(const DownloadProgress& progress) {
  if (!progress.failure) {
    return Failure{
        .status = kExitDownloadFailed, .reason = "download cancelled", .kind = "cancelled"};
  }
  const DownloadFailure& failure = *progress.failure;
  std::string_view kind;
  if (failure.kind == DownloadErrorKind::kNotAFile) kind = "not-a-file";
  if (failure.kind == DownloadErrorKind::kDisk) kind = "disk";
  if (failure.kind == DownloadErrorKind::kChanged) kind = "changed";
  DownloadFailureText text = download_failure_text(failure);
  return Failure{.status = kExitDownloadFailed,
                 .reason = std::move(text.words),
                 .cause = FetchFailure{.kind = failure.net_error,
                                       .http_status = failure.http_status,
                                       .url = failure.url,
                                       .message = std::move(text.cause)},
                 .kind = kind};
}

// The file a target names: a file link's ID on the link's own site, or a bare ID on the
// configured one.
std::variant<SiteFile, Failure> file_of(const std::string& target) {
  if (is_file_link(target)) {
    PatternMatcher matcher;
    std::optional<std::string> id = file_id_of(matcher, target);
    if (!id) return Failure{.status = kExitUsage, .reason = "get: no file ID in " + target};
    return SiteFile{.site = PageSite(target).origin().value_or(std::string()), .id = *id};
  }
  if (is_bare_file_id(target)) return SiteFile{.site = {}, .id = target};
  return Failure{.status = kExitUsage,
                 .reason = "get: LINK_OR_ID must be a file link (.../file/ID) or a file ID"};
}

// Hands the Thunder link to aria2 and waits for its answer.
Aria2Result hand_to_aria2(const Aria2Config& config, const FileLinks& links, const SiteFile& file) {
  auto answered = std::make_shared<std::promise<Aria2Result>>();
  std::future<Aria2Result> result = answered->get_future();
  aria2_hand_off(config, links.thunder, file_site_of(file.site),
                 [answered](Aria2Result answer) { answered->set_value(std::move(answer)); });
  return result.get();
}

// Gets one file's links and, with --aria2, hands them on; with --save, makes its download for
// the caller to start in `save_folder`.
FileOutcome get_file(const CliOptions& options, Terminal& terminal, const FileJob& job,
                     const Aria2Config& aria2, const FolderTree* tree,
                     const std::string& save_folder) {
  FileOutcome outcome;
  const auto failed = [&outcome](Failure failure) {
    outcome.failure = std::move(failure);
    return outcome;
  };
  if (holds_control_character(job.target)) {
    return failed(
        {.status = kExitUnsafeLink,
         .reason = "get: unsafe link (it holds control characters): " + terminal_safe(job.target)});
  }
  std::variant<SiteFile, Failure> chosen = file_of(job.target);
  if (auto* failure = std::get_if<Failure>(&chosen)) return failed(std::move(*failure));
  SiteFile& file = std::get<SiteFile>(chosen);

  GetSession session(options, terminal);
  std::variant<FileLinks, Failure> got = session.run(file);
  outcome.input_ended = session.input_ended();
  if (auto* failure = std::get_if<Failure>(&got)) return failed(std::move(*failure));
  const FileLinks& links = std::get<FileLinks>(got);

  // The Thunder link's address is what aria2 would get: it is checked as well.
  const std::optional<Bytes> thunder_address = decode_thunder_link(links.thunder);
  if (holds_control_character(links.thunder) || holds_control_character(links.local) ||
      (thunder_address && holds_control_character(*thunder_address))) {
    return failed({.status = kExitUnsafeLink,
                   .reason = "unsafe link: the site's links for file " + terminal_safe(file.id) +
                             " hold control characters; not printed or handed on"});
  }
  outcome.has_links = true;
  outcome.document = {{"file_id", file.id},
                      {"links", {{"thunder", links.thunder}, {"local", links.local}}}};
  if (job.folder && tree != nullptr) {
    outcome.document["folder"] = tree->path(tree->folders.at(*job.folder));
  }
  if (options.save) {
    outcome.download = DownloadRequest{.address = links.local,
                                       .referer = file_site_of(file.site),
                                       .folder = folder_for(save_folder, job, tree),
                                       .fallback_name = {}};
  }
  if (!options.aria2) return outcome;

  const Aria2Result result = hand_to_aria2(aria2_config_for(aria2, job, tree), links, file);
  if (!result.ok) {
    const bool unreachable = result.outcome == Aria2Outcome::kUnreachable;
    return failed({.status = unreachable ? kExitAria2Unreachable : kExitAria2Refused,
                   .reason = std::string(aria2_problem_words(result.problem)),
                   .cause = result.failure,
                   // aria2's refusal is no failure of the request: its kind says so.
                   .kind = unreachable ? std::string_view() : std::string_view("refused")});
  }
  terminal.status(aria2_result_text(result));
  outcome.document["gid"] = result.gid;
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
  const BrowseResult result = list_folder(options, options.target);
  if (std::holds_alternative<FileChosen>(result) || std::holds_alternative<NoFileId>(result))
    return fail(options, terminal, kExitUsage, "ls: a file link; use get");
  if (std::holds_alternative<NotSharedFolder>(result))
    return fail(options, terminal, kExitNotShared, std::string(kTextNotShared));
  if (const auto* failure = std::get_if<FetchFailure>(&result))
    return fail(options, terminal, fetch_failed(kTextParseFailed, *failure));

  const FolderListing& listing = std::get<FolderListing>(result);
  terminal.status(std::string(listing.is_sub_folder ? kTextSubParseDone : kTextParseDone));
  if (options.json) {
    Json rows = Json::array();
    for (const ListingRow& row : listing.rows) rows.push_back(row_json(row));
    print_json({{"rows", rows}});
  } else {
    for (const ListingRow& row : listing.rows) std::cout << row_fields(row) << '\n';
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
  if (const auto top = tree_top_failure(tree)) return fail(options, terminal, *top);
  const int status = report_tree_gaps(tree, terminal, options);
  if (options.json) {
    Json document = tree_json(tree);
    if (status != kExitOk) {
      document["error"] =
          error_json(Failure{.status = status, .reason = "some folders were not listed"});
    }
    print_json(document);
  } else {
    for (const TreeFolder& folder : tree.folders) {
      const std::string path = terminal_safe(tree.path(folder));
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
  std::string save_folder;
  if (options.save) {
    save_folder = options.save_folder.value_or(download_folder());
    if (save_folder.empty()) {
      return fail(options, terminal, kExitUsage,
                  "get --save: no download folder is known here; name one with --save=DIR");
    }
  }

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
  std::optional<FolderTree> tree;
  if (options.tree_link) {
    tree = walk_tree(options, terminal, *options.tree_link);
    if (const auto top = tree_top_failure(*tree)) {
      terminal.note("quelmarv-cli: " + failure_line(*top));
      status = worse(status, top->status);
    }
    status = worse(status, report_tree_gaps(*tree, terminal, options));
    // A file row is read against its page, as the window reads it; one that leads off the
    // listing's site is reported and never asked for.
    for (std::size_t index = 0; index < tree->folders.size(); ++index) {
      const TreeFolder& folder = tree->folders[index];
      const PageSite page(folder.address);
      for (const ListingRow& row : folder.rows) {
        if (row.is_folder()) continue;
        // A link holding control characters goes on as it is, to be refused as unsafe.
        if (holds_control_character(row.link())) {
          jobs.push_back({std::string(row.link()), index});
          continue;
        }
        if (std::optional<std::string> address = page.link(row.link())) {
          jobs.push_back({std::move(*address), index});
          continue;
        }
        terminal.note("quelmarv-cli: " + tree->path(folder) + ": " + std::string(row.name()) +
                      ": the file's link leads off the site, not fetched (" +
                      std::string(row.link()) + ")");
        status = worse(status, kExitFetchFailed);
      }
    }
  }
  const FolderTree* walked = tree ? &*tree : nullptr;
  const bool several = options.several_files();

  // With --save each download starts as soon as its file's links are in; the captchas of the
  // next files are asked meanwhile, and the command waits for the downloads at the end. An
  // interrupt cancels them (their .part files go) and removes the temporary captcha file before
  // the program ends by it.
  std::optional<DownloadSession> downloads;
  if (options.save)
    downloads.emplace(terminal, isatty(STDERR_FILENO) != 0, download_options(options));
  const InterruptWatch watch([&downloads, &terminal] {
    if (downloads) downloads->interrupt();
    temporary_files().remove_all();
    terminal.clear_progress();
  });

  // A document a file, in the files' order; for one file, its failure is rendered at the end.
  Json documents = Json::array();
  std::optional<Failure> only_failure;
  const auto file_failed = [&](std::size_t index, Failure failure) {
    status = worse(status, failure.status);
    if (!several) {
      only_failure = std::move(failure);
      return;
    }
    if (!failure.reason_shown || failure.cause) {
      terminal.note("quelmarv-cli: " + terminal_safe(jobs[index].target) + ": " +
                    failure_line(failure));
    }
    documents[index]["target"] = jobs[index].target;
    documents[index]["error"] = error_json(failure);
  };
  const auto download_ended = [&](const DownloadSession::Ended& ended) {
    if (ended.progress.state != DownloadState::kDone) {
      file_failed(ended.tag, download_failure(ended.progress));
      return;
    }
    documents[ended.tag]["path"] = ended.progress.path;
    if (!options.json) std::cout << terminal_safe(ended.progress.path) << '\n' << std::flush;
  };

  for (std::size_t index = 0; index < jobs.size(); ++index) {
    FileOutcome outcome = get_file(options, terminal, jobs[index], aria2, walked, save_folder);
    documents.push_back(std::move(outcome.document));
    if (outcome.has_links && !options.json && !options.save) {
      const Json& document = documents.back();
      if (several) {
        std::cout << file_record(document) << '\n';
      } else {
        std::cout << document["links"]["thunder"].get<std::string>() << '\n'
                  << document["links"]["local"].get<std::string>() << '\n';
        if (document.contains("gid")) std::cout << document["gid"].get<std::string>() << '\n';
      }
      std::cout << std::flush;
    }
    if (outcome.failure) file_failed(index, std::move(*outcome.failure));
    if (outcome.download) downloads->start(std::move(*outcome.download), index);
    if (downloads) {
      for (const DownloadSession::Ended& ended : downloads->take_ended()) download_ended(ended);
    }
    if (outcome.input_ended) break;
  }
  if (downloads) {
    while (const std::optional<DownloadSession::Ended> ended = downloads->wait_for_next_end())
      download_ended(*ended);
  }

  if (!several) {
    if (only_failure) return fail(options, terminal, *only_failure, documents.front());
    if (options.json) print_json(documents.front());
    return kExitOk;
  }
  if (options.json) print_json(documents);
  return status;
}

}  // namespace quelmarv::cli
