#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/url_parts.h"

namespace quelmarv {

// One cookie of the engine's jar, read from the Netscape cookie-file line that libcurl's
// CURLINFO_COOKIELIST gives ("#HttpOnly_" prefix, domain, tail-match flag, path, secure flag,
// expiry, name, value, separated by tabs).
struct JarCookie {
  std::string domain;           // lower-case, without a leading dot
  bool is_domain_wide = false;  // false: the host's own cookie (host-only)
  std::string path;
  bool is_secure = false;
  bool is_http_only = false;
  std::int64_t expires = 0;  // seconds since 1970; 0: ends with the session
  std::string name;
  std::string value;
};

// The cookie of one line; nullopt for a line that is not a cookie.
std::optional<JarCookie> parse_jar_line(std::string_view line);

// The cookie as a Netscape cookie-file line, written as libcurl writes it (a domain-wide
// cookie's domain with a leading dot).
std::string jar_line(const JarCookie& cookie);

// Whether an answer from `address` may set, and a request to it carry, Secure cookies: https, or
// a loopback host (localhost, 127.0.0.1, [::1]), as libcurl and browsers have it.
bool is_secure_context(const WebUrl& address);

// The jar's limits, as browsers keep them: cookies per domain, and bytes of one cookie's name
// and value together (a larger cookie is refused, as libcurl refuses it in a Set-Cookie line).
inline constexpr std::size_t kCookiesPerDomain = 180;
inline constexpr std::size_t kCookieSizeLimit = 4096;
// What one Cookie line carries at most: the bounds libcurl sends its own jar's line with, so
// that the line is the same whether libcurl or the jar chose it.
inline constexpr std::size_t kCookiesPerLine = 150;
inline constexpr std::size_t kCookieLineLimit = 8190;  // "name=value; ..." without "Cookie: "

// The cookies of the process, kept the way a browser keeps them (RFC 6265). libcurl parses
// what answers set (the engine hands each cookie over as libcurl read it); the jar keeps,
// replaces, expires and chooses. Not thread-safe: the engine thread owns it.
//
// Per domain the cookies are kept in the order they were last set; one over
// kCookiesPerDomain pushes out the one set longest ago (a cookie set again counts as new). Each
// step costs in proportion to one domain's cookies, never to the whole jar.
class CookieJar {
 public:
  // Takes a cookie: it replaces the jar's cookie of the same name, domain and path, keeping that
  // one's place in the sending order; an expired one only removes it; one larger than
  // kCookieSizeLimit is refused. A cookie without the Secure flag that an answer from an
  // insecure origin set (`from_secure_origin` false) is refused where it would replace or
  // shadow a Secure cookie of the same name, as libcurl refuses it.
  void set(JarCookie cookie, std::int64_t now, bool from_secure_origin = true);

  // The value of the Cookie header for a request to `address` ("a=1; b=2"), chosen the way a
  // browser chooses: the host equals the cookie's domain, or (for a domain-wide cookie) ends in
  // "." and the domain and is a name rather than an IP address; the request's path equals the
  // cookie's path or continues it at a "/"; Secure cookies only in a secure context
  // (is_secure_context); expired cookies never. The order is libcurl's: longer paths
  // first, then longer domains, then longer names, then the one first set more recently. At
  // most kCookiesPerLine cookies (when more match, those first set earliest) and, in that
  // order, as many as fit in kCookieLineLimit bytes.
  std::string header_for(const WebUrl& address, std::int64_t now) const;

  // Every cookie that has not expired, as Netscape cookie-file lines, in the order they were
  // first set.
  std::vector<std::string> lines(std::int64_t now) const;

  void clear();

 private:
  struct Held {
    JarCookie cookie;
    std::uint64_t created = 0;  // kept when the cookie is set again (the sending order)
    std::size_t name_hash = 0;  // finds a cookie of the same name without comparing names
  };
  struct Domain {
    std::deque<Held> held;  // in the order the cookies were last set
    std::int64_t next_expiry = std::numeric_limits<std::int64_t>::max();  // of any of them
  };

  std::unordered_map<std::string, Domain> domains_;
  std::uint64_t next_created_ = 0;
};

// The Cookie header's value for `url` that a jar holding `lines` (Netscape cookie-file lines)
// would give (CookieJar::header_for). Empty when the address is not an http or https address, or
// carries user information: such an address is never given the jar's cookies.
std::string cookie_header_from(const std::vector<std::string>& lines, std::string_view url,
                               std::int64_t now);

}  // namespace quelmarv
