#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "net/web_access.h"
#include "site/site_base.h"

namespace quelmarv {

// The options every request to the share site starts from: the run's time-out, when one is set.
// An error status (a missing folder's 404, a server's 500) is a failed fetch: its body is the
// server's error page, never a listing, a file page, a picture or a login answer.
inline WebAccessOptions site_request_options() {
  WebAccessOptions options;
  options.timeout_seconds = site_request_timeout();
  options.http_error_fails = true;
  return options;
}

// What web_access gives when a request brought nothing back: the empty result of a failure, or
// the time-out message.
inline bool is_failed_fetch(std::string_view answer) {
  return answer.empty() || answer == kTimeoutMessage;
}

// How a flow fetches a site page or picture without waiting for it. `fetch` may return before
// `done` runs: the window's fetcher runs the request on the network engine and calls `done`
// later on the GUI thread, or never once the window is gone. `done` receives the bytes
// web_access would give (the body, empty for a failure, or the time-out message); a page is
// read from them with bytes_as_text, a picture keeps them all.
class PageFetcher {
 public:
  using Done = std::function<void(Bytes answer)>;
  virtual ~PageFetcher() = default;
  virtual void fetch(std::string url, WebAccessOptions options, Done done) = 0;
};

// Fetches with web_access on the calling thread and calls `done` before it returns, for
// callers that may wait (the command line, tests). Not for the GUI thread.
class WaitingPageFetcher final : public PageFetcher {
 public:
  void fetch(std::string url, WebAccessOptions options, Done done) override {
    done(web_access(url, options));
  }
};

}  // namespace quelmarv
