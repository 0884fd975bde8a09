#pragma once

#include <string>

namespace quelmarv {

// A message box: no owner, application-modal, one OK button.
struct MessageBoxContent {
  std::string text;
  std::string caption;     // "信息：" where the flow gives none
  bool stop_icon = false;  // the stop (error) icon, or none

  bool operator==(const MessageBoxContent&) const = default;
};

// The download window as the hand-off buttons see it. Called on the window's thread only.
class DownloadWindowView {
 public:
  virtual ~DownloadWindowView() = default;
  virtual void set_status(const std::string& text) = 0;  // pane 1 of 状态条1
  virtual void show_message(const MessageBoxContent& box) = 0;
};

// Everything outside the windows that the hand-offs reach. Called on the GUI thread.
class OutsideWorld {
 public:
  virtual ~OutsideWorld() = default;
  enum class Opening {
    kOpened,   // the desktop took the address
    kRefused,  // not an address to hand over as it is (the desktop would read it differently)
    kFailed,   // a valid web address the desktop could not open (no browser to take it)
  };
  // Opens exactly `address` in the default browser.
  virtual Opening open_in_browser(const std::string& address) = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
};

}  // namespace quelmarv
