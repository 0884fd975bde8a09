#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelmarv {

// Addresses as callers give them: UTF-8 text, "http://" or "https://" in any letter case, then
// the host, an optional ":port", and the path with its query.

// Whether the text starts with "http://" or "https://", in any letter case: a web address, as
// far as its scheme tells.
bool has_web_scheme(std::string_view text);

// The address with spaces, tabs, line ends and full-width spaces (U+3000) trimmed from both ends.
std::string_view trim_url(std::string_view url);

// The trimmed address with its scheme lower-cased, or "http://" put in front when it has no
// scheme of its own.
std::string normalise_url(std::string_view url);

// The address with spaces, control bytes (line ends included) and bytes over 0x7F
// percent-encoded: safe inside a header line such as Referer.
std::string escape_url_bytes(std::string_view url);

// An address the engine may send a request to, taken apart by libcurl's URL parser.
struct WebUrl {
  bool is_secure = false;  // https
  std::string host;        // lower-case; an IPv6 address keeps its brackets
  int port = 0;            // the written port, or the scheme's default
  std::string path;        // percent-encoded, starts with "/"
  std::string query;       // without its "?"; empty when there is none
  std::string wire;        // the whole address as it is requested: no fragment, no user-info
};

// Why an address was refused; empty when it was not.
struct UrlRefusal {
  std::string reason;
};

// Parses an absolute http or https address. Spaces, control bytes and bytes over 0x7F after the
// host are percent-encoded first (escapes already there are kept); a fragment is dropped.
// Refuses (nullopt, with `why` filled when given) anything libcurl cannot parse, other schemes,
// and an address with user information ("user@host"), which is never a site address.
std::optional<WebUrl> parse_web_url(std::string_view url, UrlRefusal* why = nullptr);

// Whether the address carries user information ("user:password@host") as libcurl's parser
// reads it, for any scheme it knows. A hand-off never passes such an address on.
bool has_user_info(std::string_view url);

// `reference` resolved against the absolute address `base` as a browser resolves a link in a
// page (RFC 3986, by libcurl's URL API): a full address stands as it is, "//host/x" keeps only
// the scheme, "/x" keeps the origin, "x" and "../x" replace the last path segments. Characters
// libcurl may not keep raw come back percent-encoded. nullopt when either does not parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// "scheme://host[:port]" of an absolute http or https address, scheme and host lower-cased and
// the port written only when it is not the scheme's default; nullopt for anything else. Two
// addresses are on the same site exactly when their origins are equal.
std::optional<std::string> url_origin(std::string_view url);

// Whether two parsed addresses name the same host and port (the origin that a caller's Cookie
// and Referer lines were meant for).
bool same_host(const WebUrl& a, const WebUrl& b);

}  // namespace quelmarv
