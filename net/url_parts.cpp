#include "net/url_parts.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quelmarv {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kFullWidthSpace = "\xA1\xA1";

bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The length of the scheme and its "://", 0 when the address has none we know.
std::size_t scheme_length(std::string_view url) {
  if (starts_with_any_case(url, kHttp)) return kHttp.size();
  if (starts_with_any_case(url, kHttps)) return kHttps.size();
  return 0;
}

// Host and port, as written: from after the scheme to the first "/", "?" or "#".
std::string_view authority_of(std::string_view url) {
  url.remove_prefix(scheme_length(url));
  return url.substr(0, url.find_first_of("/?#"));
}

bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string_view trim_url(std::string_view url) {
  // Walk by characters so that a full-width space is never taken from the middle of another
  // double-byte character.
  std::size_t begin = 0;
  while (begin < url.size()) {
    if (is_ascii_blank(url[begin])) {
      ++begin;
    } else if (url.substr(begin).starts_with(kFullWidthSpace)) {
      begin += kFullWidthSpace.size();
    } else {
      break;
    }
  }
  std::size_t end = begin;  // one past the last character that is not blank
  for (std::size_t i = begin; i < url.size();) {
    const bool double_byte = static_cast<unsigned char>(url[i]) >= 0x80 && i + 1 < url.size();
    const std::size_t width = double_byte ? 2 : 1;
    const bool blank = is_ascii_blank(url[i]) || url.substr(i, width) == kFullWidthSpace;
    i += width;
    if (!blank) end = i;
  }
  return url.substr(begin, end - begin);
}

GbkText normalise_url(std::string_view url) {
  std::string_view trimmed = trim_url(url);
  GbkText result;
  const std::size_t scheme = scheme_length(trimmed);
  if (scheme == 0) {
    result.append(kHttp);
  } else {
    result.append(scheme == kHttps.size() ? kHttps : kHttp);
    trimmed.remove_prefix(scheme);
  }
  result.append(trimmed);
  return result;
}

bool url_is_secure(std::string_view url) {
  return starts_with_any_case(url, kHttps);
}

GbkText url_host(std::string_view url) {
  std::string_view authority = authority_of(url);
  GbkText host(authority.substr(0, authority.find(':')));
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

GbkText url_path(std::string_view url) {
  std::string_view rest = url.substr(scheme_length(url));
  const std::size_t cut = rest.find_first_of("/?#");
  if (cut == std::string_view::npos) return "/";
  if (rest[cut] == '/') return GbkText(rest.substr(cut));
  return "/" + GbkText(rest.substr(cut));
}

int url_port(std::string_view url) {
  const std::string_view authority = authority_of(url);
  const std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return url_is_secure(url) ? 443 : 80;
  long port = 0;
  for (char c : authority.substr(colon + 1)) {
    if (c < '0' || c > '9') break;
    port = std::min(port * 10 + (c - '0'), 1'000'000L);
  }
  return static_cast<int>(port);
}

std::string wire_url(std::string_view url) {
  std::string result = url_is_secure(url) ? std::string(kHttps) : std::string(kHttp);
  result += url_host(url);
  const std::string_view authority = authority_of(url);
  if (authority.find(':') != std::string_view::npos && url_port(url) != 0) {
    result += ':';
    result += std::to_string(url_port(url));
  }
  // The path is UTF-8 text already: its bytes beyond ASCII go out percent-encoded as they are.
  const std::string path = url_path(url);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F) {
      result += '%';
      result += kHex[c >> 4];
      result += kHex[c & 0x0F];
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

}  // namespace quelmarv
