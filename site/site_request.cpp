#include "site/site_request.h"

#include <utility>

#include "text/encoding.h"
#include "text/text_slicing.h"

namespace quelmarv {

FetchFailure fetch_failure_of(const HttpResult& result, std::string_view url) {
  std::string message = result.message;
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

std::variant<HttpRequest, FetchResult> site_fetch_request(std::string_view url,
                                                          const WebAccessOptions& options) {
  std::variant<HttpRequest, Bytes> call = web_access_request(url, options);
  if (auto* request = std::get_if<HttpRequest>(&call)) return std::move(*request);
  // web_access answers these two without a request: a blank address, and a time-out that has
  // passed before the request could start.
  if (trim_url(url).empty()) {
    return FetchResult{.body = {},
                       .failure = FetchFailure{.kind = ErrorKind::kBadUrl,
                                               .http_status = 0,
                                               .url = std::string(url),
                                               .message = "bad address: empty"}};
  }
  return FetchResult{.body = {},
                     .failure = FetchFailure{.kind = ErrorKind::kTimeout,
                                             .http_status = 0,
                                             .url = std::string(url),
                                             .message = "timed out after 0 s"}};
}

FetchResult site_fetch_result(HttpResult result, const WebAccessOptions& options,
                              std::string_view url) {
  if (!result.ok()) return {.body = {}, .failure = fetch_failure_of(result, url)};
  switch (options.decoding.value_or(0)) {
    case 1:
      return {.body = utf8_text(result.body), .failure = std::nullopt};
    case 2:
      return {.body = big5_to_utf8_simplified(result.body), .failure = std::nullopt};
    default:
      return {.body = std::move(result.body), .failure = std::nullopt};
  }
}

std::string take_text(Bytes body) {
  if (const std::size_t zero = body.find('\0'); zero != Bytes::npos) body.resize(zero);
  return body;
}

std::optional<std::string> PageSite::any_web_link(std::string_view written_link) const {
  const std::string_view written = trim_url(written_link);
  if (written.empty()) return std::nullopt;
  std::optional<std::string> resolved = resolve_url(page_, written);
  if (!resolved) return std::nullopt;
  if (!starts_with_any_case(*resolved, "http://") && !starts_with_any_case(*resolved, "https://"))
    return std::nullopt;
  return resolved;
}

void PageFetcher::fetch_then(std::string url, WebAccessOptions options, Work work) {
  fetch(std::move(url), std::move(options), [work = std::move(work)](FetchResult result) {
    if (const std::function<void()> next = run_work(work, std::move(result))) next();
  });
}

std::function<void()> run_work(const PageFetcher::Work& work, FetchResult result) {
  std::string url = result.failure ? result.failure->url : std::string();
  std::string why;
  try {
    return work(std::move(result));
  } catch (const std::exception& error) {
    why = error.what();
  } catch (...) {
    why = "unknown exception";
  }
  try {
    return work({.body = {}, .failure = answer_failure(url, "reading the answer failed: " + why)});
  } catch (...) {
    return {};
  }
}

void WaitingPageFetcher::fetch(std::string url, WebAccessOptions options, Done done) {
  std::variant<HttpRequest, FetchResult> call = site_fetch_request(url, options);
  if (auto* at_once = std::get_if<FetchResult>(&call)) {
    done(std::move(*at_once));
    return;
  }
  HttpEngine& engine = http_engine();
  if (engine.is_engine_thread()) {
    // A wait here would never end: the engine would be waiting on itself.
    done({.body = {},
          .failure = FetchFailure{.kind = ErrorKind::kOther,
                                  .http_status = 0,
                                  .url = url,
                                  .message = "a blocking fetch on the engine thread"}});
    return;
  }
  done(site_fetch_result(engine.submit(std::move(std::get<HttpRequest>(call))).result.get(),
                         options, url));
}

}  // namespace quelmarv
