#include "cli/commands.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/captcha_preview.h"
#include "cli/terminal_views.h"
#include "net/web_access.h"
#include "site/aria2_agent.h"
#include "site/download_flows.h"
#include "site/share_browser.h"
#include "site/site_texts.h"
#include "text/encoding.h"

namespace quelmarv::cli {
namespace {

using Json = nlohmann::json;

constexpr int kWidestDrawing = 120;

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

Json row_json(const ListingRow& row) {
  return {{"id", row.id},
          {"name", row.name},
          {"link", row.link},
          {"size", row.size},
          {"folder_flag", row.folder_flag}};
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

std::optional<std::string> read_code(bool prompt) {
  if (prompt) std::cerr << "Code: " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  const auto end = line.find_last_not_of(" \t\r");
  line.erase(end == std::string::npos ? 0 : end + 1);
  line.erase(0, line.find_first_not_of(" \t"));
  return line;
}

Aria2Config aria2_config(const CliOptions& options) {
  Aria2Config config = load_aria2_config(default_aria2_config_path());
  if (options.aria2_rpc) config.rpc_url = *options.aria2_rpc;
  if (options.aria2_secret) config.secret = *options.aria2_secret;
  return config;
}

// The download window's part on a terminal: captcha, code, retrieval, and again after a wrong
// code while retries are left.
class GetSession {
 public:
  GetSession(const CliOptions& options, Terminal& terminal, AppState& state,
             TerminalDownloadWindow& window)
      : options_(options), terminal_(terminal), state_(state), window_(window) {}

  // kExitOk once the site has answered the code with its links page.
  int run() {
    if (state_.file_id().empty()) {
      failure_ = "get: no file ID in " + options_.target;
      return kExitUsage;
    }
    std::string path = options_.captcha_path.value_or(new_captcha_file());
    if (path.empty()) {
      failure_ = "no temporary file for the captcha could be made";
      return kExitFetchFailed;
    }
    for (int attempt = 0;; ++attempt) {
      load_captcha(state_, fetcher_,
                   [this](const Bytes& picture) { window_.set_picture(picture); });
      Bytes jpeg;
      if (!save_captcha_jpeg(window_.take_picture(), path, jpeg)) {
        failure_ = "the site gave no captcha picture for file " + state_.file_id();
        return kExitFetchFailed;
      }
      terminal_.note("captcha: " + path);
      if (isatty(STDERR_FILENO)) {
        std::string drawing =
            half_block_drawing(jpeg, std::min(terminal_columns() - 1, kWidestDrawing));
        if (!drawing.empty()) {
          drawing.pop_back();  // the note ends the line itself
          terminal_.note(drawing);
        }
      }
      const auto code = read_code(isatty(STDIN_FILENO) != 0);
      if (!code) {
        failure_ = "get: no captcha code on standard input";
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

  const std::string& failure() const { return failure_; }
  bool failure_shown() const { return failure_shown_; }

 private:
  const CliOptions& options_;
  Terminal& terminal_;
  AppState& state_;
  TerminalDownloadWindow& window_;
  // Answers before each flow call returns: the session goes on with its result in hand.
  WaitingPageFetcher fetcher_;
  std::string failure_;
  bool failure_shown_ = false;
};

}  // namespace

int run_list(const CliOptions& options) {
  Terminal terminal;
  AppState state;
  const std::string link = options.target;
  std::optional<ListingRow> selected;
  if (options.folder)
    selected = ListingRow{.id = "1", .name = {}, .link = link, .size = {}, .folder_flag = "1"};
  TerminalMainWindow window(terminal, link, selected);
  bool is_file_link = false;
  window.set_download_window([&is_file_link] { is_file_link = true; });
  ShareBrowser browser(state);
  const auto show = [&window](const BrowseOutcome& outcome) {
    show_browse_outcome(outcome, window);
  };

  if (options.folder) {
    browser.open_listing_row(window.selected_row(), show);
  } else {
    browser.open_share_link([&window] { return window.link_text(); }, show);
  }

  if (is_file_link) return fail(options, terminal, kExitUsage, "ls: a file link; use get");
  if (window.was_shown(kTextNotShared)) {
    return fail(options, terminal, kExitNotShared, std::string(kTextNotShared), true);
  }
  // The flows show a failed fetch as an empty page and a timed-out one as the time-out
  // message in place of the page.
  if (options.folder) {
    if (browser.sub_page().empty()) {
      return fail(options, terminal, kExitFetchFailed, "the site did not answer");
    }
    if (browser.sub_page() == kTimeoutMessage) {
      return fail(options, terminal, kExitFetchFailed, std::string(kTimeoutMessage));
    }
  } else {
    if (window.status() == kTextParseFailed) {
      return fail(options, terminal, kExitFetchFailed, std::string(kTextParseFailed), true);
    }
    if (browser.top_page() == kTimeoutMessage) {
      return fail(options, terminal, kExitFetchFailed, std::string(kTimeoutMessage));
    }
  }

  if (options.json) {
    Json rows = Json::array();
    for (const ListingRow& row : window.rows()) rows.push_back(row_json(row));
    print_json({{"rows", rows}});
  } else {
    for (const ListingRow& row : window.rows()) {
      std::cout << row.id << '\t' << row.name << '\t' << row.link << '\t' << row.size << '\t'
                << row.folder_flag << '\n';
    }
    std::cout << std::flush;
  }
  return kExitOk;
}

int run_get(const CliOptions& options) {
  Terminal terminal;
  AppState state;
  TerminalDownloadWindow download_window(terminal);
  TerminalWorld world(terminal, aria2_config(options));
  GetSession session(options, terminal, state, download_window);
  int status = kExitOk;

  const std::string target = options.target;
  if (options.target.find("/file/") != std::string::npos) {
    // A file link goes through the main window's flow, which finds the file ID in it and opens
    // the download window.
    TerminalMainWindow main_window(terminal, target, std::nullopt);
    main_window.set_download_window([&] { status = session.run(); });
    ShareBrowser browser(state);
    browser.open_share_link([&main_window] { return main_window.link_text(); },
                            [&main_window](const BrowseOutcome& outcome) {
                              show_browse_outcome(outcome, main_window);
                            });
  } else if (is_bare_file_id(options.target)) {
    state.set_file_id(target);
    status = session.run();
  } else {
    return fail(options, terminal, kExitUsage,
                "get: LINK_OR_ID must be a file link (.../file/ID) or a file ID");
  }
  if (status != kExitOk) {
    return fail(options, terminal, status, session.failure(), session.failure_shown());
  }

  const std::string thunder = state.thunder_link();
  const std::string local = state.local_link();
  if (thunder.empty() && local.empty()) {
    return fail(options, terminal, kExitFetchFailed,
                "the site's answer held no download links (the request failed or timed out)");
  }
  Json document = {{"file_id", state.file_id()},
                   {"links", {{"thunder", thunder}, {"local", local}}}};
  if (!options.json) std::cout << thunder << '\n' << local << '\n' << std::flush;
  if (!options.aria2) {
    if (options.json) print_json(document);
    return kExitOk;
  }

  on_thunder_button(state, download_window, world);
  const auto& result = world.aria2_result();
  if (!result) {
    return fail(options, terminal, kExitAria2Refused, "nothing was handed to aria2", false,
                document);
  }
  if (!result->ok) {
    const int code =
        result->outcome == Aria2Outcome::kUnreachable ? kExitAria2Unreachable : kExitAria2Refused;
    return fail(options, terminal, code, result->status_text, true, document);
  }
  if (options.json) {
    document["gid"] = result->gid;
    print_json(document);
  } else {
    std::cout << result->gid << '\n' << std::flush;
  }
  return kExitOk;
}

}  // namespace quelmarv::cli
