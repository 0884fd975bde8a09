#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// The time-out message, UTF-8.
extern const GbkText kTimeoutMessage;
// The User-Agent sent when the caller's headers name none.
extern const char* const kDefaultUserAgent;

// The optional parameters of web_access, in the call's order. Omitted and given stay
// distinct: a given 0 time-out is not an omitted one, and an output is written only when given.
struct WebAccessOptions {
  std::optional<int> method{};             // 1: POST; anything else: GET
  std::optional<GbkText> proxy{};          // "host:port" for plain HTTP requests; empty: none
  std::optional<GbkText> extra_headers{};  // header lines, each ending in "\r\n"
  std::optional<Bytes> post_data{};
  std::optional<GbkText> cookies{};         // a Cookie header's value
  std::optional<double> timeout_seconds{};  // 60 when omitted; milliseconds truncated;
                                            // <= 0 times out at the first check
  GbkText* response_headers = nullptr;      // receives the raw response header text
  std::optional<int> decoding{};            // 1: UTF-8 text; 2: BIG5 to simplified UTF-8; else raw
  GbkText* response_cookies = nullptr;      // receives "name=value;" for each Set-Cookie
  std::optional<bool> allow_redirect{};     // true when omitted
};

// Performs one HTTP request on a worker thread of its own and waits for it (through the
// calling thread's RequestWaiter, if one is installed). Returns the body (decoded as asked),
// kTimeoutMessage after the time-out, or empty when the URL is blank or the request failed.
Bytes web_access(std::string_view url, const WebAccessOptions& options = {});

// Cancels every request in flight and joins their worker threads (program exit); their calls
// return promptly, with an empty result.
void cancel_all_requests();

// How many workers are still running, including those of calls that have timed out.
std::size_t requests_in_flight();

}  // namespace quelmarv
