#pragma once

#include <array>
#include <stop_token>
#include <string_view>
#include <vector>

#include "net/cookie_store.h"
#include "text/text_types.h"

namespace quelmarv {

// One request and, once the worker is done, its reply: seven byte sequences, numbered from 1.
//
//   slot  request (from web_access)              reply (from request_worker)
//   1     the normalised URL                     the response body
//   2     the method word, "POST" or "GET"       "name=value;" for each Set-Cookie line
//   3     the proxy ("host:port"), or empty      (left as it was)
//   4     the caller's extra header lines        (left as it was)
//   5     the post data                          (left as it was)
//   6     the caller's cookie text               the raw response header text
//   7     allow redirects: "真" or "假" (GBK)    (left as it was)
struct WebRequest {
  static constexpr int kSlotCount = 7;
  std::array<Bytes, kSlotCount> slots;

  Bytes& slot(int number) { return slots.at(static_cast<std::size_t>(number - 1)); }
  const Bytes& slot(int number) const { return slots.at(static_cast<std::size_t>(number - 1)); }
};

inline constexpr int kSlotUrl = 1;
inline constexpr int kSlotBody = 1;
inline constexpr int kSlotMethod = 2;
inline constexpr int kSlotResponseCookies = 2;
inline constexpr int kSlotProxy = 3;
inline constexpr int kSlotHeaders = 4;
inline constexpr int kSlotPostData = 5;
inline constexpr int kSlotCookies = 6;
inline constexpr int kSlotResponseHeaders = 6;
inline constexpr int kSlotAllowRedirect = 7;

inline constexpr std::string_view kTrueWord = "\xD5\xE6";   // 真
inline constexpr std::string_view kFalseWord = "\xBC\xD9";  // 假

// Performs the request in `record` (libcurl, HTTP/1.1) and writes the reply into it. Never
// reports an error: a request that could not be made, or whose transfer broke off, replies
// with an empty body, 2048 spaces for the header text and no cookies. Gives up soon after `stop` is
// requested. Cookies: a request without cookie text of its own sends what the process-wide store
// holds for its address and merges back what its responses changed; with cookie text it sends
// exactly that. Either way the final response's Set-Cookie lines are stored for its host.
void request_worker(WebRequest& record, std::stop_token stop = {});

// The User-Agent a request announces: the value of the caller's User-Agent line, or the
// default agent.
GbkText request_agent(std::string_view caller_headers);

// The header text a request sends: the caller's lines, then the Accept, Referer,
// Accept-Language, (for a POST with data) Content-Type and Content-Length lines the caller
// did not give, and last the Cookie line, which ends in a blank line.
GbkText request_header_text(std::string_view caller_headers, std::string_view url,
                            std::string_view method, std::string_view post_data,
                            std::string_view cookie_text);

// The Set-Cookie lines of raw response headers, each as name and data, in their order.
std::vector<SetCookieEntry> set_cookie_entries(std::string_view raw_headers);

// "name=value;" for each Set-Cookie line, nothing between them.
GbkText response_cookie_text(std::string_view raw_headers);

}  // namespace quelmarv
