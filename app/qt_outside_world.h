#pragma once

#include "app/download_list.h"
#include "site/aria2_agent.h"
#include "site/views.h"

namespace quelmarv {

// The hand-offs' outside world on the desktop: the clipboard, the default browser, and the
// program's downloads (Quelmarv's own and aria2's, which the windows start and follow).
class QtOutsideWorld final : public OutsideWorld {
 public:
  // `downloads` outlives this. GUI thread.
  explicit QtOutsideWorld(DownloadList& downloads) : downloads_(downloads) {}

  Opening open_in_browser(const std::string& address) override;
  void set_clipboard_text(const std::string& text) override;

  const Aria2Config& aria2() const { return downloads_.aria2(); }
  DownloadList& downloads() { return downloads_; }

 private:
  DownloadList& downloads_;
};

}  // namespace quelmarv
