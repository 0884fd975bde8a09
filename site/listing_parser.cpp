#include "site/listing_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Where a match stands in the page: the offset of its first group.
std::size_t offset_of(const PatternMatcher& matcher, int match) {
  int position = -1;
  matcher.submatch_view(match, 1, &position);
  return static_cast<std::size_t>(std::max(position, 0));
}

// One anchor of the page, its texts views into the page.
struct Anchor {
  std::size_t at = 0;  // where its address starts
  std::string_view link;
  std::string_view name;
  std::optional<std::string_view> own_size;  // the sized shape's own cell
};

// `size_group`: the group holding the anchor's own size cell, 0 for a shape without one.
std::vector<Anchor> read_anchors(InPlaceRuns& runs, PatternMatcher& matcher,
                                 std::string_view pattern, int size_group) {
  runs.run(pattern);
  const int count = std::max(matcher.match_count(), 0);
  std::vector<Anchor> anchors;
  anchors.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    anchors.push_back({.at = offset_of(matcher, i),
                       .link = matcher.submatch_view(i, 1),
                       .name = matcher.submatch_view(i, 2),
                       .own_size = size_group > 0
                                       ? std::optional(matcher.submatch_view(i, size_group))
                                       : std::nullopt});
  }
  return anchors;
}

// Each row's size from its own row of the page: the first size cell after its anchor, before
// the next anchor of any shape. A row whose anchor has no cell before the next one shows no
// size; a cell before the first anchor belongs to no row.
class RowSizes {
 public:
  struct Cell {
    std::size_t at = 0;
    std::string_view text;
  };
  // `cells` and each shape's anchors in page order.
  RowSizes(std::vector<Cell> cells, const std::vector<const std::vector<Anchor>*>& shapes)
      : cells_(std::move(cells)) {
    std::size_t anchors = 0;
    for (const std::vector<Anchor>* shape : shapes) anchors += shape->size();
    anchor_starts_.reserve(anchors);
    for (const std::vector<Anchor>* shape : shapes) {
      for (const Anchor& anchor : *shape) anchor_starts_.push_back(anchor.at);
    }
    std::ranges::sort(anchor_starts_);
  }

  std::string_view size_after(std::size_t anchor_at) const {
    const auto cell = std::ranges::upper_bound(cells_, anchor_at, {}, &Cell::at);
    if (cell == cells_.end()) return {};
    const auto next_anchor = std::ranges::upper_bound(anchor_starts_, anchor_at);
    if (next_anchor != anchor_starts_.end() && *next_anchor < cell->at) return {};
    return cell->text;
  }

 private:
  std::vector<Cell> cells_;
  std::vector<std::size_t> anchor_starts_;
};

std::vector<RowSizes::Cell> read_size_cells(InPlaceRuns& runs, PatternMatcher& matcher) {
  runs.run(kSizeCell);
  const int count = std::max(matcher.match_count(), 0);
  std::vector<RowSizes::Cell> cells;
  cells.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i)
    cells.push_back({.at = offset_of(matcher, i), .text = matcher.submatch_view(i, 1)});
  return cells;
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

// The rows of one shape, numbered from 1. `sizes` null: no sizes (the go-up button's folders).
// `site`: the page's site for a folder's link; null for files, whose link stands as written.
void append_rows(const std::vector<Anchor>& anchors, const PageSite* site, const RowSizes* sizes,
                 std::string_view flag, std::vector<ListingRow>& rows) {
  int id = 0;
  for (const Anchor& anchor : anchors) {
    std::optional<std::string> full;
    if (site != nullptr) full = site->link(anchor.link);
    const std::string_view link = full ? std::string_view(*full) : anchor.link;
    ListingRowBuilder row = start_row(++id, anchor.name, link.size() + kSizeAndFlagRoom);
    row.text().append(link);
    row.end_column();
    // The sized shape carries its own cell; the others take the one their row holds.
    if (sizes != nullptr)
      append_html_text(row.text(), anchor.own_size.value_or(sizes->size_after(anchor.at)));
    row.end_column();
    row.text().append(flag);
    rows.push_back(std::move(row).finish());
  }
}

}  // namespace

std::vector<ListingRow> parse_listing(PatternMatcher& matcher, std::string_view page,
                                      std::string_view page_address) {
  InPlaceRuns runs(matcher, page);
  // Every view read is a view into the page, so the shapes' matches outlive the runs that
  // found them; the rows are made once every anchor's place is known. The rows are reserved by
  // the anchors found: a page of size cells alone reserves nothing.
  std::vector<RowSizes::Cell> cells = read_size_cells(runs, matcher);
  const std::vector<Anchor> folders = read_anchors(runs, matcher, kFolderAnchor, 0);
  const std::vector<Anchor> files = read_anchors(runs, matcher, kFileAnchor, 0);
  const std::vector<Anchor> sized_files = read_anchors(runs, matcher, kFileAnchorWithSize, 3);
  const RowSizes sizes(std::move(cells), {&folders, &files, &sized_files});
  std::vector<ListingRow> rows;
  rows.reserve(folders.size() + files.size() + sized_files.size());
  const PageSite site(page_address);
  append_rows(folders, &site, &sizes, kFolderFlag, rows);
  append_rows(files, nullptr, &sizes, kFileFlag, rows);
  append_rows(sized_files, nullptr, &sizes, kFileFlag, rows);
  return rows;
}

std::vector<ListingRow> parse_folder_rows(PatternMatcher& matcher, std::string_view page,
                                          std::string_view page_address) {
  InPlaceRuns runs(matcher, page);
  const std::vector<Anchor> folders = read_anchors(runs, matcher, kFolderAnchor, 0);
  std::vector<ListingRow> rows;
  rows.reserve(folders.size());
  const PageSite site(page_address);
  append_rows(folders, &site, nullptr, kFolderFlag, rows);
  return rows;
}

}  // namespace quelmarv
