/*
 * Turns a SiteRequest into an engine request, and the engine's answer back into a FetchResult.
 * site_http_request builds what the engine runs, and site_fetch_result sorts the answer into a
 * body or a failure. fetch_then passes each result through run_work, which turns a throw while
 * reading into one more call with a failure. WaitingPageFetcher does the whole round on the
 * calling thread.
 */
#include "site/site_request.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "net/url_parts.h"
#include "text/encoding.h"
#include "text/text_slicing.h"

namespace quelmarv {

FetchFailure fetch_failure_of(const HttpResult& result, std::string_view url) {
  std::string message = result.message;
  // An engine result without its own words takes its error kind's name as the message.
  if (message.empty()) message = std::string(error_kind_name(result.error));
  return {.kind = result.error,
          .http_status = result.status,
          .url = std::string(url),
          .message = std::move(message)};
}

FetchFailure answer_failure(std::string_view url, std::string message) {
  return {.kind = ErrorKind::kOther,
          .http_status = 0,
          .url = std::string(url),
          .message = std::move(message)};
}

namespace {

constexpr double kDefaultTimeoutMs = 60000.0;
constexpr double kLongestTimeoutMs = 1e12;  // about 30 years; keeps the deadline in range

// The run's time-out; one of zero or less is out of time at once (the engine's below-zero).
std::chrono::milliseconds site_timeout() {
  double ms = kDefaultTimeoutMs;
  if (const std::optional<double> seconds = site_request_timeout()) {
    // For example, 2.5 seconds gives 2500 ms. 0.0004 truncates to 0, and NaN fails the test below,
    // so both become -1: out of time at once.
    ms = std::min(std::trunc(*seconds * 1000.0), kLongestTimeoutMs);
    if (!(ms > 0.0)) return std::chrono::milliseconds(-1);
  }
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace

// The header lines go in the order the site has always seen from its browser: Accept, Referer
// (the page itself), Accept-Language, then a form's type and length.
HttpRequest site_http_request(const SiteRequest& request) {
  HttpRequest http;
  http.url = normalise_url(request.url);
  http.user_agent = kDefaultUserAgent;
  http.header_lines = {"Accept: " + std::string(kBrowserAccept),
                       // Escaped, so that a line end inside the address cannot start a header.
                       "Referer: " + escape_url_bytes(http.url), "Accept-Language: zh-cn"};
  if (request.form) {
    http.is_post = true;
    http.body = *request.form;
    if (!http.body.empty()) {
      http.header_lines.emplace_back("Content-Type: application/x-www-form-urlencoded");
      http.header_lines.push_back("Content-Length: " + std::to_string(http.body.size()));
    }
  }
  http.timeout = site_timeout();
  http.size_limit = request.size_limit;
  http.cookies = CookiePolicy::kJar;
  return http;
}

FetchResult site_fetch_result(HttpResult result, const SiteRequest& request) {
  FetchResult fetched{.body = {},
                      .failure = std::nullopt,
                      .status = result.status,
                      .final_url = std::move(result.final_url),
                      .headers = std::move(result.headers)};
  // A transport failure comes back with an empty body.
  if (!result.ok()) {
    fetched.failure = fetch_failure_of(result, request.url);
    return fetched;
  }
  // A status of 400 or above is a kHttp failure, yet it still gets its body below, so words the
  // site put on an error page can be read.
  if (result.status >= 400) {
    fetched.failure = FetchFailure{.kind = ErrorKind::kHttp,
                                   .http_status = result.status,
                                   .url = request.url,
                                   .message = http_status_text(result.status, result.raw_headers)};
  }
  fetched.body =
      request.reading == BodyReading::kUtf8Text ? utf8_text(result.body) : std::move(result.body);
  return fetched;
}

std::string take_text(Bytes body) {
  // Cuts at the first zero byte: five bytes with a zero third give the first two. A body without a
  // zero byte is returned whole.
  if (const std::size_t zero = body.find('\0'); zero != Bytes::npos) body.resize(zero);
  return body;
}

std::optional<std::string> PageSite::any_web_link(std::string_view written_link) const {
  const std::string_view written = trim_url(written_link);
  if (written.empty()) return std::nullopt;
  // Unlike PageSite::link, any host is allowed, but a resolved address that is not http or https
  // is dropped.
  std::optional<std::string> resolved = resolve_url(page_, written);
  if (!resolved) return std::nullopt;
  if (!has_web_scheme(*resolved)) return std::nullopt;
  return resolved;
}

void PageFetcher::fetch_then(SiteRequest request, Work work) {
  fetch(std::move(request), [work = std::move(work)](FetchResult result) {
    if (const std::function<void()> next = run_work(work, std::move(result))) next();
  });
}

std::function<void()> run_work(const PageFetcher::Work& work, FetchResult result) {
  // The address is taken before `result` moves into `work`. The retry's failure can only name what
  // was known: an empty address when the result had no failure.
  std::string url = result.failure ? result.failure->url : std::string();
  std::string why;
  try {
    return work(std::move(result));
  } catch (const std::exception& error) {
    why = error.what();
  } catch (...) {
    why = "unknown exception";
  }
  // The second call gets a failure in place of the answer. If that call throws as well, an empty
  // step is returned and nothing follows.
  try {
    return work({.body = {}, .failure = answer_failure(url, "reading the answer failed: " + why)});
  } catch (...) {
    return {};
  }
}

void WaitingPageFetcher::fetch(SiteRequest request, Done done) {
  HttpEngine& engine = http_engine();
  if (engine.is_engine_thread()) {
    // A wait here would never end: the engine would be waiting on itself.
    done({.body = {},
          .failure = FetchFailure{.kind = ErrorKind::kOther,
                                  .http_status = 0,
                                  .url = request.url,
                                  .message = "a blocking fetch on the engine thread"}});
    return;
  }
  // On any other thread this blocks on the engine's future, so `done` has run before fetch
  // returns.
  done(site_fetch_result(engine.submit(site_http_request(request)).result.get(), request));
}

}  // namespace quelmarv
