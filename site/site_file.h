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

// Whether a pasted link is a file link (its path holds "/file/", case as written) rather than a
// share folder's link. The path is the link's text past "scheme://host[:port]", up to a query,
// a fragment or white space: what a query or a fragment names does not count.
bool is_file_link(std::string_view link);

// The file ID in a link's path (as is_file_link reads it): what follows its last "file/" (in any
// case), up to 200 characters. nullopt when the path holds none.
std::optional<std::string> file_id_of(PatternMatcher& matcher, std::string_view link);

}  // namespace quelmarv
