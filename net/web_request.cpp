#include "net/web_request.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "net/cookie_store.h"
#include "net/curl_handle.h"
#include "net/url_parts.h"
#include "net/web_access.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";
constexpr std::string_view kCrLf = "\r\n";
constexpr long kMaxRedirects = 10;
constexpr std::size_t kNoHeadersLength = 2048;

bool contains_any_case(std::string_view text, std::string_view wanted) {
  return text_search(text, wanted, std::nullopt, true) != -1;
}

std::string_view trim_spaces(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

bool header_name_is(std::string_view line, std::string_view name) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view given = trim_spaces(line.substr(0, colon));
  return given.size() == name.size() &&
         std::equal(given.begin(), given.end(), name.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The header text as libcurl's list: one entry per line (the blank line after the Cookie line
// is not a header), then the removal of libcurl's own Accept, Expect, Content-Type and
// Proxy-Connection, which take effect only where the text has no such line of its own.
// `for_get` leaves out the body's Content-Type and Content-Length (a POST redirected to GET).
CurlSlist header_list(std::string_view header_text, bool for_get) {
  CurlSlist list;
  while (!header_text.empty()) {
    const std::size_t end = header_text.find(kCrLf);
    const std::string_view line = header_text.substr(0, end);
    header_text.remove_prefix(end == std::string_view::npos ? header_text.size()
                                                            : end + kCrLf.size());
    if (line.empty()) continue;
    if (for_get && (header_name_is(line, "Content-Type") || header_name_is(line, "Content-Length")))
      continue;
    if (!append_to(list, std::string(line))) return nullptr;
  }
  for (const char* removal : {"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"}) {
    if (!append_to(list, removal)) return nullptr;
  }
  return list;
}

struct Transfer {
  Bytes body;
  std::string headers;  // of the latest response only
  std::stop_token stop;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) transfer->headers.clear();  // a new response begins
  // Every line ends in "\r\n", also from a server that ends its lines in a bare "\n".
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  transfer->headers.append(line).append(kCrLf);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct Outcome {
  bool ok = false;
  Bytes body;
  std::string headers;
  // The cookie engine's lines before and after the run (requests that use the store).
  std::vector<std::string> cookies_before;
  std::vector<std::string> cookies_after;
};

struct RequestPlan {
  GbkText url;
  bool is_post = false;
  GbkText proxy;
  GbkText header_text;
  GbkText agent;
  Bytes post_data;
  bool uses_store = true;
  bool allow_redirect = true;
};

Outcome perform(const RequestPlan& plan, std::stop_token stop) {
  Outcome outcome;
  const CurlEasy easy = make_curl_easy();
  if (!easy) return outcome;
  CURL* h = easy.get();
  CurlSlist headers = header_list(plan.header_text, false);
  if (!headers) return outcome;

  Transfer transfer{.body = {}, .headers = {}, .stop = std::move(stop)};
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_USERAGENT, plan.agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (plan.is_post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(plan.post_data.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, plan.post_data.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (plan.uses_store) {
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    outcome.cookies_before = stored_cookie_lines();
    for (const std::string& line : outcome.cookies_before) {
      curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
    }
  }

  // Redirects are followed here rather than by libcurl, so that a POST turned into a GET does
  // not carry the body's Content-Length and Content-Type lines along.
  std::string address = wire_url(plan.url);
  bool posting = plan.is_post;
  CURLcode result = CURLE_OK;
  for (long hops = 0;; ++hops) {
    const bool plain_http = !address.starts_with("https:");
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    // The proxy serves plain HTTP only; "" also keeps proxy settings of the environment out.
    curl_easy_setopt(h, CURLOPT_PROXY, plain_http ? plan.proxy.c_str() : "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // no host bypasses it, whatever no_proxy says
    transfer.body.clear();
    transfer.headers.clear();
    result = curl_easy_perform(h);
    if (result != CURLE_OK || !plan.allow_redirect) break;

    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || location == nullptr) break;
    if (hops >= kMaxRedirects) {
      result = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    address = location;
    if (posting && (status == 301 || status == 302 || status == 303)) {
      posting = false;  // goes on as a GET, as browsers do
      headers = header_list(plan.header_text, true);
      if (!headers) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
  }

  if (plan.uses_store) outcome.cookies_after = cookie_lines_of(h);
  if (result != CURLE_OK) return outcome;
  outcome.ok = true;
  outcome.body = std::move(transfer.body);
  outcome.headers = std::move(transfer.headers);
  return outcome;
}

// What follows "Set-Cookie: " on each line that holds it (the marker is taken to open the line).
std::vector<std::string_view> set_cookie_rests(std::string_view raw_headers) {
  constexpr std::string_view kMarker = "Set-Cookie: ";
  std::vector<std::string_view> rests;
  if (!contains_any_case(raw_headers, kMarker)) return rests;
  while (!raw_headers.empty()) {
    const std::size_t end = raw_headers.find(kCrLf);
    const std::string_view line = raw_headers.substr(0, end);
    raw_headers.remove_prefix(end == std::string_view::npos ? raw_headers.size()
                                                            : end + kCrLf.size());
    if (contains_any_case(line, kMarker)) rests.push_back(line.substr(kMarker.size()));
  }
  return rests;
}

}  // namespace

GbkText request_agent(std::string_view caller_headers) {
  if (!contains_any_case(caller_headers, "User-Agent:")) return kDefaultUserAgent;
  return GbkText(trim_spaces(text_between(caller_headers, "User-Agent:", "\r\n")));
}

GbkText request_header_text(std::string_view caller_headers, std::string_view url,
                            std::string_view method, std::string_view post_data,
                            std::string_view cookie_text) {
  GbkText text(caller_headers);
  if (!contains_any_case(text, "Accept")) text += kAcceptLine;
  if (contains_any_case(text, "RefererNo")) {
    const int at = text_search(text, "RefererNo");
    if (at > 0) text.erase(static_cast<std::size_t>(at - 1), std::string_view("RefererNo").size());
  } else if (!contains_any_case(text, "Referer")) {
    text.append("Referer: ").append(url).append(kCrLf);
  }
  if (!contains_any_case(text, "Accept-Language")) text += "Accept-Language: zh-cn\r\n";
  if (method == "POST" && !post_data.empty()) {
    if (!contains_any_case(text, "Content-Type")) {
      text += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    if (!contains_any_case(text, "Content-Length")) {
      text.append("Content-Length: ").append(std::to_string(post_data.size())).append(kCrLf);
    }
  }
  if (!cookie_text.empty()) text.append("Cookie: ").append(cookie_text).append("\r\n\r\n");
  return text;
}

std::vector<SetCookieEntry> set_cookie_entries(std::string_view raw_headers) {
  std::vector<SetCookieEntry> entries;
  for (const std::string_view rest : set_cookie_rests(raw_headers)) {
    const int equals = text_search(rest, "=");
    if (equals < 1) {
      entries.push_back({.name = {}, .data = GbkText(rest)});
    } else {
      const auto at = static_cast<std::size_t>(equals);
      entries.push_back(
          {.name = GbkText(rest.substr(0, at - 1)), .data = GbkText(rest.substr(at))});
    }
  }
  return entries;
}

GbkText response_cookie_text(std::string_view raw_headers) {
  GbkText text;
  for (const std::string_view rest : set_cookie_rests(raw_headers)) {
    text += text_before(rest, ";");
    text += ';';
  }
  return text;
}

void request_worker(WebRequest& record, std::stop_token stop) {
  RequestPlan plan;
  plan.url = bytes_as_text(record.slot(kSlotUrl));
  plan.is_post = bytes_as_text(record.slot(kSlotMethod)) == "POST";
  plan.proxy = bytes_as_text(record.slot(kSlotProxy));
  const GbkText caller_headers = bytes_as_text(record.slot(kSlotHeaders));
  plan.post_data = record.slot(kSlotPostData);
  const GbkText cookie_text = bytes_as_text(record.slot(kSlotCookies));
  plan.allow_redirect = record.slot(kSlotAllowRedirect) == kTrueWord;
  plan.agent = request_agent(caller_headers);
  plan.header_text = request_header_text(caller_headers, plan.url, plan.is_post ? "POST" : "GET",
                                         plan.post_data, cookie_text);
  plan.uses_store = trim_spaces(cookie_text).empty();

  Outcome outcome = perform(plan, std::move(stop));
  // What the engine took from the headers that did arrive is kept even when the transfer
  // broke; the final response's own Set-Cookie lines count only from a whole response.
  take_request_cookies(
      url_host(plan.url), outcome.cookies_before, std::move(outcome.cookies_after),
      outcome.ok ? set_cookie_entries(outcome.headers) : std::vector<SetCookieEntry>{});
  if (!outcome.ok) {
    // No response to read headers from: the header text is a blank buffer's worth of spaces.
    record.slot(kSlotBody).clear();
    record.slot(kSlotResponseCookies).clear();
    record.slot(kSlotResponseHeaders) = Bytes(kNoHeadersLength, ' ');
    return;
  }
  record.slot(kSlotResponseCookies) = response_cookie_text(outcome.headers);
  record.slot(kSlotResponseHeaders) = std::move(outcome.headers);
  record.slot(kSlotBody) = std::move(outcome.body);
}

}  // namespace quelmarv
