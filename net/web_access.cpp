/*
 * Turns a caller's address and options into an HttpRequest, runs it on the shared HTTP engine and
 * turns the HttpResult back into bytes. web_access_request either builds the request or answers at
 * once: empty bytes for a blank address, the timeout message when no time is left. web_access
 * submits the request and blocks for the result. web_access_result then copies out the headers and
 * cookies and decodes the body.
 */
#include "net/web_access.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "net/http_engine.h"
#include "net/url_parts.h"
#include "text/encoding.h"
#include "text/text_slicing.h"

namespace quelmarv {

const std::string kTimeoutMessage =
    "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些"
    "。";

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr double kDefaultTimeoutMs = 60000.0;
constexpr double kLongestTimeoutMs = 1e12;  // about 30 years; keeps the deadline in range

bool contains_any_case(std::string_view text, std::string_view wanted) {
  return find_any_case(text, wanted) != std::string_view::npos;
}

std::string_view trim_spaces(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The User-Agent a request announces: the value of the caller's User-Agent line, or the
// default agent.
std::string request_agent(std::string_view caller_headers) {
  // The first "User-Agent:" anywhere in the caller's text is used, matched in any case; its value
  // runs to the next CRLF, with spaces trimmed.
  const std::size_t at = find_any_case(caller_headers, "User-Agent:");
  if (at == std::string_view::npos) return kDefaultUserAgent;
  std::string_view value = caller_headers.substr(at + std::string_view("User-Agent:").size());
  const std::size_t end = value.find(kCrLf);
  if (end == std::string_view::npos) return {};
  return std::string(trim_spaces(value.substr(0, end)));
}

// The header text a request sends: the caller's lines, then the Accept, Referer,
// Accept-Language, (for a POST with data) Content-Type and Content-Length lines the caller
// did not give, and last the Cookie line.
std::string request_header_text(std::string_view caller_headers, std::string_view url, bool is_post,
                                std::string_view post_data, std::string_view cookie_text) {
  // Each default line is added only when its name appears nowhere in the caller's text, in any
  // case; the Cookie line is added whenever there is cookie text.
  std::string text(caller_headers);
  if (!contains_any_case(text, "Accept"))
    text.append("Accept: ").append(kBrowserAccept).append(kCrLf);
  // A "RefererNo" marker suppresses the Referer line that would otherwise name the requested
  // address.
  if (contains_any_case(text, "RefererNo")) {
    // The marker itself goes in its exact spelling only.
    if (const std::size_t at = text.find("RefererNo"); at != std::string::npos) {
      text.erase(at, std::string_view("RefererNo").size());
    }
  } else if (!contains_any_case(text, "Referer")) {
    // Escaped, so that a line end inside the address cannot start a header of its own.
    text.append("Referer: ").append(escape_url_bytes(url)).append(kCrLf);
  }
  if (!contains_any_case(text, "Accept-Language")) text += "Accept-Language: zh-cn\r\n";
  if (is_post && !post_data.empty()) {
    if (!contains_any_case(text, "Content-Type")) {
      text += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    if (!contains_any_case(text, "Content-Length")) {
      // The length is the body's byte count: "a=1&b=2" gives Content-Length: 7.
      text.append("Content-Length: ").append(std::to_string(post_data.size())).append(kCrLf);
    }
  }
  if (!cookie_text.empty()) text.append("Cookie: ").append(cookie_text).append(kCrLf);
  return text;
}

// Splits at CRLF and drops empty pieces: "A: 1\r\n\r\nB: 2" gives "A: 1" and "B: 2", and the last
// is kept though no CRLF ends it.
std::vector<std::string> header_lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find(kCrLf);
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + kCrLf.size());
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

// "name=value;" for each cookie an answer set, nothing between them.
std::string response_cookie_text(const std::vector<std::string>& set_cookies) {
  std::string text;
  for (const std::string& value : set_cookies) {
    // Only the part before the first ";" is kept: "a=1; Path=/" and "b=2" give "a=1;b=2;".
    text.append(std::string_view(value).substr(0, value.find(';'))).append(";");
  }
  return text;
}

std::chrono::milliseconds timeout_of(const std::optional<double>& seconds) {
  double ms = kDefaultTimeoutMs;
  if (seconds) {
    // Seconds become whole milliseconds, cut toward zero: 2.5 gives 2500, and 0.0004 gives 0,
    // which runs out at once. Without a value the default of 60 seconds holds.
    ms = std::trunc(*seconds * 1000.0);
    if (!(ms > 0.0)) ms = 0.0;  // zero, negative or not a number: out of time at once
    ms = std::min(ms, kLongestTimeoutMs);
  }
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace

std::variant<HttpRequest, Bytes> web_access_request(std::string_view url,
                                                    const WebAccessOptions& options) {
  if (trim_url(url).empty()) return Bytes{};
  const std::chrono::milliseconds timeout = timeout_of(options.timeout_seconds);
  if (timeout.count() <= 0) return Bytes(kTimeoutMessage);

  // Method 1 means POST; any other value sends a request without a body.
  const bool is_post = options.method == 1;
  const std::string address = normalise_url(url);
  const std::string caller_headers = options.extra_headers.value_or(std::string{});
  const std::string cookie_text = options.cookies.value_or(std::string{});
  HttpRequest request;
  request.is_post = is_post;
  request.url = address;
  request.user_agent = request_agent(caller_headers);
  request.header_lines = header_lines_of(request_header_text(
      caller_headers, address, is_post, options.post_data.value_or(Bytes{}), cookie_text));
  if (is_post) request.body = options.post_data.value_or(Bytes{});
  request.timeout = timeout;
  request.follow_redirects = options.allow_redirect.value_or(true);
  request.http_error_fails = options.http_error_fails;
  // Cookie text that is empty or only spaces selects CookiePolicy::kJar; any other cookie text
  // selects kCallerOnly.
  request.cookies =
      trim_spaces(cookie_text).empty() ? CookiePolicy::kJar : CookiePolicy::kCallerOnly;
  request.proxy = options.proxy.value_or(std::string{});
  request.size_limit = options.size_limit.value_or(kPageSizeLimit);
  return request;
}

Bytes web_access_result(const HttpResult& result, const WebAccessOptions& options) {
  // A timeout answers with the timeout message and any other failure with empty bytes; in both
  // cases the caller's header and cookie outputs are left untouched.
  if (result.error == ErrorKind::kTimeout) return kTimeoutMessage;
  if (!result.ok()) return {};

  if (options.response_headers != nullptr) *options.response_headers = result.raw_headers;
  if (options.response_cookies != nullptr) {
    *options.response_cookies = response_cookie_text(result.set_cookies);
  }
  // Decoding 1 reads the body as UTF-8, 2 converts it with big5_to_utf8_simplified, and any other
  // value, or none, returns the bytes as they came.
  switch (options.decoding.value_or(0)) {
    case 1:
      return utf8_text(result.body);
    case 2:
      return big5_to_utf8_simplified(result.body);
    default:
      return result.body;
  }
}

Bytes web_access(std::string_view url, const WebAccessOptions& options) {
  std::variant<HttpRequest, Bytes> call = web_access_request(url, options);
  if (auto* at_once = std::get_if<Bytes>(&call)) return std::move(*at_once);
  HttpEngine& engine = http_engine();
  if (engine.is_engine_thread()) return {};  // would wait on itself for ever
  // This thread blocks in get() until the engine delivers the request's result.
  const HttpResult result = engine.submit(std::move(std::get<HttpRequest>(call))).result.get();
  return web_access_result(result, options);
}

void cancel_all_requests() {
  http_engine().cancel_all();
}

std::size_t requests_in_flight() {
  return http_engine().in_flight();
}

}  // namespace quelmarv
