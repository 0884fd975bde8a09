#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/pattern_matcher.h"

namespace quelmarv {

// One file of the share site: the site it belongs to and its ID. What a download window, a
// queue entry or a command is for.
struct SiteFile {
  std::string site;  // "scheme://host[:port]"; empty: the configured site
  std::string id;

  bool operator==(const SiteFile&) const = default;
};

// Whether a pasted link is a file link (it holds "/file/", case as written) rather than a share
// folder's link.
bool is_file_link(std::string_view link);

// The file ID in a link: what follows the last "file/" (in any case), up to 200 characters,
// ended by "?", "#" or white space (a shared link's query or fragment is not part of the ID).
// nullopt when the link holds none.
std::optional<std::string> file_id_of(PatternMatcher& matcher, std::string_view link);

}  // namespace quelmarv
