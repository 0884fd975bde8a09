#pragma once

#include <QDBusConnection>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/download_list.h"
#include "app/qt_outside_world.h"
#include "app/sleep_inhibitor.h"
#include "app/tray_icon.h"
#include "site/aria2_agent.h"
#include "site/download_queue.h"
#include "site/settings_file.h"
#include "site/site_file.h"

class QMessageBox;

namespace quelmarv {

class DownloadWindow;
class LinkDropFilter;
class MainWindow;
class SpeedLimitDialog;

// The running program: the main window with its download list, the download window while one
// is open, and the outside world of the hand-offs. Tests build one per case, against the
// stand-in site.
class AppShell {
 public:
  struct Options {
    Aria2Config aria2;
    // Runs once when the user closes the main window (the program quits its event loop here).
    std::function<void()> quit;
    // Whether the clipboard is watched from the start, and the settings file that remembers the
    // user's choice (empty: not remembered).
    bool watch_clipboard = false;
    QString settings_file = {};
    // The tray icon: the user's choice, and the desktop (tests stand in for it).
    TrayOptions tray = {};
    // How Quelmarv's own downloads run ([download] of the settings file; 限速… rewrites its
    // limit there).
    DownloadSettings downloads = {};
    // Where logind is asked to keep the computer awake while downloads run; none: the system
    // bus (tests give a bus of their own).
    std::optional<QDBusConnection> sleep_bus = {};
  };

  explicit AppShell(Options options);
  // Shuts down if that has not happened yet.
  ~AppShell();
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  MainWindow& main_window() { return *main_window_; }
  DownloadWindow* download_window() const;
  QtOutsideWorld& world() { return *world_; }
  // The tray icon and the desktop's notices (the download list tells it of ended downloads).
  TrayIcon& tray() { return *tray_; }

  // Links from outside the link box (the command line, another start of the program): judged
  // on the configured site, opened in the main window, the rest refused in its status bar.
  // Links dropped on the main window come here too.
  void take_links(const QStringList& texts);
  // Shows the main window where the user is (another start of the program asked for it).
  void bring_forward();
  // Ends the program as closing the main window does when no tray icon keeps it (a termination
  // signal, the tray's quit item).
  void quit();
  DownloadList& downloads() { return *downloads_; }
  // The lock that keeps the computer awake while Quelmarv's own downloads wait or run.
  SleepInhibitor& sleep_inhibitor() { return *sleep_inhibitor_; }

  // 限速… in the menu button's menu: the speed limit of all downloads together, applied at once
  // and saved in the settings file. Opens the dialog (or brings the open one forward).
  void open_speed_limit_dialog();
  SpeedLimitDialog* speed_limit_dialog() const;

  // Stops everything: the downloads and requests in flight are cancelled (the aria2 calls among
  // them), an open download window closes. Called when the main window closes; nothing waits on
  // a server.
  void shutdown();

  // Closes the main window, and so the program, cancelling Quelmarv's own downloads without
  // asking (a termination signal).
  void close_without_asking();

  // Opens a new download window for `file`, application-modal, and returns at once. `closed`
  // (may be empty) runs when it has closed, while the main window lives.
  void open_download_window(SiteFile file, std::string name = {},
                            std::function<void()> closed = {});

 private:
  // The same in queue mode, for several files.
  void open_queue_window(std::vector<QueueEntry> files, std::function<void()> closed);
  void show_download_window(DownloadWindow* window, std::function<void()> closed);
  // Whether the main window may close now: not while Quelmarv's own downloads run, until the
  // user has said to cancel them (asked once; the answer closes the window or leaves it open).
  bool may_close_main_window();

  Options options_;
  // Before the windows, which show its rows, and gone after them.
  std::unique_ptr<DownloadList> downloads_;
  std::unique_ptr<SleepInhibitor> sleep_inhibitor_;
  std::unique_ptr<QtOutsideWorld> world_;
  std::unique_ptr<MainWindow> main_window_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<LinkDropFilter> drops_;
  QPointer<DownloadWindow> download_window_;
  QPointer<SpeedLimitDialog> speed_limit_dialog_;
  // The question whether to cancel the running downloads, while it is shown.
  QPointer<QMessageBox> close_question_;
  bool closing_cancels_downloads_ = false;
  bool shutting_down_ = false;
};

}  // namespace quelmarv
