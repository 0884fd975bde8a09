#include "site/copied_link.h"

#include <algorithm>

#include "net/url_parts.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

// Longer than any link the site writes: a clipboard holding a document is not looked into.
constexpr std::size_t kMaxLinkBytes = 4096;
constexpr std::string_view kFullWidthSpace = "\u3000";

bool is_blank_or_control(unsigned char c) {
  return c <= 0x20 || c == 0x7F;
}

}  // namespace

std::optional<std::string> copied_share_link(std::string_view text, std::string_view site) {
  if (text.size() > kMaxLinkBytes) return std::nullopt;
  const std::string_view link = trim_url(text);
  // One link only: a blank inside means words or several links.
  if (link.empty() || std::ranges::any_of(link, is_blank_or_control) ||
      link.find(kFullWidthSpace) != std::string_view::npos || !has_web_scheme(link)) {
    return std::nullopt;
  }
  const std::optional<WebUrl> url = parse_web_url(link);
  if (!url || url->path == "/") return std::nullopt;
  const std::optional<std::string> origin = url_origin(link);
  if (!origin || origin != url_origin(site)) return std::nullopt;
  return std::string(link);
}

}  // namespace quelmarv
