#pragma once

// Recording stand-ins for the windows and the outside world, and a few helpers shared by the
// site tests.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "site/download_flows.h"
#include "site/share_browser.h"
#include "site/site_request.h"
#include "site/views.h"
#include "text/encoding.h"

namespace quelmarv {

// Rows and boxes in failure messages, as readable text.
inline void PrintTo(const ListingRow& row, std::ostream* out) {
  *out << "{" << row.id() << " | " << row.name() << " | " << row.link() << " | " << row.size()
       << " | " << row.folder_flag() << "}";
}
inline void PrintTo(const MessageBoxContent& box, std::ostream* out) {
  *out << "{" << box.text << " | " << box.caption << " | " << (box.stop_icon ? "stop" : "no icon")
       << "}";
}

}  // namespace quelmarv

namespace quelmarv::testing {

class FakeMainWindow : public MainWindowView {
 public:
  std::string link;                          // what 编辑框_链接 holds
  std::function<std::string()> link_reader;  // when set, answers link_text() instead
  std::vector<ListingRow> rows;              // 超级列表框1
  std::optional<std::size_t> selected;       // index into rows
  std::vector<std::string> statuses;         // every status written, in order
  std::vector<MessageBoxContent> messages;
  std::vector<bool> parse_enabled;  // every change of 按钮_解析
  int download_windows = 0;
  std::vector<bool> parse_enabled_at_open;   // the button's state each time the window opens
  std::function<void()> in_download_window;  // the user's actions while it is open

  std::string link_text() const override { return link_reader ? link_reader() : link; }
  void set_parse_enabled(bool enabled) override { parse_enabled.push_back(enabled); }
  void clear_rows() override {
    rows.clear();
    selected.reset();
  }
  void append_rows(const std::vector<ListingRow>& more) override {
    rows.insert(rows.end(), more.begin(), more.end());
  }
  std::optional<ListingRow> selected_row() const override {
    if (!selected || *selected >= rows.size()) return std::nullopt;
    return rows[*selected];
  }
  void set_status(const std::string& text) override { statuses.push_back(text); }
  void show_message(const MessageBoxContent& box) override { messages.push_back(box); }
  void open_download_window(std::function<void()> closed) override {
    ++download_windows;
    parse_enabled_at_open.push_back(parse_enabled.empty() || parse_enabled.back());
    if (in_download_window) in_download_window();
    if (closed) closed();
  }

  // The browsing flows run as the window runs them: what the user gave, read from here, and
  // every outcome applied here.
  std::function<std::string()> link_box() {
    return [this] { return link_text(); };
  }
  ShareBrowser::Show shows() {
    return [this](const BrowseOutcome& outcome) { show_browse_outcome(outcome, *this); };
  }
  void show(const BrowseOutcome& outcome) { show_browse_outcome(outcome, *this); }

  // Selects the row whose name is `name` (GBK); false when there is none.
  bool select_named(const std::string& name) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].name() == name) {
        selected = i;
        return true;
      }
    }
    return false;
  }
};

// Worker threads call it; once closed, calls do nothing and reads give empty texts, as the
// window's own implementation promises.
class FakeDownloadWindow : public DownloadWindowView {
 public:
  void set_picture(const Bytes& image) override {
    std::scoped_lock lock(mutex_);
    if (!closed_) pictures_.push_back(image);
  }
  std::string code_text() const override {
    std::scoped_lock lock(mutex_);
    return closed_ ? std::string() : code_;
  }
  std::string address_text() const override {
    std::scoped_lock lock(mutex_);
    return closed_ ? std::string() : address_;
  }
  void set_address_text(const std::string& text) override {
    std::scoped_lock lock(mutex_);
    if (closed_) return;
    address_ = text;
    address_writes_.push_back(text);
  }
  void set_get_address_enabled(bool enabled) override {
    std::scoped_lock lock(mutex_);
    if (!closed_) enabled_changes_.push_back(enabled);
  }
  void set_status(const std::string& text) override {
    std::scoped_lock lock(mutex_);
    if (!closed_) statuses_.push_back(text);
  }
  void show_message(const MessageBoxContent& box) override {
    std::scoped_lock lock(mutex_);
    if (!closed_) messages_.push_back(box);
  }

  void type_code(std::string code) {
    std::scoped_lock lock(mutex_);
    code_ = std::move(code);
  }
  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
  }
  std::vector<Bytes> pictures() const { return locked(pictures_); }
  std::vector<std::string> address_writes() const { return locked(address_writes_); }
  std::vector<bool> enabled_changes() const { return locked(enabled_changes_); }
  std::vector<std::string> statuses() const { return locked(statuses_); }
  std::vector<MessageBoxContent> messages() const { return locked(messages_); }

 private:
  template <typename T>
  T locked(const T& value) const {
    std::scoped_lock lock(mutex_);
    return value;
  }

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::string code_;
  std::string address_;
  std::vector<Bytes> pictures_;
  std::vector<std::string> address_writes_;
  std::vector<bool> enabled_changes_;
  std::vector<std::string> statuses_;
  std::vector<MessageBoxContent> messages_;
};

class FakeOutsideWorld : public OutsideWorld {
 public:
  bool agent_installed = false;
  std::vector<std::string> created;      // ProgIDs asked for
  std::vector<std::string> agent_calls;  // "AddTask(a|b|c)", "CommitTasks2(1)"
  std::vector<std::string> browser;
  std::vector<std::string> embedded;
  std::vector<std::string> clipboard;

  std::unique_ptr<DownloadAgent> create_agent(std::string_view prog_id) override {
    created.emplace_back(prog_id);
    if (!agent_installed) return nullptr;
    return std::make_unique<Agent>(agent_calls);
  }
  bool open_in_browser(const std::string& address) override {
    if (!browser_takes_links) return false;
    browser.push_back(address);
    return true;
  }
  bool browser_takes_links = true;
  void set_embedded_browser_address(const std::string& address) override {
    embedded.push_back(address);
  }
  void set_clipboard_text(const std::string& text) override { clipboard.push_back(text); }

 private:
  class Agent : public DownloadAgent {
   public:
    explicit Agent(std::vector<std::string>& calls) : calls_(calls) {}
    void add_task(const std::string& link, const std::string& second,
                  const std::string& third) override {
      calls_.push_back("AddTask(" + link + "|" + second + "|" + third + ")");
    }
    void commit_tasks2(int value) override {
      calls_.push_back("CommitTasks2(" + std::to_string(value) + ")");
    }

   private:
    std::vector<std::string>& calls_;
  };
};

// Holds each fetch until the test lets it go, the way the window's fetcher hands a page over
// later: between the two, the test plays the user's other clicks.
class HeldPageFetcher : public PageFetcher {
 public:
  void fetch(std::string url, WebAccessOptions options, Done done) override {
    held_.push_back({std::move(url), std::move(options), std::move(done)});
  }
  std::size_t held() const { return held_.size(); }
  const std::string& held_url(std::size_t i) const { return held_.at(i).url; }
  // Fetches the oldest held request now and hands its page to its flow.
  void release_oldest() {
    Held next = std::move(held_.front());
    held_.erase(held_.begin());
    WaitingPageFetcher().fetch(std::move(next.url), std::move(next.options), std::move(next.done));
  }

 private:
  struct Held {
    std::string url;
    WebAccessOptions options;
    Done done;
  };
  std::vector<Held> held_;
};

// The download window's two flows as the window runs them, fetched by waiting: the window
// gets the captcha's picture, or the retrieval's first statuses and then its outcome.
inline void run_captcha(AppState& state, DownloadWindowView& window) {
  WaitingPageFetcher fetcher;
  load_captcha(state, fetcher, [&window](const Bytes& picture) { window.set_picture(picture); });
}
inline void run_retrieval(AppState& state, DownloadWindowView& window) {
  WaitingPageFetcher fetcher;
  show_retrieval_start(window);
  retrieve_links(state, fetcher, window.code_text(), [&window](const RetrievalOutcome& outcome) {
    show_retrieval_outcome(outcome, window);
  });
}

}  // namespace quelmarv::testing
