#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/url_parts.h"
#include "site/copied_link.h"

// Any text copied to the clipboard: a link comes only from within the text, on the share site,
// and is taken again as it is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kSite = "http://127.0.0.1:8080";
  const std::optional<std::string> link = quelmarv::copied_share_link(input, kSite);
  if (!link) return 0;
  check(input.find(*link) != std::string_view::npos);
  check(quelmarv::url_origin(*link) == std::string(kSite));
  check(quelmarv::copied_share_link(*link, kSite) == link);
  return 0;
}
