#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The value of the Cookie header for a request to `url` ("a=1; b=2"), chosen from `lines` the
// way a browser chooses: the host equals the cookie's domain, or (for a domain-wide cookie)
// ends in "." and the domain and is a name rather than an IP address; the request's path equals
// the cookie's path or continues it at a "/"; Secure cookies only for https; expired cookies
// never. Longer paths come first. Empty when the address is not an http or https address, or
// carries user information: such an address is never given the jar's cookies.
std::string cookie_header_from(const std::vector<std::string>& lines, std::string_view url,
                               std::int64_t now);

}  // namespace quelmarv
