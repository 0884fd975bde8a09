#include "site/site_file.h"

#include "net/url_parts.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

// A pasted link whose path holds this part is a file link; the test is case-sensitive.
constexpr std::string_view kFileLinkMarker = "/file/";
// Up to 200 characters after the last "file/" of the path; the matcher ignores case. Without
// the look-ahead an earlier "file/" (a folder named "profile/") would take the rest of the
// path, the real ID included.
constexpr std::string_view kFileIdPattern = "file/(?!.*file/)(.{1,200})";
// Where a link's path ends: a query, a fragment, or the end of the link's text.
constexpr std::string_view kPathEnds = "?# \t\r\n\f\v";

// The path of a link as written: past "scheme://host[:port]" when the link has them, up to its
// query, its fragment or white space. A query or a fragment may name another "/file/" (a page
// to go back to); it is no part of the file's address.
std::string_view path_of(std::string_view link) {
  link = trim_url(link);
  std::string_view path = link.substr(0, link.find_first_of(kPathEnds));
  const std::size_t scheme_end = path.find("://");
  if (scheme_end != std::string_view::npos && path.find('/') > scheme_end) {
    const std::size_t host_end = path.find('/', scheme_end + 3);
    path = host_end == std::string_view::npos ? std::string_view() : path.substr(host_end);
  }
  return path;
}

}  // namespace

bool is_file_link(std::string_view link) {
  return text_search(path_of(link), kFileLinkMarker) != -1;
}

std::optional<std::string> file_id_of(PatternMatcher& matcher, std::string_view link) {
  matcher.execute(kFileIdPattern, path_of(link));
  const int count = matcher.match_count();
  if (count <= 0) return std::nullopt;
  // The last match is the one that counts: a path may name "file/" more than once.
  return matcher.submatch_text(count, 1);
}

}  // namespace quelmarv
