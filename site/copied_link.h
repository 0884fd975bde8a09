#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelmarv {

// The link in a text copied to the clipboard, when the text is one share-site link and nothing
// else: after trimming spaces, tabs, line ends and full-width spaces, one http or https address
// on the share site `site` ("scheme://host[:port]") with a path below its root: a folder's
// share link or a file link. nullopt for anything else: other sites, the site's home page,
// several words or links, an address with user information, a text too long to be a link.
std::optional<std::string> copied_share_link(std::string_view text, std::string_view site);

}  // namespace quelmarv
