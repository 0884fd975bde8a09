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

// A page written into a page box without a fetch belongs to the configured site.
std::string page_address_or_base(const std::string& address) {
  return address.empty() ? site_base() : address;
}

}  // namespace

void extract_file_id(AppState& state, std::string_view link) {
  PatternMatcher& matcher = state.matcher();
  matcher.execute(kFileIdPattern, link);
  const int count = matcher.match_count();
  // Every match replaces the file ID in turn, so the last one is what stays.
  if (count > 0) state.set_file_id(matcher.submatch_text(count, 1));
}

ShareBrowser::ShareBrowser(AppState& state, MainWindowView& window, OutsideWorld& world,
                           PageFetcher* fetcher)
    : state_(state),
      window_(window),
      world_(world),
      own_fetcher_(fetcher == nullptr ? std::make_unique<WaitingPageFetcher>() : nullptr),
      fetcher_(fetcher == nullptr ? *own_fetcher_ : *fetcher) {}

void ShareBrowser::fetch_page(const std::string& url, std::optional<int> decoding,
                              std::function<void(std::string page)> done) {
  WebAccessOptions options = site_request_options();
  options.decoding = decoding;
  fetcher_.fetch(url, std::move(options),
                 [done = std::move(done)](const Bytes& answer) { done(bytes_as_text(answer)); });
}

// The link box is read anew for every request: the user may change it while one runs. The
// parse button stays disabled until the flow has ended, its download window included. The
// pasted link's own site is the site of everything that follows from it.
void ShareBrowser::open_share_link() {
  window_.clear_rows();
  window_.set_parse_enabled(false);
  if (contains(window_.link_text(), kFileLinkMarker)) {
    extract_file_id(state_, window_.link_text());
    state_.set_file_site(PageSite(window_.link_text()).origin().value_or(std::string()));
    window_.open_download_window();
    window_.set_parse_enabled(true);
    return;
  }
  window_.set_status(std::string(kTextFetchingLink));
  std::string address = window_.link_text();
  fetch_page(address, 1, [this, address](std::string first) {
    if (contains(first, kTextNotShared)) {
      window_.show_message(MessageBoxContent{.text = std::string(kTextNotShared),
                                             .caption = std::string(kTextNotSharedCaption),
                                             .stop_icon = true});
      window_.set_parse_enabled(true);
      return;
    }
    // The first answer usually holds the listing already. One without rows (a site that lists
    // only on a second visit, or an empty folder) is asked for once more; a failed one ends
    // here rather than wait for a second failure.
    top_address_ = address;
    if (is_failed_fetch(first)) {
      set_top_page(std::move(first));
      window_.set_parse_enabled(true);
      return;
    }
    const std::vector<ListingRow> rows = parse_listing(state_.matcher(), first, address);
    if (!rows.empty()) {
      top_page_ = std::move(first);
      shown_address_ = top_address_;
      show_rows(rows, kTextParseDone);
      window_.set_parse_enabled(true);
      return;
    }
    std::string again = window_.link_text();
    fetch_page(again, 1, [this, again](std::string page) {
      top_address_ = again;
      set_top_page(std::move(page));
      window_.set_parse_enabled(true);
    });
  });
}

// A row's link is checked against the page it was listed on: a folder on another site is
// refused as a failed fetch, without a request. A link given with no page listed (the command
// line's folder address) is its own site.
void ShareBrowser::open_listing_row() {
  const std::optional<ListingRow> row = window_.selected_row();
  const std::string link = row ? row->link : std::string();
  const PageSite page(shown_address_.empty() ? link : shown_address_);
  if (contains(link, kFileRowMarker)) {
    extract_file_id(state_, link);
    state_.set_file_site(page.origin().value_or(std::string()));
    window_.open_download_window();
    return;
  }
  window_.set_status(std::string(kTextFetchingSub));
  window_.clear_rows();
  const std::optional<std::string> target = page.link(link);
  const auto on_answer = [this, target](std::string answer) {
    window_.set_status(std::string(kTextDecodingSub));
    sub_address_ = target.value_or(std::string());
    // A failed fetch has nothing to decode (the time-out message would not survive it): the
    // hand-off reports the failure.
    set_sub_page(is_failed_fetch(answer) ? std::move(answer) : percent_decode_utf8(answer));
  };
  if (!target) {
    on_answer(std::string());
    return;
  }
  fetch_page(*target, std::nullopt, on_answer);
}

void ShareBrowser::show_top_folders() {
  window_.clear_rows();
  shown_address_ = page_address_or_base(top_address_);
  window_.append_rows(parse_folder_rows(state_.matcher(), top_page_, shown_address_));
}

void ShareBrowser::set_top_page(std::string page) {
  top_page_ = std::move(page);
  list_page(top_page_, top_address_, kTextParseDone);
}

void ShareBrowser::set_sub_page(std::string page) {
  sub_page_ = std::move(page);
  list_page(sub_page_, sub_address_, kTextSubParseDone);
}

// The list is cleared before it is filled: another flow may have refilled it while this page
// was on its way, and the list shows one page, the last to arrive.
void ShareBrowser::list_page(const std::string& page, const std::string& address,
                             std::string_view done_status) {
  if (is_failed_fetch(page)) {
    window_.clear_rows();
    window_.set_status(std::string(kTextParseFailed));
    return;
  }
  shown_address_ = page_address_or_base(address);
  show_rows(parse_listing(state_.matcher(), page, shown_address_), done_status);
}

void ShareBrowser::show_rows(const std::vector<ListingRow>& rows, std::string_view done_status) {
  window_.clear_rows();
  window_.append_rows(rows);
  window_.set_status(std::string(done_status));
}

bool ShareBrowser::context_menu_allowed() const {
  const std::optional<ListingRow> row = window_.selected_row();
  return row && !row->id.empty();
}

void ShareBrowser::copy_selected_name() {
  const std::optional<ListingRow> row = window_.selected_row();
  const std::string name = row ? row->name : std::string();
  world_.set_clipboard_text(name);
  window_.show_message(info_box(name + std::string(kTextCopiedSuffix)));
}

void ShareBrowser::copy_selected_link() {
  const std::optional<ListingRow> row = window_.selected_row();
  const std::string link = row ? row->link : std::string();
  world_.set_clipboard_text(link);
  window_.show_message(info_box(link + " " + std::string(kTextCopiedSuffix)));
}

}  // namespace quelmarv
