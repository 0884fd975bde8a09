#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "site/download_queue.h"
#include "site/listing_row.h"
#include "site/site_file.h"
#include "site/site_request.h"
#include "site/views.h"
#include "text/pattern_matcher.h"

namespace quelmarv {

// What opening a link or a row came to, in the site's terms.
struct FolderListing {
  std::string address;  // the page's address, which the rows' links belong to
  std::vector<ListingRow> rows;
  bool is_sub_folder = false;  // a folder row's page, not a pasted share link's
};
// The owner has not shared the folder.
struct NotSharedFolder {
  std::string address;
};
// A file link or file row: the download window opens for this file.
struct FileChosen {
  SiteFile file;
  std::string name = {};  // the file row's name; empty for a file link
};
// A file link or file row in which no file ID could be found: nothing opens.
struct NoFileId {
  std::string link;
};
using BrowseResult =
    std::variant<FolderListing, NotSharedFolder, FileChosen, NoFileId, FetchFailure>;

// The main window's flows: the pasted share link, a double-clicked row and the go-up button,
// with the top page they keep for the go-up button. A flow takes what the user gave and hands
// its result to `done` once: at once for what needs no request, else when the answers have come
// (on whatever thread the fetcher answers on; never, once the window's fetcher has closed). No
// flow waits for a window or reaches one.
class ShareBrowser {
 public:
  using Done = std::function<void(BrowseResult result)>;

  // Without a fetcher the pages are fetched by waiting for them (WaitingPageFetcher).
  explicit ShareBrowser(PageFetcher* fetcher = nullptr);

  // 按钮_解析 clicked. The link box is read through `link_box` before each request: the user
  // may change it while the first one runs.
  void open_share_link(std::function<std::string()> link_box, Done done);
  // 超级列表框1 double-clicked on `row`: its folder flag tells a folder from a file.
  void open_listing_row(const ListingRow& row, Done done);
  // The file rows among `rows` that name a file (folder rows, and file rows without an ID, left
  // out), in their order, each on the site of the page it was listed on: the download queue's
  // files.
  std::vector<QueueEntry> queue_entries(const std::vector<ListingRow>& rows);
  // 按钮_返回最上级 clicked: the top page's folders, without a request.
  std::vector<ListingRow> show_top_folders();

  // 展开全部子文件夹 on `selected`: the folder row's address on the site of the page it was
  // listed on; nullopt for no row, a file row, or a link that leads off that site.
  std::optional<std::string> folder_row_address(const std::optional<ListingRow>& selected) const;
  // 展开全部子文件夹 for the top level: the folder link in the link box (what the user sees
  // there), else the listed top page's address; nullopt when there is neither.
  std::optional<std::string> top_folder_address(const std::string& link_box) const;
  // The list now shows the files below the expanded folder at `address`: a row opened from it
  // belongs to that folder's site.
  void show_expanded(std::string address) { shown_address_ = std::move(address); }

  const std::string& top_page() const { return top_page_; }

 private:
  struct ReadPage;

  // The file a file link or file row names, on `site`.
  BrowseResult file_of(std::string_view link, std::string site);
  void fetch_page(const std::string& url, BodyReading reading, PageFetcher::Work work);
  // Reads a page: on whatever thread the fetcher does its work on; touches nothing of this.
  static std::shared_ptr<ReadPage> read_page(std::string page, std::string address,
                                             bool is_sub_folder);
  // Applies what was read: on the thread the flows run on.
  FolderListing listing_of(ReadPage& read, bool is_sub_folder);

  std::unique_ptr<PageFetcher> own_fetcher_;
  PageFetcher& fetcher_;
  // Used on the thread the flows are called and answered on.
  PatternMatcher matcher_;
  std::string top_page_;
  std::vector<ListingRow> top_folders_;  // the top page's folders, for the go-up button
  // Where the top page came from, and the page whose rows are shown: the site their links
  // belong to.
  std::string top_address_;
  std::string shown_address_;
};

// The context menu opens only on a selected row with a non-empty id.
bool context_menu_allowed(const std::optional<ListingRow>& selected);

// A copy item of the context menu: the text for the clipboard, then the box that says so.
struct CopyOutcome {
  std::string clipboard_text;
  MessageBoxContent box;
};
CopyOutcome copy_row_name(const std::optional<ListingRow>& selected);
CopyOutcome copy_row_link(const std::optional<ListingRow>& selected);

}  // namespace quelmarv
