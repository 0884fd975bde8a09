/*
 * Parses Netscape cookie-file lines into JarCookie values and keeps them in a CookieJar, a hash
 * map from lower-case domain to a deque of held cookies. CookieJar::set files each cookie under
 * its domain, drops expired ones lazily, replaces a cookie of the same name and path, and refuses
 * a plain-HTTP cookie that would shadow a Secure one. header_for walks the host and its parent
 * domains to collect the cookies that match, then limits and orders them into one Cookie value.
 * lines writes the jar back through jar_line, and cookie_header_from builds a throwaway jar from
 * lines to answer for one address.
 */
#include "net/cookie_jar.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

namespace quelmarv {
namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

constexpr std::size_t kJarLineFields = 7;

// The tab-separated fields of a cookie-file line; nullopt unless there are exactly seven.
std::optional<std::array<std::string_view, kJarLineFields>> jar_line_fields(std::string_view line) {
  std::array<std::string_view, kJarLineFields> fields;
  // Field i takes the text up to the next tab; the line is accepted only when the last tab-free
  // piece lands in field six, so "a\tb" fails at i = 1 and an eighth field fails at i = 7.
  for (std::size_t i = 0;; ++i) {
    if (i == kJarLineFields) return std::nullopt;
    const std::size_t tab = line.find('\t');
    fields[i] = line.substr(0, tab);
    if (tab == std::string_view::npos) {
      if (i + 1 != kJarLineFields) return std::nullopt;
      return fields;
    }
    line.remove_prefix(tab + 1);
  }
}

// A host name in lower case (ASCII: libcurl refuses other host names).
std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool is_ip_address(std::string_view host) {
  // A bracketed host counts as an IPv6 literal; otherwise only digits and dots qualify, so a name
  // never gets parent-domain matching.
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool domain_matches(const JarCookie& cookie, std::string_view host) {
  if (host == cookie.domain) return true;
  if (!cookie.is_domain_wide || is_ip_address(host)) return false;
  // For domain "b.c", host "a.b.c" matches because the byte before the suffix (index 1) is '.',
  // while "ab.c" does not.
  return host.size() > cookie.domain.size() && host.ends_with(cookie.domain) &&
         host[host.size() - cookie.domain.size() - 1] == '.';
}

// The cookie's path as matching uses it: without surrounding double quotes and without a
// trailing "/"; "/" when it is not a path at all.
std::string_view matching_path(std::string_view path) {
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  }
  // For example "\"/a/\"" becomes "/a", and "abc" becomes "/".
  if (!path.starts_with('/')) return "/";
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  cookie_path = matching_path(cookie_path);
  if (cookie_path == "/") return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // Cookie path "/a" matches "/a" and "/a/b" but not "/ab".
  return request_path.size() == cookie_path.size() || request_path[cookie_path.size()] == '/';
}

bool has_expired(const JarCookie& cookie, std::int64_t now) {
  // A session cookie (expires 0) never expires here; an expiry equal to now already counts as
  // expired.
  return cookie.expires != 0 && cookie.expires <= now;
}

// Whether two cookies of one domain are one for the jar (RFC 6265 §5.3 step 11): the same name
// and path.
bool same_cookie(const JarCookie& a, const JarCookie& b) {
  return a.name == b.name && matching_path(a.path) == matching_path(b.path);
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
  const std::optional<std::array<std::string_view, kJarLineFields>> fields = jar_line_fields(line);
  if (!fields) return std::nullopt;
  const std::array<std::string_view, kJarLineFields>& f = *fields;
  std::string_view domain = f[0];
  // Dropping the leading dot lets ".example.com" and "example.com" share one map key; a domain of
  // only "." is refused.
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (domain.empty()) return std::nullopt;
  cookie.domain = lower(domain);
  cookie.is_domain_wide = f[1] == "TRUE";
  cookie.path = std::string(f[2]);
  cookie.is_secure = f[3] == "TRUE";
  // The whole field must be one integer: trailing text or an overflowing value refuses the line.
  const auto [end, error] = std::from_chars(f[4].data(), f[4].data() + f[4].size(), cookie.expires);
  if (error != std::errc{} || end != f[4].data() + f[4].size()) return std::nullopt;
  cookie.name = std::string(f[5]);
  cookie.value = std::string(f[6]);
  return cookie;
}

bool is_secure_context(const WebUrl& address) {
  const std::string_view host = address.host;
  return address.is_secure || host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::string jar_line(const JarCookie& cookie) {
  std::string line;
  if (cookie.is_http_only) line += kHttpOnlyPrefix;
  if (cookie.is_domain_wide) line += '.';
  line.append(cookie.domain).append("\t").append(cookie.is_domain_wide ? "TRUE" : "FALSE");
  line.append("\t").append(cookie.path.empty() ? "/" : cookie.path);
  line.append("\t").append(cookie.is_secure ? "TRUE" : "FALSE");
  line.append("\t").append(std::to_string(cookie.expires));
  line.append("\t").append(cookie.name).append("\t").append(cookie.value);
  return line;
}

void CookieJar::set(JarCookie cookie, std::int64_t now, bool from_secure_origin) {
  // Checked before try_emplace, so a refused cookie leaves no empty domain entry behind.
  if (cookie.domain.empty() || cookie.name.size() + cookie.value.size() > kCookieSizeLimit) return;
  const auto entry = domains_.try_emplace(cookie.domain).first;
  Domain& domain = entry->second;
  std::deque<Held>& held = domain.held;
  // The deque is only scanned once the earliest known expiry has passed; next_expiry is then
  // rebuilt from the remaining non-session cookies, staying at the maximum when none can expire.
  if (domain.next_expiry <= now) {
    std::erase_if(held, [now](const Held& h) { return has_expired(h.cookie, now); });
    domain.next_expiry = std::numeric_limits<std::int64_t>::max();
    for (const Held& h : held) {
      if (h.cookie.expires != 0)
        domain.next_expiry = std::min(domain.next_expiry, h.cookie.expires);
    }
  }
  // A page over plain HTTP may not replace nor shadow a Secure cookie (RFC 6265bis §5.7).
  const bool shadows_secure = !cookie.is_secure && !from_secure_origin &&
                              std::any_of(held.begin(), held.end(), [&](const Held& h) {
                                // Shadowing means an existing Secure cookie of the same name whose
                                // path covers the new cookie's path.
                                return h.cookie.is_secure && h.cookie.name == cookie.name &&
                                       path_matches(h.cookie.path, matching_path(cookie.path));
                              });
  if (!shadows_secure) {
    // The hash is only a quick filter; same_cookie still compares the name and the matching path.
    const std::size_t name_hash = std::hash<std::string>{}(cookie.name);
    std::uint64_t created = next_created_;
    if (const auto same = std::find_if(held.begin(), held.end(),
                                       [&](const Held& h) {
                                         return h.name_hash == name_hash &&
                                                same_cookie(h.cookie, cookie);
                                       });
        same != held.end()) {
      // A replaced cookie keeps its creation number, so header_for's tie-break and lines keep its
      // original place; only a new cookie consumes next_created_.
      created = same->created;
      held.erase(same);
    } else {
      ++next_created_;
    }
    // The old copy is already erased, so an expired cookie acts purely as a removal.
    if (!has_expired(cookie, now)) {
      if (cookie.expires != 0) domain.next_expiry = std::min(domain.next_expiry, cookie.expires);
      held.push_back({.cookie = std::move(cookie), .created = created, .name_hash = name_hash});
      // New and replaced cookies go to the back, so the 181st cookie pushes out the front one, the
      // cookie set longest ago.
      if (held.size() > kCookiesPerDomain) held.pop_front();
    }
  }
  // This also drops an entry that try_emplace created for a cookie that ended up refused or
  // expired.
  if (held.empty()) domains_.erase(entry);
}

std::string CookieJar::header_for(const WebUrl& address, std::int64_t now) const {
  const bool secure = is_secure_context(address);
  std::vector<const Held*> chosen;
  // The host itself and, for a name, every domain it lies in ("a.b.c": "b.c", "c").
  std::string_view domain = address.host;
  // For host "a.b.c" the lookups are "a.b.c", "b.c" and "c"; an IP host is looked up only as
  // itself. domain_matches still checks each cookie against the full host.
  for (;;) {
    if (const auto it = domains_.find(std::string(domain)); it != domains_.end()) {
      for (const Held& h : it->second.held) {
        const JarCookie& c = h.cookie;
        if (has_expired(c, now) || (c.is_secure && !secure) || !domain_matches(c, address.host) ||
            !path_matches(c.path, address.path)) {
          continue;
        }
        chosen.push_back(&h);
      }
    }
    const std::size_t dot = domain.find('.');
    if (is_ip_address(address.host) || dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  if (chosen.size() > kCookiesPerLine) {
    // nth_element moves the 150 smallest creation numbers, the earliest set, to the front before
    // the rest are cut.
    std::nth_element(chosen.begin(), chosen.begin() + kCookiesPerLine, chosen.end(),
                     [](const Held* a, const Held* b) { return a->created < b->created; });
    chosen.resize(kCookiesPerLine);
  }
  // The final order is longest path, then longest domain, then longest name, then most recently
  // created.
  std::sort(chosen.begin(), chosen.end(), [](const Held* a, const Held* b) {
    const JarCookie& x = a->cookie;
    const JarCookie& y = b->cookie;
    if (x.path.size() != y.path.size()) return x.path.size() > y.path.size();
    if (x.domain.size() != y.domain.size()) return x.domain.size() > y.domain.size();
    if (x.name.size() != y.name.size()) return x.name.size() > y.name.size();
    return a->created > b->created;
  });
  std::string header;
  header.reserve(std::min(kCookieLineLimit, std::size_t{2} * 1024));
  std::size_t length = 0;  // counted as libcurl counts it
  for (const Held* h : chosen) {
    // add counts "name=value"; the "; " separator is counted on its own, and the loop stops at the
    // first cookie that would reach kCookieLineLimit rather than skipping it.
    const std::size_t add = h->cookie.name.size() + h->cookie.value.size() + 1;
    if (length + add >= kCookieLineLimit) break;
    if (!header.empty()) {
      header += "; ";
      length += 2;
    }
    header.append(h->cookie.name).append("=").append(h->cookie.value);
    length += add;
  }
  return header;
}

std::vector<std::string> CookieJar::lines(std::int64_t now) const {
  std::vector<const Held*> all;
  for (const auto& [name, domain] : domains_) {
    for (const Held& h : domain.held) {
      if (!has_expired(h.cookie, now)) all.push_back(&h);
    }
  }
  // Sorting by creation number merges all domains into the order cookies were first set.
  std::sort(all.begin(), all.end(),
            [](const Held* a, const Held* b) { return a->created < b->created; });
  std::vector<std::string> result;
  result.reserve(all.size());
  for (const Held* h : all) result.push_back(jar_line(h->cookie));
  return result;
}

void CookieJar::clear() {
  domains_.clear();
}

std::string cookie_header_from(const std::vector<std::string>& lines, std::string_view url,
                               std::int64_t now) {
  // An address parse_web_url refuses gets no cookies at all.
  const std::optional<WebUrl> address = parse_web_url(url);
  if (!address) return {};
  CookieJar jar;
  for (const std::string& line : lines) {
    // Lines that are not cookies are skipped; each cookie is set as if from a secure origin, so
    // none is refused for shadowing.
    if (std::optional<JarCookie> cookie = parse_jar_line(line)) jar.set(std::move(*cookie), now);
  }
  return jar.header_for(*address, now);
}

}  // namespace quelmarv
