#include "site/site_file.h"

#include "text/text_slicing.h"

namespace quelmarv {
namespace {

// A pasted link with this part is a file link; the test is case-sensitive.
constexpr std::string_view kFileLinkMarker = "/file/";
// Up to 200 characters after the last "file/" of a line, to the end of the line; the matcher
// ignores case. Without the look-ahead an earlier "file/" (a folder named "profile/") would
// take the rest of the link, the real ID included.
constexpr std::string_view kFileIdPattern = "file/(?!.*file/)(.{1,200})";
// Where an ID ends inside a link: a query, a fragment, or the end of the link's text.
constexpr std::string_view kIdEnds = "?# \t\r\n\f\v";

}  // namespace

bool is_file_link(std::string_view link) {
  return text_search(link, kFileLinkMarker) != -1;
}

std::optional<std::string> file_id_of(PatternMatcher& matcher, std::string_view link) {
  matcher.execute(kFileIdPattern, link);
  const int count = matcher.match_count();
  if (count <= 0) return std::nullopt;
  // The last match is the one that counts: a link may name "file/" more than once.
  std::string_view id = matcher.submatch_view(count, 1);
  id = id.substr(0, id.find_first_of(kIdEnds));
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

}  // namespace quelmarv
