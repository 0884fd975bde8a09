#include "site/listing_parser.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "site/site_request.h"
#include "text/html_text.h"

namespace quelmarv {
namespace {

// The listing page's four shapes. The matcher ignores letter case, and "." stops at a line
// feed, so every lazy group stays on its own line.
constexpr std::string_view kFolderAnchor = "<a href=\"(.*?)\">(.*?)</a> &nbsp;";
constexpr std::string_view kFileAnchor = "<a href=\"(.*?)\" target=\"_blank\">(.*?)</a>&nbsp";
constexpr std::string_view kFileAnchorWithSize =
    "<a href=\"(.*?)\" target=\"_blank\">(.*?)</a>\t</td>\r\n"
    "\t<td align=\"center\" class=\"td_line\">(.*?)</td>";
constexpr std::string_view kSizeCell = "class=\"td_line\">(.*?)</td>";

constexpr std::string_view kFolderFlag = "1";
constexpr std::string_view kFileFlag = "0";

void append_folder_rows(PatternMatcher& matcher, std::string_view page,
                        std::string_view page_address, std::vector<ListingRow>& rows) {
  matcher.execute(kFolderAnchor, page);
  const int count = matcher.match_count();
  if (count <= 0) return;
  rows.reserve(rows.size() + static_cast<std::size_t>(count));
  const PageSite site(page_address);
  for (int i = 1; i <= count; ++i) {
    std::string written = matcher.submatch_text(i, 1);
    std::string link = site.link(written).value_or(std::move(written));
    rows.push_back(ListingRow{.id = std::to_string(i),
                              .name = html_text(matcher.submatch_text(i, 2)),
                              .link = std::move(link),
                              .size = {},
                              .folder_flag = std::string(kFolderFlag)});
  }
}

// Runs over the page of the folder rows' run, which the matcher already holds.
void append_file_rows(PatternMatcher& matcher, std::string_view pattern, bool with_size,
                      std::vector<ListingRow>& rows) {
  matcher.execute_on_last_subject(pattern);
  const int count = matcher.match_count();
  if (count <= 0) return;
  rows.reserve(rows.size() + static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    rows.push_back(
        ListingRow{.id = std::to_string(i),
                   .name = html_text(matcher.submatch_text(i, 2)),
                   .link = matcher.submatch_text(i, 1),
                   .size = with_size ? html_text(matcher.submatch_text(i, 3)) : std::string(),
                   .folder_flag = std::string(kFileFlag)});
  }
}

}  // namespace

std::vector<ListingRow> parse_listing(PatternMatcher& matcher, std::string_view page,
                                      std::string_view page_address) {
  std::vector<ListingRow> rows;
  append_folder_rows(matcher, page, page_address, rows);
  append_file_rows(matcher, kFileAnchor, false, rows);
  append_file_rows(matcher, kFileAnchorWithSize, true, rows);

  // Sizes by position: the k-th size cell of the page belongs to row k, whichever shape the
  // row came from; cells beyond the last row are dropped.
  matcher.execute_on_last_subject(kSizeCell);
  const int cells = matcher.match_count();
  const std::size_t filled = std::min(rows.size(), static_cast<std::size_t>(std::max(cells, 0)));
  for (std::size_t k = 0; k < filled; ++k) {
    rows[k].size = html_text(matcher.submatch_text(static_cast<int>(k) + 1, 1));
  }
  return rows;
}

std::vector<ListingRow> parse_folder_rows(PatternMatcher& matcher, std::string_view page,
                                          std::string_view page_address) {
  std::vector<ListingRow> rows;
  append_folder_rows(matcher, page, page_address, rows);
  return rows;
}

}  // namespace quelmarv
