#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/http_engine.h"
#include "text/text_types.h"

namespace quelmarv {

// The time-out message, UTF-8.
extern const std::string kTimeoutMessage;

// The optional parameters of web_access, in the call's order. Omitted and given stay
// distinct: a given 0 time-out is not an omitted one, and an output is written only when given.
struct WebAccessOptions {
  std::optional<int> method{};                 // 1: POST; anything else: GET
  std::optional<std::string> proxy{};          // "host:port" for plain HTTP requests; empty: none
  std::optional<std::string> extra_headers{};  // header lines, each ending in "\r\n"
  std::optional<Bytes> post_data{};
  std::optional<std::string> cookies{};     // a Cookie header's value
  std::optional<double> timeout_seconds{};  // 60 when omitted; milliseconds truncated;
                                            // <= 0 times out at once
  std::string* response_headers = nullptr;  // receives the raw response header text
  std::optional<int> decoding{};            // 1: UTF-8 text; 2: BIG5 made simplified UTF-8;
                                            // else the raw bytes
  std::string* response_cookies = nullptr;  // receives "name=value;" for each Set-Cookie
  std::optional<bool> allow_redirect{};     // true when omitted
  // Not one of the call's own parameters: the most body bytes taken (a larger answer is a
  // failure); the page limit when omitted.
  std::optional<std::size_t> size_limit{};
  // Nor is this: a 4xx or 5xx answer is a failure, not a body.
  bool http_error_fails = false;
};

// One request through the network engine, waited for on the calling thread (never call it on
// the GUI thread or from an engine callback). Returns the body (decoded as asked),
// kTimeoutMessage when the time-out passed, or empty when the URL is blank or the request
// failed. The outputs are written only when an answer came.
//
// Without caller cookies the request sends the jar's cookies and the answers' cookies go into
// the jar; with caller cookies it sends exactly those, and the answers' cookies still go into
// the jar. Answers are limited to 16 MiB (a larger one is a failure).
Bytes web_access(std::string_view url, const WebAccessOptions& options = {});

// web_access in two halves, for callers that must not block while the engine works (the
// window's fetches). The first gives the engine request of a call, or the call's whole result
// when it needs none (a blank address: empty; a time-out of zero or less: the time-out
// message). The second makes the call's result from the engine's and writes the outputs when
// an answer came; it may run on any thread, the engine's included.
std::variant<HttpRequest, Bytes> web_access_request(std::string_view url,
                                                    const WebAccessOptions& options);
Bytes web_access_result(const HttpResult& result, const WebAccessOptions& options);

// Cancels every request in flight (program exit); their calls return promptly, empty.
void cancel_all_requests();

// How many requests of the engine are still running.
std::size_t requests_in_flight();

}  // namespace quelmarv
