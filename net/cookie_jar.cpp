#include "net/cookie_jar.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "net/url_parts.h"

namespace quelmarv {
namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool domain_matches(const JarCookie& cookie, std::string_view host) {
  if (host == cookie.domain) return true;
  if (!cookie.is_domain_wide || is_ip_address(host)) return false;
  return host.size() > cookie.domain.size() && host.ends_with(cookie.domain) &&
         host[host.size() - cookie.domain.size() - 1] == '.';
}

// The cookie's path as matching uses it: without surrounding double quotes and without a
// trailing "/"; "/" when it is not a path at all.
std::string_view matching_path(std::string_view path) {
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  }
  if (!path.starts_with('/')) return "/";
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  cookie_path = matching_path(cookie_path);
  if (cookie_path == "/") return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return request_path.size() == cookie_path.size() || request_path[cookie_path.size()] == '/';
}

}  // namespace

std::optional<JarCookie> parse_jar_line(std::string_view line) {
  JarCookie cookie;
  if (line.starts_with(kHttpOnlyPrefix)) {
    cookie.is_http_only = true;
    line.remove_prefix(kHttpOnlyPrefix.size());
  } else if (line.starts_with('#')) {
    return std::nullopt;
  }
  const std::vector<std::string_view> f = split_tabs(line);
  if (f.size() != 7) return std::nullopt;
  std::string_view domain = f[0];
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (domain.empty()) return std::nullopt;
  cookie.domain = lower(domain);
  cookie.is_domain_wide = f[1] == "TRUE";
  cookie.path = std::string(f[2]);
  cookie.is_secure = f[3] == "TRUE";
  const auto [end, error] = std::from_chars(f[4].data(), f[4].data() + f[4].size(), cookie.expires);
  if (error != std::errc{} || end != f[4].data() + f[4].size()) return std::nullopt;
  cookie.name = std::string(f[5]);
  cookie.value = std::string(f[6]);
  return cookie;
}

std::string cookie_header_from(const std::vector<std::string>& lines, std::string_view url,
                               std::int64_t now) {
  const std::optional<WebUrl> address = parse_web_url(url);
  if (!address) return {};
  std::vector<JarCookie> chosen;
  for (const std::string& line : lines) {
    std::optional<JarCookie> cookie = parse_jar_line(line);
    if (!cookie) continue;
    if (cookie->expires != 0 && cookie->expires <= now) continue;
    if (cookie->is_secure && !address->is_secure) continue;
    if (!domain_matches(*cookie, address->host)) continue;
    if (!path_matches(cookie->path, address->path)) continue;
    chosen.push_back(std::move(*cookie));
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const JarCookie& a, const JarCookie& b) {
    return matching_path(a.path).size() > matching_path(b.path).size();
  });
  std::string header;
  for (const JarCookie& cookie : chosen) {
    if (!header.empty()) header += "; ";
    header.append(cookie.name).append("=").append(cookie.value);
  }
  return header;
}

}  // namespace quelmarv
