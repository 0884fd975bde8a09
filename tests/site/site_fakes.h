#pragma once

// Recording stand-ins for the download window and the outside world, a fetcher that holds its
// requests, and the flows run to their result, shared by the site tests.

#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "site/download_flows.h"
#include "site/share_browser.h"
#include "site/site_request.h"
#include "site/views.h"

namespace quelmarv {

// Rows, boxes and failures in failure messages, as readable text.
inline void PrintTo(const ListingRow& row, std::ostream* out) {
  *out << "{" << row.id() << " | " << row.name() << " | " << row.link() << " | " << row.size()
       << " | " << row.folder_flag() << "}";
}
inline void PrintTo(const MessageBoxContent& box, std::ostream* out) {
  *out << "{" << box.text << " | " << box.caption << " | " << (box.stop_icon ? "stop" : "no icon")
       << "}";
}
inline void PrintTo(const FetchFailure& failure, std::ostream* out) {
  *out << "{" << error_kind_name(failure.kind) << " | " << failure.http_status << " | "
       << failure.url << " | " << failure.message << "}";
}
inline void PrintTo(const FileLinks& links, std::ostream* out) {
  *out << "{" << links.thunder << " | " << links.local << "}";
}

}  // namespace quelmarv

namespace quelmarv::testing {

// The download window as the hand-off buttons see it.
class FakeDownloadWindow : public DownloadWindowView {
 public:
  void set_status(const std::string& text) override {
    std::scoped_lock lock(mutex_);
    statuses_.push_back(text);
  }
  void show_message(const MessageBoxContent& box) override {
    std::scoped_lock lock(mutex_);
    messages_.push_back(box);
  }

  std::vector<std::string> statuses() const {
    std::scoped_lock lock(mutex_);
    return statuses_;
  }
  std::vector<MessageBoxContent> messages() const {
    std::scoped_lock lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::vector<MessageBoxContent> messages_;
};

class FakeOutsideWorld : public OutsideWorld {
 public:
  Opening opening = Opening::kOpened;  // what the desktop answers
  std::vector<std::string> browser;    // every address handed to the desktop
  std::vector<std::string> clipboard;

  Opening open_in_browser(const std::string& address) override {
    browser.push_back(address);
    return opening;
  }
  void set_clipboard_text(const std::string& text) override { clipboard.push_back(text); }
};

// Holds each fetch until the test lets it go, the way the window's fetcher hands a page over
// later: between the two, the test plays the user's other clicks.
class HeldPageFetcher : public PageFetcher {
 public:
  void fetch(SiteRequest request, Done done) override {
    held_.push_back({std::move(request), std::move(done)});
  }
  std::size_t held() const { return held_.size(); }
  const std::string& held_url(std::size_t i) const { return held_.at(i).request.url; }
  const SiteRequest& held_request(std::size_t i) const { return held_.at(i).request; }
  // Fetches the oldest held request now and hands its answer to its flow.
  void release_oldest() {
    Held next = std::move(held_.front());
    held_.erase(held_.begin());
    WaitingPageFetcher().fetch(std::move(next.request), std::move(next.done));
  }

 private:
  struct Held {
    SiteRequest request;
    Done done;
  };
  std::vector<Held> held_;
};

// Runs `flow` with a callback that keeps the result it is handed; nullopt when it was never
// handed one (it then waits on a held fetch).
template <typename Result, typename Flow>
std::optional<Result> result_of(Flow&& flow) {
  std::optional<Result> result;
  std::forward<Flow>(flow)([&result](Result r) { result = std::move(r); });
  return result;
}

// The flows as the windows run them, through a browser or fetcher that answers before it
// returns.
inline std::optional<BrowseResult> open_link(ShareBrowser& browser, const std::string& link) {
  return result_of<BrowseResult>([&](ShareBrowser::Done done) {
    browser.open_share_link([link] { return link; }, std::move(done));
  });
}
inline std::optional<BrowseResult> open_row(ShareBrowser& browser, const ListingRow& row) {
  return result_of<BrowseResult>(
      [&](ShareBrowser::Done done) { browser.open_listing_row(row, std::move(done)); });
}
inline std::optional<CaptchaResult> captcha_of(const SiteFile& file) {
  WaitingPageFetcher fetcher;
  return result_of<CaptchaResult>([&](auto done) { load_captcha(file, fetcher, std::move(done)); });
}
inline std::optional<RetrievalResult> links_of(const SiteFile& file, const std::string& code) {
  WaitingPageFetcher fetcher;
  return result_of<RetrievalResult>(
      [&](auto done) { retrieve_links(file, fetcher, code, std::move(done)); });
}

}  // namespace quelmarv::testing
