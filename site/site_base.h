#pragma once

#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// The share site's base address: scheme and host, no trailing "/". Set at build time
// (QUELMARV_SITE_BASE); a run may replace it once at start-up (--site) and tests set it
// directly. Every site address in the program is built from it.
GbkText site_base();
void set_site_base(std::string_view base);

}  // namespace quelmarv
