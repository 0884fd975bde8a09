#include "site/listing_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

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
// Room reserved in a row for its size and folder flag, past its ID, name and link.
constexpr std::size_t kSizeAndFlagRoom = 16;
constexpr std::string_view kFileFlag = "0";

// The parse runs the matcher over the caller's page without a copy, so every view it reads
// is a view into the page; the matcher lets go of the page before the page may go.
class InPlaceRuns {
 public:
  InPlaceRuns(PatternMatcher& matcher, std::string_view page) : matcher_(matcher), page_(page) {}
  ~InPlaceRuns() { matcher_.release_subject(); }
  InPlaceRuns(const InPlaceRuns&) = delete;
  InPlaceRuns& operator=(const InPlaceRuns&) = delete;

  // The first run goes over the page; the others over the same page.
  void run(std::string_view pattern) {
    if (first_) {
      matcher_.execute_in_place(pattern, page_);
      first_ = false;
    } else {
      matcher_.execute_on_last_subject(pattern);
    }
  }

 private:
  PatternMatcher& matcher_;
  std::string_view page_;
  bool first_ = true;
};

// Sizes by position: the k-th size cell of the page belongs to row k, whichever shape the row
// came from; cells beyond the last row are dropped. A row past the last cell keeps the size its
// own anchor carried, if any.
class RowSizes {
 public:
  // `cells`: the size cells' texts, in page order.
  explicit RowSizes(std::vector<std::string_view> cells) : cells_(std::move(cells)) {}
  void append_size_of(std::string& out, std::size_t row, std::string_view own_size) const {
    append_html_text(out, row < cells_.size() ? cells_[row] : own_size);
  }

 private:
  std::vector<std::string_view> cells_;
};

RowSizes read_size_cells(InPlaceRuns& runs, PatternMatcher& matcher) {
  runs.run(kSizeCell);
  const int count = std::max(matcher.match_count(), 0);
  std::vector<std::string_view> cells;
  cells.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) cells.push_back(matcher.submatch_view(i, 1));
  return RowSizes(std::move(cells));
}

// Starts a row with its ID (its place among its shape's matches) and its name as text.
ListingRowBuilder start_row(int id, std::string_view name_markup, std::size_t rest_size) {
  std::array<char, 16> digits{};
  const auto id_end = std::to_chars(digits.data(), digits.data() + digits.size(), id).ptr;
  const std::string_view id_text(digits.data(), static_cast<std::size_t>(id_end - digits.data()));
  ListingRowBuilder row(id_text.size() + name_markup.size() + rest_size);
  row.text().append(id_text);
  row.end_column();
  append_html_text(row.text(), name_markup);
  row.end_column();
  return row;
}

void append_folder_rows(InPlaceRuns& runs, PatternMatcher& matcher, std::string_view page_address,
                        const RowSizes* sizes, std::vector<ListingRow>& rows) {
  runs.run(kFolderAnchor);
  const int count = matcher.match_count();
  if (count <= 0) return;
  rows.reserve(rows.size() + static_cast<std::size_t>(count));
  const PageSite site(page_address);
  for (int i = 1; i <= count; ++i) {
    const std::string_view written = matcher.submatch_view(i, 1);
    const std::optional<std::string> full = site.link(written);
    const std::string_view link = full ? std::string_view(*full) : written;
    ListingRowBuilder row =
        start_row(i, matcher.submatch_view(i, 2), link.size() + kSizeAndFlagRoom);
    row.text().append(link);
    row.end_column();
    if (sizes != nullptr) sizes->append_size_of(row.text(), rows.size(), {});
    row.end_column();
    row.text().append(kFolderFlag);
    rows.push_back(std::move(row).finish());
  }
}

// `size_group`: the group holding the anchor's own size cell, 0 for a shape without one.
void append_file_rows(InPlaceRuns& runs, PatternMatcher& matcher, std::string_view pattern,
                      int size_group, const RowSizes& sizes, std::vector<ListingRow>& rows) {
  runs.run(pattern);
  const int count = matcher.match_count();
  if (count <= 0) return;
  rows.reserve(rows.size() + static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    const std::string_view own_size =
        size_group > 0 ? matcher.submatch_view(i, size_group) : std::string_view();
    const std::string_view link = matcher.submatch_view(i, 1);
    ListingRowBuilder row =
        start_row(i, matcher.submatch_view(i, 2), link.size() + kSizeAndFlagRoom);
    row.text().append(link);
    row.end_column();
    sizes.append_size_of(row.text(), rows.size(), own_size);
    row.end_column();
    row.text().append(kFileFlag);
    rows.push_back(std::move(row).finish());
  }
}

}  // namespace

std::vector<ListingRow> parse_listing(PatternMatcher& matcher, std::string_view page,
                                      std::string_view page_address) {
  InPlaceRuns runs(matcher, page);
  // The size cells first, so that each row takes its size as it is made. The rows are reserved
  // pass by pass, by the anchors found: a page of size cells alone reserves nothing.
  const RowSizes sizes = read_size_cells(runs, matcher);
  std::vector<ListingRow> rows;
  append_folder_rows(runs, matcher, page_address, &sizes, rows);
  append_file_rows(runs, matcher, kFileAnchor, 0, sizes, rows);
  append_file_rows(runs, matcher, kFileAnchorWithSize, 3, sizes, rows);
  return rows;
}

std::vector<ListingRow> parse_folder_rows(PatternMatcher& matcher, std::string_view page,
                                          std::string_view page_address) {
  InPlaceRuns runs(matcher, page);
  std::vector<ListingRow> rows;
  append_folder_rows(runs, matcher, page_address, nullptr, rows);
  return rows;
}

}  // namespace quelmarv
