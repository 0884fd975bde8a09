#pragma once

#include <optional>
#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// The share site's base address: scheme and host, no trailing "/". Set at build time
// (QUELMARV_SITE_BASE); a run may replace it once at start-up (--site) and tests set it
// directly. Every site address in the program is built from it. Safe to read from any thread.
std::string site_base();
void set_site_base(std::string_view base);

// The time-out of every request the site flows make, in seconds; nullopt (the default) leaves
// the requests' own 60 seconds. Tests shorten it to meet a stalled server quickly.
std::optional<double> site_request_timeout();
void set_site_request_timeout(std::optional<double> seconds);

}  // namespace quelmarv
