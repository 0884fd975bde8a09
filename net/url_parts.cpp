#include "net/url_parts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "net/curl_handle.h"
#include "text/encoding.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kFullWidthSpace = "\u3000";

std::size_t scheme_length(std::string_view url) {
  if (starts_with_any_case(url, kHttp)) return kHttp.size();
  if (starts_with_any_case(url, kHttps)) return kHttps.size();
  return 0;
}

bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Length of the blank at the start of `text`: one ASCII blank or one full-width space; 0 if none.
std::size_t blank_at_start(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_blank(text.front())) return 1;
  return text.starts_with(kFullWidthSpace) ? kFullWidthSpace.size() : 0;
}

std::size_t blank_at_end(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_blank(text.back())) return 1;
  return text.ends_with(kFullWidthSpace) ? kFullWidthSpace.size() : 0;
}

}  // namespace

bool has_web_scheme(std::string_view text) {
  return scheme_length(text) != 0;
}

std::string escape_url_bytes(std::string_view url) {
  return percent_encode(url, [](unsigned char c) { return c <= 0x20 || c >= 0x7F; });
}

namespace {

// The address with what follows the host made safe for a request line: a fragment goes, and
// bytes that may not stand in a request target are percent-encoded.
std::string encoded_for_request(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t after_scheme = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t host_end = std::min(url.find_first_of("/?#", after_scheme), url.size());
  std::string_view rest = url.substr(host_end);
  return std::string(url.substr(0, host_end)) + escape_url_bytes(rest.substr(0, rest.find('#')));
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::optional<WebUrl> refuse(UrlRefusal* why, std::string reason) {
  if (why != nullptr) why->reason = std::move(reason);
  return std::nullopt;
}

// One reading of `text` by libcurl's URL parser, with the checks of parse_web_url.
std::optional<WebUrl> parse_once(std::string_view text, UrlRefusal* why) {
  if (text.find('\0') != std::string_view::npos)
    return refuse(why, "the address holds a zero byte");
  if (!curl_ready()) return refuse(why, "libcurl could not start");
  const CurlUrl url(curl_url());
  if (!url) return refuse(why, "out of memory");
  const std::string encoded = encoded_for_request(text);
  if (curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return refuse(why, "not a valid address");
  }
  const std::optional<std::string> scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return refuse(why, "not a valid address");
  if (*scheme != "http" && *scheme != "https") {
    return refuse(why, "only http and https addresses are requested, not " + *scheme);
  }
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
      url_part(url.get(), CURLUPART_OPTIONS)) {
    return refuse(why, "the address carries user information");
  }
  std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return refuse(why, "the address has no host");
  // A site's host name is ASCII; libcurl would take other bytes as an international name and
  // send them raw in the Host line.
  if (std::any_of(host->begin(), host->end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b >= 0x7F;
      })) {
    return refuse(why, "the host name is not ASCII");
  }
  // An IPv6 scope ("[fe80::1%eth0]") names an interface of this machine, never a site, and
  // libcurl keeps its bytes raw in the address it gives back.
  if (url_part(url.get(), CURLUPART_ZONEID)) {
    return refuse(why, "the address names a network interface");
  }
  WebUrl result;
  result.is_secure = *scheme == "https";
  std::transform(host->begin(), host->end(), host->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  result.host = std::move(*host);
  char* port = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK ||
      port == nullptr) {
    return refuse(why, "the address has no usable port");
  }
  result.port = std::atoi(port);
  curl_free(port);
  if (result.port <= 0 || result.port > 65535) return refuse(why, "the address has no usable port");
  if (std::optional<std::string> path = url_part(url.get(), CURLUPART_PATH);
      path && !path->empty()) {
    result.path = std::move(*path);
  } else {
    result.path.assign(1, '/');
  }
  result.query = url_part(url.get(), CURLUPART_QUERY).value_or("");
  std::optional<std::string> wire = url_part(url.get(), CURLUPART_URL);
  if (!wire) return refuse(why, "not a valid address");
  // Whatever libcurl gives back must still be fit for a request line.
  if (std::any_of(wire->begin(), wire->end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b >= 0x7F;
      })) {
    return refuse(why, "not a valid address");
  }
  result.wire = std::move(*wire);
  return result;
}

}  // namespace

std::string_view trim_url(std::string_view url) {
  for (std::size_t n = blank_at_start(url); n > 0; n = blank_at_start(url)) url.remove_prefix(n);
  for (std::size_t n = blank_at_end(url); n > 0; n = blank_at_end(url)) url.remove_suffix(n);
  return url;
}

std::string normalise_url(std::string_view url) {
  std::string_view trimmed = trim_url(url);
  std::string result;
  const std::size_t scheme = scheme_length(trimmed);
  result.append(scheme == kHttps.size() ? kHttps : kHttp);
  trimmed.remove_prefix(scheme);
  result.append(trimmed);
  return result;
}

std::optional<WebUrl> parse_web_url(std::string_view text, UrlRefusal* why) {
  // libcurl can hand back an address that reads differently from the one it was given (it
  // takes "http:/host" for "http://host", and then keeps bytes raw that were escaped): the
  // address it gives is parsed once more, so that what is requested is what was checked.
  const std::optional<WebUrl> first = parse_once(text, why);
  if (!first) return std::nullopt;
  std::optional<WebUrl> settled = parse_once(first->wire, why);
  if (settled && settled->wire != first->wire) {
    settled = parse_once(settled->wire, why);
  }
  return settled;
}

bool has_user_info(std::string_view text) {
  if (!curl_ready() || text.find('\0') != std::string_view::npos) return false;
  const CurlUrl url(curl_url());
  const std::string encoded = encoded_for_request(text);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(),
                           CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  return url_part(url.get(), CURLUPART_USER).has_value() ||
         url_part(url.get(), CURLUPART_PASSWORD).has_value();
}

bool same_host(const WebUrl& a, const WebUrl& b) {
  return a.host == b.host && a.port == b.port;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  if (base.find('\0') != std::string_view::npos || reference.find('\0') != std::string_view::npos ||
      !curl_ready()) {
    return std::nullopt;
  }
  const CurlUrl url(curl_url());
  if (!url) return std::nullopt;
  const std::string base_text(trim_url(base));
  const std::string reference_text(trim_url(reference));
  // With an address already in the handle, libcurl resolves a relative one against it.
  if (curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference_text.c_str(), CURLU_ALLOW_SPACE) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

std::optional<std::string> url_origin(std::string_view url) {
  const std::optional<WebUrl> parsed = parse_web_url(url);
  if (!parsed) return std::nullopt;
  const bool default_port = parsed->port == (parsed->is_secure ? 443 : 80);
  return std::string(parsed->is_secure ? "https://" : "http://") + parsed->host +
         (default_port ? std::string() : ":" + std::to_string(parsed->port));
}

}  // namespace quelmarv
