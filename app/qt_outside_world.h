#pragma once

#include <QString>
#include <functional>

#include "app/embedded_browser.h"
#include "site/aria2_agent.h"
#include "site/views.h"

namespace quelmarv {

// The hand-offs' outside world on the desktop: the clipboard, the default browser, the
// embedded browser, and the aria2 the Thunder button hands to.
class QtOutsideWorld final : public OutsideWorld {
 public:
  // `report` shows the embedded browser's downloads to the user (the download window's status
  // pane while one is open, else the main window's). GUI thread.
  QtOutsideWorld(Aria2Config aria2, std::function<void(const QString&)> report);

  Opening open_in_browser(const std::string& address) override;
  void set_embedded_browser_address(const std::string& address) override;
  void set_clipboard_text(const std::string& text) override;

  const Aria2Config& aria2() const { return aria2_; }

  EmbeddedBrowser& embedded_browser() { return browser_; }

 private:
  Aria2Config aria2_;
  std::function<void(const QString&)> report_;
  EmbeddedBrowser browser_;
};

}  // namespace quelmarv
