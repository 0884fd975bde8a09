#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/url_parts.h"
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

// The site of a page, for the links it holds. A link becomes a full address on the page's own
// site: a path from the root (the form the site writes) follows the page's origin with its
// characters as written; any other form resolves as a browser resolves it. nullopt when the
// link does not resolve or leads to another site than the page's: a page never sends the
// flows elsewhere.
class PageSite {
 public:
  explicit PageSite(std::string_view page_address)
      : page_(normalise_url(page_address)), origin_(url_origin(page_)) {}

  const std::optional<std::string>& origin() const { return origin_; }

  std::optional<std::string> link(std::string_view written_link) const {
    if (!origin_) return std::nullopt;
    const std::string_view written = trim_url(written_link);
    if (written.starts_with('/') && !written.starts_with("//")) {
      return *origin_ + std::string(written);
    }
    std::optional<std::string> resolved = resolve_url(page_, written);
    if (!resolved || url_origin(*resolved) != origin_) return std::nullopt;
    return resolved;
  }

 private:
  std::string page_;
  std::optional<std::string> origin_;
};

// The site of a file: the one its link came from, else the configured one.
inline std::string file_site_of(std::string_view file_site) {
  return file_site.empty() ? site_base() : std::string(file_site);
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
