#pragma once

#include <QString>
#include <functional>

#include "app/embedded_browser.h"
#include "app/worker_threads.h"
#include "site/app_state.h"
#include "site/aria2_agent.h"
#include "site/views.h"

namespace quelmarv {

// The hand-offs' outside world on the desktop: the clipboard, the default browser, the
// embedded browser, and aria2 standing in for the Thunder agent.
class QtOutsideWorld final : public OutsideWorld {
 public:
  // `report` shows a hand-off's outcome to the user (the download window's status pane while
  // one is open, else the main window's). GUI thread. The download manager's calls run on a
  // thread of `workers`, since aria2 may take its time to answer.
  // The download manager's Referer is the site of the file in `state`.
  QtOutsideWorld(const AppState& state, Aria2Config aria2, WorkerThreads& workers,
                 std::function<void(const QString&)> report);

  std::unique_ptr<DownloadAgent> create_agent(std::string_view prog_id) override;
  bool open_in_browser(const std::string& address) override;
  void set_embedded_browser_address(const std::string& address) override;
  void set_clipboard_text(const std::string& text) override;

  // The download manager's agent for a file of the site `referer` (empty: the site base); each
  // hand-off's result reaches `done` on the GUI thread while this world lives.
  std::unique_ptr<DownloadAgent> create_aria2_agent(std::string referer,
                                                    std::function<void(const Aria2Result&)> done);
  // Shows `text` where hand-offs report when no window takes their results.
  void report(const QString& text) const;
  const Aria2Config& aria2() const { return aria2_; }

  EmbeddedBrowser& embedded_browser() { return browser_; }

 private:
  const AppState& state_;
  Aria2Config aria2_;
  WorkerThreads& workers_;
  std::function<void(const QString&)> report_;
  EmbeddedBrowser browser_;
};

// The Thunder agent's ProgID, the one agent the program knows.
inline constexpr std::string_view kThunderProgId = "ThunderAgent.Agent.1";

}  // namespace quelmarv
