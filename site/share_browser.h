#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/app_state.h"
#include "site/download_queue.h"
#include "site/site_request.h"
#include "site/views.h"

namespace quelmarv {

// Whether a pasted link is a file link (it holds "/file/", case as written) rather than a share
// folder's link.
bool is_file_link(std::string_view link);

// Runs the file-ID pattern over `link`; the last match's group 1 becomes the file ID. No
// match leaves the file ID as it was.
void extract_file_id(AppState& state, std::string_view link);

// One step of what the main window shows, applied by show_browse_outcome in this order: the
// list emptied, rows appended, the statuses one after another, the message box, the download
// window (for the file ID and site the flow has put into AppState), and the parse button.
struct BrowseOutcome {
  bool clears_rows = false;
  std::vector<ListingRow> rows = {};
  std::vector<std::string> statuses = {};
  std::optional<MessageBoxContent> box = std::nullopt;
  bool opens_download_window = false;
  // The parse button's new state. Enabling it waits for the download window this step opens,
  // so the button stays off until that window has closed.
  std::optional<bool> parse_enabled = std::nullopt;

  bool operator==(const BrowseOutcome&) const = default;
};

void show_browse_outcome(const BrowseOutcome& outcome, MainWindowView& window);

// The main window's flows: the pasted share link, a double-clicked row and the go-up button,
// with the two pages they keep (the top page for the go-up button, the last sub-folder page).
// A flow takes what the user gave and hands each step to `show`: the step the user sees before
// any request, at once; the step the answers make, when they have come (on whatever thread the
// fetcher answers on; never, once the window's fetcher has closed). No flow waits for a window
// or reaches one.
class ShareBrowser {
 public:
  using Show = std::function<void(const BrowseOutcome&)>;

  // Without a fetcher the pages are fetched by waiting for them (WaitingPageFetcher).
  explicit ShareBrowser(AppState& state, PageFetcher* fetcher = nullptr);

  // 按钮_解析 clicked. The link box is read through `link_box` before each request: the user
  // may change it while the first one runs.
  void open_share_link(std::function<std::string()> link_box, Show show);
  // 超级列表框1 double-clicked on `selected` (nullopt: no row).
  void open_listing_row(const std::optional<ListingRow>& selected, Show show);
  // The file rows among `rows` (folder rows left out), in their order, each with the site of the
  // page it was listed on, as a double-click on it would take them: the download queue's files.
  std::vector<QueueEntry> queue_entries(const std::vector<ListingRow>& rows) const;
  // 按钮_返回最上级 clicked: the top page's folders, without a request.
  BrowseOutcome show_top_folders();

  // 展开全部子文件夹 on `selected`: the folder row's address on the site of the page it was
  // listed on; nullopt for no row, a file row, or a link that leads off that site.
  std::optional<std::string> folder_row_address(const std::optional<ListingRow>& selected) const;
  // 展开全部子文件夹 for the top level: the folder link in the link box (what the user sees
  // there), else the listed top page's address; nullopt when there is neither.
  std::optional<std::string> top_folder_address(const std::string& link_box) const;
  // The list now shows the files below the expanded folder at `address`: a row opened from it
  // belongs to that folder's site.
  void show_expanded(std::string address) { shown_address_ = std::move(address); }

  // The page boxes: every write lists its page once, at once.
  BrowseOutcome set_top_page(std::string page);
  BrowseOutcome set_sub_page(std::string page);
  const std::string& top_page() const { return top_page_; }
  const std::string& sub_page() const { return sub_page_; }

 private:
  BrowseOutcome list_page(const std::string& page, const std::string& address,
                          std::string_view done_status);
  void fetch_page(const std::string& url, std::optional<int> decoding,
                  std::function<void(std::string page)> done);

  AppState& state_;
  std::unique_ptr<PageFetcher> own_fetcher_;
  PageFetcher& fetcher_;
  std::string top_page_;
  std::string sub_page_;
  // Where the top page and the sub-folder page came from, and the page whose rows are shown:
  // the site their links belong to.
  std::string top_address_;
  std::string sub_address_;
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
