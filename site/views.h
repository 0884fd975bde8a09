#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "site/listing_row.h"
#include "text/text_types.h"

namespace quelmarv {

// A message box: no owner, application-modal, one OK button.
struct MessageBoxContent {
  std::string text;
  std::string caption;     // "信息：" where the flow gives none
  bool stop_icon = false;  // the stop (error) icon, or none

  bool operator==(const MessageBoxContent&) const = default;
};

// The main window: what the user gives the browsing flows (the link, the selected row) and
// where their outcomes are shown. Called on the GUI thread only.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  virtual std::string link_text() const = 0;         // 编辑框_链接
  virtual void set_parse_enabled(bool enabled) = 0;  // 按钮_解析
  virtual void clear_rows() = 0;
  virtual void append_rows(const std::vector<ListingRow>& rows) = 0;
  // The selected row of 超级列表框1, if any.
  virtual std::optional<ListingRow> selected_row() const = 0;
  virtual void set_status(const std::string& text) = 0;  // pane 1 of 状态条1
  // Shows the box; a window need not wait for the user to close it (the box is modal).
  virtual void show_message(const MessageBoxContent& box) = 0;
  // Opens a new download window, modal to the application. `closed` (may be empty) runs once
  // the user has closed it, on this window's thread, and only while this window lives. A
  // window may return at once or when the download window has closed.
  virtual void open_download_window(std::function<void()> closed) = 0;
};

// The download window as the hand-off buttons and the applied flow results see it. Called on
// the window's thread only.
class DownloadWindowView {
 public:
  virtual ~DownloadWindowView() = default;
  virtual void set_picture(const Bytes& image) = 0;  // 图片框1
  virtual std::string code_text() const = 0;         // 编辑框_验证码
  virtual std::string address_text() const = 0;      // 编辑框_下载地址
  virtual void set_address_text(const std::string& text) = 0;
  virtual void set_get_address_enabled(bool enabled) = 0;  // 按钮_解析
  virtual void set_status(const std::string& text) = 0;    // pane 1 of 状态条1
  virtual void show_message(const MessageBoxContent& box) = 0;
};

// A download manager's agent, created from a ProgID; its two late-bound calls. Results are
// ignored, as the manager's are.
class DownloadAgent {
 public:
  virtual ~DownloadAgent() = default;
  virtual void add_task(const std::string& link, const std::string& second,
                        const std::string& third) = 0;
  virtual void commit_tasks2(int value) = 0;
};

// Everything outside the windows that the hand-offs reach. Called on the GUI thread.
class OutsideWorld {
 public:
  virtual ~OutsideWorld() = default;
  // nullptr when no agent can be created for `prog_id` (not installed).
  virtual std::unique_ptr<DownloadAgent> create_agent(std::string_view prog_id) = 0;
  // Opens exactly `address` in the default browser; false when it cannot be handed over as it
  // is (an address the desktop would read differently, or no browser to take it).
  virtual bool open_in_browser(const std::string& address) = 0;
  virtual void set_embedded_browser_address(const std::string& address) = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
};

}  // namespace quelmarv
