#include "site/share_browser.h"

#include <utility>

#include "site/listing_parser.h"
#include "site/site_request.h"
#include "site/site_texts.h"
#include "text/encoding.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

// A pasted link with this part is a file link; the test is case-sensitive.
constexpr std::string_view kFileLinkMarker = "/file/";
// A row link with this part is a file row, wherever it stands.
constexpr std::string_view kFileRowMarker = "file";
// Up to 200 characters after "file/", to the end of the line; the matcher ignores case.
constexpr std::string_view kFileIdPattern = "file/(.{1,200})";

bool contains(std::string_view text, std::string_view part) {
  return text_search(text, part) != -1;
}

MessageBoxContent info_box(std::string text) {
  return MessageBoxContent{.text = std::move(text), .caption = std::string(kTextInfoCaption)};
}

BrowseOutcome rows_outcome(std::vector<ListingRow> rows, std::string_view done_status) {
  return {.clears_rows = true, .rows = std::move(rows), .statuses = {std::string(done_status)}};
}

// A page written into a page box without a fetch belongs to the configured site.
std::string page_address_or_base(const std::string& address) {
  return address.empty() ? site_base() : address;
}

}  // namespace

bool is_file_link(std::string_view link) {
  return contains(link, kFileLinkMarker);
}

void extract_file_id(AppState& state, std::string_view link) {
  PatternMatcher& matcher = state.matcher();
  matcher.execute(kFileIdPattern, link);
  const int count = matcher.match_count();
  // Every match replaces the file ID in turn, so the last one is what stays.
  if (count > 0) state.set_file_id(matcher.submatch_text(count, 1));
}

void show_browse_outcome(const BrowseOutcome& outcome, MainWindowView& window) {
  if (outcome.clears_rows) window.clear_rows();
  if (!outcome.rows.empty()) window.append_rows(outcome.rows);
  for (const std::string& status : outcome.statuses) window.set_status(status);
  if (outcome.box) window.show_message(*outcome.box);
  const bool enables_parse = outcome.parse_enabled.value_or(false);
  if (outcome.parse_enabled && !enables_parse) window.set_parse_enabled(false);
  if (outcome.opens_download_window) {
    std::function<void()> closed;
    if (enables_parse) closed = [&window] { window.set_parse_enabled(true); };
    window.open_download_window(std::move(closed));
    return;
  }
  if (enables_parse) window.set_parse_enabled(true);
}

ShareBrowser::ShareBrowser(AppState& state, PageFetcher* fetcher)
    : state_(state),
      own_fetcher_(fetcher == nullptr ? std::make_unique<WaitingPageFetcher>() : nullptr),
      fetcher_(fetcher == nullptr ? *own_fetcher_ : *fetcher) {}

void ShareBrowser::fetch_page(const std::string& url, std::optional<int> decoding,
                              std::function<void(std::string page)> done) {
  WebAccessOptions options = site_request_options();
  options.decoding = decoding;
  fetcher_.fetch(url, std::move(options),
                 [done = std::move(done)](const Bytes& answer) { done(bytes_as_text(answer)); });
}

// The parse button stays disabled until the flow has ended, its download window included. The
// pasted link's own site is the site of everything that follows from it.
void ShareBrowser::open_share_link(std::function<std::string()> link_box, Show show) {
  const std::string address = link_box();
  if (is_file_link(address)) {
    show({.clears_rows = true, .parse_enabled = false});
    extract_file_id(state_, address);
    state_.set_file_site(PageSite(address).origin().value_or(std::string()));
    show({.opens_download_window = true, .parse_enabled = true});
    return;
  }
  show({.clears_rows = true, .statuses = {std::string(kTextFetchingLink)}, .parse_enabled = false});
  fetch_page(address, 1, [this, address, link_box, show](std::string first) {
    if (contains(first, kTextNotShared)) {
      show({.box = MessageBoxContent{.text = std::string(kTextNotShared),
                                     .caption = std::string(kTextNotSharedCaption),
                                     .stop_icon = true},
            .parse_enabled = true});
      return;
    }
    // The first answer usually holds the listing already. One without rows (a site that lists
    // only on a second visit, or an empty folder) is asked for once more; a failed one ends
    // here rather than wait for a second failure.
    top_address_ = address;
    if (is_failed_fetch(first)) {
      BrowseOutcome failed = set_top_page(std::move(first));
      failed.parse_enabled = true;
      show(failed);
      return;
    }
    std::vector<ListingRow> rows = parse_listing(state_.matcher(), first, address);
    if (!rows.empty()) {
      top_page_ = std::move(first);
      shown_address_ = top_address_;
      BrowseOutcome listed = rows_outcome(std::move(rows), kTextParseDone);
      listed.parse_enabled = true;
      show(listed);
      return;
    }
    const std::string again = link_box();
    fetch_page(again, 1, [this, again, show](std::string page) {
      top_address_ = again;
      BrowseOutcome listed = set_top_page(std::move(page));
      listed.parse_enabled = true;
      show(listed);
    });
  });
}

std::vector<QueueEntry> ShareBrowser::queue_entries(const std::vector<ListingRow>& rows) const {
  std::vector<QueueEntry> entries;
  for (const ListingRow& row : rows) {
    if (!contains(row.link(), kFileRowMarker)) continue;
    const PageSite page(shown_address_.empty() ? row.link() : shown_address_);
    entries.push_back({.row = row, .site = page.origin().value_or(std::string())});
  }
  return entries;
}

// A row's link is checked against the page it was listed on: a folder on another site is
// refused as a failed fetch, without a request. A link given with no page listed (the command
// line's folder address) is its own site.
void ShareBrowser::open_listing_row(const std::optional<ListingRow>& selected, Show show) {
  const std::string link = selected ? std::string(selected->link()) : std::string();
  const PageSite page(shown_address_.empty() ? link : shown_address_);
  if (contains(link, kFileRowMarker)) {
    extract_file_id(state_, link);
    state_.set_file_site(page.origin().value_or(std::string()));
    show({.opens_download_window = true});
    return;
  }
  show({.clears_rows = true, .statuses = {std::string(kTextFetchingSub)}});
  const std::optional<std::string> target = page.link(link);
  const auto on_answer = [this, target, show](std::string answer) {
    sub_address_ = target.value_or(std::string());
    // A failed fetch has nothing to decode (the time-out message would not survive it): the
    // hand-off reports the failure.
    BrowseOutcome listed =
        set_sub_page(is_failed_fetch(answer) ? std::move(answer) : percent_decode_utf8(answer));
    listed.statuses.insert(listed.statuses.begin(), std::string(kTextDecodingSub));
    show(listed);
  };
  if (!target) {
    on_answer(std::string());
    return;
  }
  fetch_page(*target, std::nullopt, on_answer);
}

std::optional<std::string> ShareBrowser::folder_row_address(
    const std::optional<ListingRow>& selected) const {
  if (!selected || !selected->is_folder()) return std::nullopt;
  return PageSite(shown_address_.empty() ? selected->link() : shown_address_)
      .link(selected->link());
}

std::optional<std::string> ShareBrowser::top_folder_address(const std::string& link_box) const {
  const std::string_view link = trim_url(link_box);
  if (!link.empty() && !is_file_link(link)) return std::string(link);
  if (!top_address_.empty()) return top_address_;
  return std::nullopt;
}

BrowseOutcome ShareBrowser::show_top_folders() {
  shown_address_ = page_address_or_base(top_address_);
  return {.clears_rows = true,
          .rows = parse_folder_rows(state_.matcher(), top_page_, shown_address_)};
}

BrowseOutcome ShareBrowser::set_top_page(std::string page) {
  top_page_ = std::move(page);
  return list_page(top_page_, top_address_, kTextParseDone);
}

BrowseOutcome ShareBrowser::set_sub_page(std::string page) {
  sub_page_ = std::move(page);
  return list_page(sub_page_, sub_address_, kTextSubParseDone);
}

// The list is emptied before it is filled: another flow may have refilled it while this page
// was on its way, and the list shows one page, the last to arrive.
BrowseOutcome ShareBrowser::list_page(const std::string& page, const std::string& address,
                                      std::string_view done_status) {
  if (is_failed_fetch(page))
    return {.clears_rows = true, .statuses = {std::string(kTextParseFailed)}};
  shown_address_ = page_address_or_base(address);
  return rows_outcome(parse_listing(state_.matcher(), page, shown_address_), done_status);
}

bool context_menu_allowed(const std::optional<ListingRow>& selected) {
  return selected && !selected->id().empty();
}

CopyOutcome copy_row_name(const std::optional<ListingRow>& selected) {
  std::string name = selected ? std::string(selected->name()) : std::string();
  MessageBoxContent box = info_box(name + std::string(kTextCopiedSuffix));
  return {.clipboard_text = std::move(name), .box = std::move(box)};
}

CopyOutcome copy_row_link(const std::optional<ListingRow>& selected) {
  std::string link = selected ? std::string(selected->link()) : std::string();
  MessageBoxContent box = info_box(link + " " + std::string(kTextCopiedSuffix));
  return {.clipboard_text = std::move(link), .box = std::move(box)};
}

}  // namespace quelmarv
