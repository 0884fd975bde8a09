#pragma once

#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// Addresses as the callers give them: GBK text, "http://" or "https://" in any letter case,
// then the host, an optional ":port", and the path with its query.

// The address with spaces, tabs, line ends and full-width spaces trimmed from both ends.
std::string_view trim_url(std::string_view url);

// The trimmed address with its scheme lower-cased, or "http://" put in front when it has no
// scheme of its own.
GbkText normalise_url(std::string_view url);

// Whether the address's own scheme is https (an https address further on does not count).
bool url_is_secure(std::string_view url);

// The host, lower-cased: what stands after the scheme up to the first "/", "?", "#" or ":".
GbkText url_host(std::string_view url);

// The path with its query, from the first "/" after the host; a query right after the host
// gets a "/" in front of it; "/" when there is neither.
GbkText url_path(std::string_view url);

// The port written after the host (its leading digits; 0 when none follow the ":"), or the
// scheme's default, 80 or 443. 0 stands for the scheme's default port.
int url_port(std::string_view url);

// The address as it goes on the wire: scheme, host, the port when one is written, and the
// path and query as UTF-8 with spaces, control bytes and bytes over 0x7F percent-encoded
// (escapes already in the address are kept as they are).
std::string wire_url(std::string_view url);

}  // namespace quelmarv
