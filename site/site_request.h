#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http_engine.h"
#include "net/url_parts.h"
#include "site/site_base.h"

namespace quelmarv {

// Why a request brought nothing usable back, to the site, to aria2 or for a download: the
// engine's kind of failure with its HTTP status (0 when no response came), the address asked
// for and the cause in a few words ("connection refused", "HTTP 404"). A failure the answer
// itself makes (a file page with no captcha, aria2's refusal) keeps kOther with its own words;
// aria2's refusal also carries aria2's error code and message.
struct FetchFailure {
  ErrorKind kind = ErrorKind::kOther;
  long http_status = 0;
  std::string url;
  std::string message;
  std::optional<long> aria2_code = std::nullopt;
  std::string aria2_message = {};

  bool operator==(const FetchFailure&) const = default;
};

// How a request's body is read.
enum class BodyReading {
  kBytes,     // as it came
  kUtf8Text,  // text made UTF-8 (a page in GBK or with a byte-order mark)
};

// One request to the share site. A GET unless it carries a form, which goes as a POST with the
// form's content type. The site's own header lines, the browser's User-Agent, the jar's cookies,
// redirects followed and the run's time-out (site_request_timeout) go with every one.
struct SiteRequest {
  std::string url;
  std::optional<Bytes> form = std::nullopt;
  BodyReading reading = BodyReading::kBytes;
  std::size_t size_limit = kPageSizeLimit;
};

// What the site answered: the body (read as the request asked), the status, header fields and
// the address that answered (after redirects; the address asked for when no answer came), or
// why there is nothing usable. An error status (a missing folder's 404, a server's 500) is a
// failure (kHttp) that keeps its body: the site words some of its own answers (the not-shared
// notice, the wrong-code page) on error pages, and those are read before the status is.
struct FetchResult {
  Bytes body;
  std::optional<FetchFailure> failure;
  long status = 0;
  std::string final_url = {};
  std::vector<HeaderField> headers = {};

  bool ok() const { return !failure.has_value(); }
  // The address the body's links belong to: the one that answered, else `asked`.
  std::string answered_address(std::string_view asked) const {
    return final_url.empty() ? std::string(asked) : final_url;
  }
};

// The failure a finished engine request stands for; `url` is the address asked for.
FetchFailure fetch_failure_of(const HttpResult& result, std::string_view url);
// A failure of the site's answer itself, not of the request.
FetchFailure answer_failure(std::string_view url, std::string message);

// The engine request for a site request.
HttpRequest site_http_request(const SiteRequest& request);
// The fetch's result from the engine's.
FetchResult site_fetch_result(HttpResult result, const SiteRequest& request);
// A body read as text, up to its first zero byte, without a copy.
std::string take_text(Bytes body);

// The site of a page, for the links it holds. A link becomes a full address on the page's own
// site: a path from the root (the form the site writes) follows the page's origin with its
// characters as written; any other form resolves as a browser resolves it. nullopt when the
// link does not resolve or leads to another site than the page's: a page never sends the
// browsing flows elsewhere.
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

  // A link that may lead to any web server (a download link, a captcha picture: sites serve
  // them from other hosts): resolved against the page, kept when it is an http or https
  // address. Cookies still reach it only where the jar's rules send them.
  std::optional<std::string> any_web_link(std::string_view written_link) const;

 private:
  std::string page_;
  std::optional<std::string> origin_;
};

// The site of a file: the one its link came from, else the configured one.
inline std::string file_site_of(std::string_view file_site) {
  return file_site.empty() ? site_base() : std::string(file_site);
}

// How a flow fetches a site page or picture without waiting for it. `fetch` may return before
// `done` runs: the window's fetcher runs the request on the network engine and calls `done`
// later on the GUI thread, or never once the window is gone.
class PageFetcher {
 public:
  using Done = std::function<void(FetchResult result)>;
  // Reads a result (decodes, parses: work that grows with the answer) and gives back what is
  // to happen then (may be empty).
  using Work = std::function<std::function<void()>(FetchResult result)>;

  virtual ~PageFetcher() = default;
  virtual void fetch(SiteRequest request, Done done) = 0;
  // As fetch, with the reading apart: `work` runs where the fetcher does such work (the
  // window's fetcher: a worker thread, never the GUI thread; the others: where `done` would),
  // and what it gives back runs where `done` would. `work` must share nothing with the caller
  // but what it was given; it may run after the caller has gone.
  virtual void fetch_then(SiteRequest request, Work work);
};

// Runs `work` on `result`. Should reading throw (out of memory, say), `work` is asked once
// more with a failure in place of the answer, so that its caller still hears how it ended.
std::function<void()> run_work(const PageFetcher::Work& work, FetchResult result);

// Fetches through the engine and waits on the calling thread, calling `done` before it returns;
// for callers that may wait (the command line, tests). Not for the GUI thread or the engine's.
class WaitingPageFetcher final : public PageFetcher {
 public:
  void fetch(SiteRequest request, Done done) override;
};

}  // namespace quelmarv
