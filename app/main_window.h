#pragma once

#include <QMainWindow>
#include <QPalette>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/clipboard_watcher.h"
#include "app/gui_inbox.h"
#include "app/listing_model.h"
#include "app/qt_page_fetcher.h"
#include "site/download_queue.h"
#include "site/folder_expansion.h"
#include "site/share_browser.h"
#include "site/views.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QToolButton;

namespace quelmarv {

// The main window: the share-link box, the resource list and the browsing flows behind them.
class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  struct Hooks {
    // Opens a download window for `file` (`name`: its row's, empty for a link) and returns at
    // once; `closed` runs when it has closed.
    std::function<void(SiteFile file, std::string name, std::function<void()> closed)>
        open_download_window;
    // The same for several files, in queue mode.
    std::function<void(std::vector<QueueEntry> files, std::function<void()> closed)>
        open_queue_window;
    // The user turned clipboard watching on or off.
    std::function<void(bool on)> clipboard_watching_changed;
    std::function<void()> closed;  // the user closed the window
    // Whether the window may close now (empty: it may). When not, the hook sees to the rest (it
    // asks the user, and closes the window again if the answer says so).
    std::function<bool()> may_close;
  };

  MainWindow(OutsideWorld& world, Hooks hooks, QWidget* parent = nullptr);
  ~MainWindow() override;

  std::string link_text() const;         // 编辑框_链接
  void set_parse_enabled(bool enabled);  // 按钮_解析
  void clear_rows();
  void append_rows(const std::vector<ListingRow>& rows);
  // The selected row of 超级列表框1, if any.
  std::optional<ListingRow> selected_row() const;
  // Pane 1 of 状态条1; a new status clears the cause beside it.
  void set_status(const std::string& text);
  void show_status(const QString& text);
  QString status_text() const;
  // Why the last request failed, in the pane beside the status (its address in the tooltip).
  void show_cause(const FetchFailure& failure);
  QString cause_text() const;
  void show_message(const MessageBoxContent& box);

  ListingModel& listing() { return model_; }
  QMenu& context_menu() { return *context_menu_; }
  // Adds `action` to the menu behind the menu button, under the items there.
  void add_menu_action(QAction* action);

  // The selected rows, top to bottom.
  std::vector<ListingRow> selected_rows() const;
  // 批量获取下载地址: the selected file rows in the download window's queue (one file: the
  // single-file window, as a double-click opens it).
  void open_selected_files();

  // 监视剪贴板, without telling the settings (the program's start).
  void set_clipboard_watching(bool on);
  bool is_watching_clipboard() const { return watcher_.is_watching(); }
  // The check item itself (the tray's menu shows the same one), and the watcher behind it.
  QAction& clipboard_watching_item() { return *watch_clipboard_; }
  const ClipboardWatcher& clipboard_watcher() const { return watcher_; }
  // The 菜单 button's menu, for items that belong to the program around the window.
  QMenu& button_menu() { return *button_menu_; }

  // Links taken from outside the link box (a copied link, the command line, a drop, another
  // start of the program), each a share or file link of the site. While a parse runs (its
  // download window included) they wait for it: a share link in place of one waiting (only the
  // latest is listed), file links after those waiting. Then the files open, one in its download
  // window through the link box (as a pasted link), several in the queue; once that window has
  // closed the share link is parsed as a pasted one. Nothing here raises or activates the
  // window.
  void open_links(const QStringList& links);
  // 展开全部子文件夹 on the selected folder row, and for the top level (the folder link in the
  // link box, else the listed top page). Not while a parse runs; a new expansion replaces one
  // that runs. Pressing 按钮_解析 while a tree is walked stops the walk and lists what it found.
  void expand_selected_folder();
  void expand_top_folder();
  bool is_expanding() const { return is_expanding_; }
  // The expansion's requests not yet answered.
  int expansion_requests_in_flight() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_controls();
  // Renders a flow's result here while this window lives and the list is still the flow's; a
  // late one is dropped.
  // `ends_parse`: the flow is the parse button's, which is enabled again when it ends.
  ShareBrowser::Done shown_here(bool ends_parse);
  void show_result(const BrowseResult& result, bool ends_parse);
  // A listing whose rows were made ready for the list away from the GUI thread.
  void show_listing(const FolderListing& listing, ListingModel::PreparedRows rows, bool ends_parse);
  void show_failure(const FetchFailure& failure);
  void open_selected_row();
  void copy_from_selected_row(const CopyOutcome& outcome);
  void on_context_menu_requested();
  void show_selection(bool shown);
  // The links waiting, when no parse runs: the next step of open_links.
  void open_waiting_links();
  void forget_waiting_links();
  // Several files in the download window's queue; parsing waits until it has closed.
  void open_queue(std::vector<QueueEntry> files);
  void parse_link_box();
  void expand_folder(const std::string& address, bool is_shared_folder);
  void show_expansion(const std::string& address, const ExpansionOutcome& outcome);
  // Ends a running expansion without showing anything of it; its requests are cancelled.
  void stop_expansion();

  Hooks hooks_;
  OutsideWorld& world_;
  ListingModel model_;
  // Where rows made ready on the worker pool land; closed with the window.
  GuiInbox inbox_{this};
  QtPageFetcher fetcher_;
  std::unique_ptr<ShareBrowser> browser_;
  QLineEdit* link_box_ = nullptr;
  QPushButton* parse_button_ = nullptr;
  QPushButton* go_up_button_ = nullptr;
  QTableView* list_ = nullptr;
  QLabel* status_pane_ = nullptr;
  QLabel* cause_pane_ = nullptr;
  QMenu* context_menu_ = nullptr;
  QMenu* button_menu_ = nullptr;
  QAction* watch_clipboard_ = nullptr;
  ClipboardWatcher watcher_;
  // Links that came while a parse was running: the latest share link, and the file links.
  QString waiting_share_link_;
  QStringList waiting_files_;
  QAction* expand_row_action_ = nullptr;
  QAction* expand_top_action_ = nullptr;
  QPalette list_palette_;
  // The running expansion, on a fetcher of its own so that stopping it cancels its requests
  // alone. Both stay after the walk ends until the next one starts (the walk's last answer
  // ends it from inside the fetcher).
  std::unique_ptr<QtPageFetcher> expansion_fetcher_;
  std::unique_ptr<FolderExpansion> expansion_;
  bool is_expanding_ = false;
  // Raised when an expansion takes the list over: the outcomes of a browsing flow started
  // before it (a sub-folder on its way) no longer belong in it.
  std::uint64_t list_generation_ = 0;
};

}  // namespace quelmarv
