#include "site/share_browser.h"

#include <utility>

#include "site/listing_parser.h"
#include "site/site_request.h"
#include "site/site_texts.h"
#include "text/encoding.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text_search(text, part) != -1;
}

MessageBoxContent info_box(std::string text) {
  return MessageBoxContent{.text = std::move(text), .caption = std::string(kTextInfoCaption)};
}

// A page listed without a fetch belongs to the configured site.
std::string page_address_or_base(const std::string& address) {
  return address.empty() ? site_base() : address;
}

}  // namespace

ShareBrowser::ShareBrowser(PageFetcher* fetcher)
    : own_fetcher_(fetcher == nullptr ? std::make_unique<WaitingPageFetcher>() : nullptr),
      fetcher_(fetcher == nullptr ? *own_fetcher_ : *fetcher) {}

void ShareBrowser::fetch_page(const std::string& url, BodyReading reading, PageFetcher::Work work) {
  fetcher_.fetch_then({.url = url, .form = std::nullopt, .reading = reading}, std::move(work));
}

BrowseResult ShareBrowser::file_of(std::string_view link, std::string site) {
  std::optional<std::string> id = file_id_of(matcher_, link);
  if (!id) return NoFileId{.link = std::string(link)};
  return FileChosen{.file = {.site = std::move(site), .id = std::move(*id)}};
}

// What the flows read of a listing page, away from the window: its rows, and for a share
// link's page its folders as the go-up button shows them.
struct ShareBrowser::ReadPage {
  std::string page;
  std::string address;
  std::vector<ListingRow> rows;
  std::vector<ListingRow> top_folders;
};

std::shared_ptr<ShareBrowser::ReadPage> ShareBrowser::read_page(std::string page,
                                                                std::string address,
                                                                bool is_sub_folder) {
  auto read = std::make_shared<ReadPage>();
  PatternMatcher matcher;
  const std::string rows_site = page_address_or_base(address);
  read->rows = parse_listing(matcher, page, rows_site);
  if (!is_sub_folder) {
    read->top_folders = parse_folder_rows(matcher, page, rows_site);
    read->page = std::move(page);
  }
  read->address = std::move(address);
  return read;
}

FolderListing ShareBrowser::listing_of(ReadPage& read, bool is_sub_folder) {
  shown_address_ = page_address_or_base(read.address);
  if (!is_sub_folder) {
    top_page_ = std::move(read.page);
    top_folders_ = std::move(read.top_folders);
    top_address_ = read.address;
  }
  return {.address = read.address, .rows = std::move(read.rows), .is_sub_folder = is_sub_folder};
}

// The site that answered the pasted link (after its redirects) is the site of everything that
// follows from it: the rows' links resolve against it, as a browser resolves them. The pages are
// read where the fetcher reads (never on the window's thread); what they come to is applied
// here.
void ShareBrowser::open_share_link(std::function<std::string()> link_box, Done done) {
  const std::string address = link_box();
  if (is_file_link(address)) {
    done(file_of(address, PageSite(address).origin().value_or(std::string())));
    return;
  }
  fetch_page(
      address, BodyReading::kUtf8Text,
      [this, address, link_box = std::move(link_box), done = std::move(done)](FetchResult first) {
        using Next = std::function<void()>;
        const std::string answered = first.answered_address(address);
        std::string page = take_text(std::move(first.body));
        // The site's notice counts whatever status it came with.
        if (contains(page, kTextNotShared))
          return Next([done, address] { done(NotSharedFolder{.address = address}); });
        if (!first.ok()) return Next([done, failure = *first.failure] { done(failure); });
        // The first answer usually holds the listing already. One without rows (a site that lists
        // only on a second visit, or an empty folder) is asked for once more.
        std::shared_ptr<ReadPage> read = read_page(std::move(page), answered, false);
        if (!read->rows.empty())
          return Next([this, read, done] { done(listing_of(*read, false)); });
        return Next([this, link_box, done] {
          const std::string again = link_box();
          fetch_page(again, BodyReading::kUtf8Text, [this, again, done](FetchResult second) {
            using Next = std::function<void()>;
            if (!second.ok()) return Next([done, failure = *second.failure] { done(failure); });
            const std::string answered = second.answered_address(again);
            std::string page = take_text(std::move(second.body));
            // An empty answer is no folder's page, empty or not: the site said nothing.
            if (page.empty()) {
              return Next(
                  [done, again] { done(answer_failure(again, "the site's answer is empty")); });
            }
            std::shared_ptr<ReadPage> read = read_page(std::move(page), answered, false);
            return Next([this, read, done] { done(listing_of(*read, false)); });
          });
        });
      });
}

std::vector<QueueEntry> ShareBrowser::queue_entries(const std::vector<ListingRow>& rows) {
  std::vector<QueueEntry> entries;
  for (const ListingRow& row : rows) {
    if (row.is_folder()) continue;
    const PageSite page(shown_address_.empty() ? row.link() : shown_address_);
    BrowseResult file = file_of(row.link(), page.origin().value_or(std::string()));
    if (auto* chosen = std::get_if<FileChosen>(&file))
      entries.push_back({.row = row, .file = std::move(chosen->file)});
  }
  return entries;
}

// A row's link is checked against the page it was listed on: a folder on another site is
// refused without a request. A link given with no page listed (the command line's folder
// address) is its own site.
void ShareBrowser::open_listing_row(const ListingRow& row, Done done) {
  const std::string link(row.link());
  const PageSite page(shown_address_.empty() ? link : shown_address_);
  if (!row.is_folder()) {
    BrowseResult result = file_of(link, page.origin().value_or(std::string()));
    if (auto* chosen = std::get_if<FileChosen>(&result)) chosen->name = std::string(row.name());
    done(std::move(result));
    return;
  }
  const std::optional<std::string> target = page.link(link);
  if (!target) {
    done(FetchFailure{.kind = ErrorKind::kBadUrl,
                      .http_status = 0,
                      .url = link,
                      .message = "bad address: the folder link leads off the page's site"});
    return;
  }
  fetch_page(*target, BodyReading::kBytes,
             [this, target, done = std::move(done)](FetchResult answer) {
               using Next = std::function<void()>;
               if (!answer.ok()) return Next([done, failure = *answer.failure] { done(failure); });
               std::shared_ptr<ReadPage> read =
                   read_page(percent_decode_utf8(take_text(std::move(answer.body))),
                             answer.answered_address(*target), true);
               return Next([this, read, done] { done(listing_of(*read, true)); });
             });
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

std::vector<ListingRow> ShareBrowser::show_top_folders() {
  shown_address_ = page_address_or_base(top_address_);
  return top_folders_;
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
