#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "site/app_state.h"
#include "site/site_request.h"
#include "site/views.h"

namespace quelmarv {

// Runs the file-ID pattern over `link`; the last match's group 1 becomes the file ID. No
// match leaves the file ID as it was.
void extract_file_id(AppState& state, std::string_view link);

// The main window's flows: the pasted share link, a double-clicked row, the go-up button,
// the two page boxes and their hand-offs, and the context menu's copy items.
// Lives on the GUI thread. A flow that fetches goes on when its page arrives through
// `fetcher`; meanwhile the window's other handlers (and other flows) may run.
class ShareBrowser {
 public:
  // Without a fetcher the pages are fetched by waiting for them (WaitingPageFetcher).
  ShareBrowser(AppState& state, MainWindowView& window, OutsideWorld& world,
               PageFetcher* fetcher = nullptr);

  void open_share_link();   // 按钮_解析 clicked
  void open_listing_row();  // 超级列表框1 double-clicked
  void show_top_folders();  // 按钮_返回最上级 clicked

  // The page boxes 编辑框1 and 编辑框2: every write runs its hand-off once, at once.
  void set_top_page(std::string page);
  void set_sub_page(std::string page);
  const std::string& top_page() const { return top_page_; }
  const std::string& sub_page() const { return sub_page_; }

  // Context menu: shown only when the selected row has a non-empty id.
  bool context_menu_allowed() const;
  void copy_selected_name();
  void copy_selected_link();

 private:
  // The hand-off of both boxes: the page's rows, or the failure text for a fetch that failed.
  void list_page(const std::string& page, const std::string& address, std::string_view done_status);
  void show_rows(const std::vector<ListingRow>& rows, std::string_view done_status);
  void fetch_page(const std::string& url, std::optional<int> decoding,
                  std::function<void(std::string page)> done);

  AppState& state_;
  MainWindowView& window_;
  OutsideWorld& world_;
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

}  // namespace quelmarv
