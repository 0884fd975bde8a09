#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quelmarv {

class MainWindow;

// What the desktop is told while the user looks elsewhere.
struct DesktopNotice {
  QString title;
  QString text;
  bool is_failure = false;

  bool operator==(const DesktopNotice&) const = default;
};

// Where a notice goes: the tray icon's balloon while the icon shows, else the desktop's
// notification service (org.freedesktop.Notifications on the session bus).
enum class NoticeRoute { kTray, kNotificationService };

struct TrayOptions {
  // The user's choice from the settings file.
  bool wanted = false;
  // Whether the desktop shows tray icons now; empty: QSystemTrayIcon::isSystemTrayAvailable.
  std::function<bool()> is_available = {};
  // Delivers a notice; empty: the tray's balloon, or the notification service over D-Bus.
  std::function<void(const DesktopNotice& notice, NoticeRoute route)> deliver = {};
};

// The main window's place on the desktop besides the window itself: the tray icon, what closing
// the window does, the notices, and bringing the window forward.
//
// The tray icon is the user's choice (the 菜单 button's check item, remembered in the settings
// file), off by default. While it shows, closing the window hides it and the program runs on
// (clipboard watching included); the icon's menu shows the window, switches clipboard watching
// (the window's own check item) and quits. Where the desktop has no tray the item is disabled
// and says why; whether there is one is asked again each time the 菜单 button's menu opens.
// GUI thread.
class TrayIcon final : public QObject {
  Q_OBJECT

 public:
  // `settings_file` remembers the choice (empty: not remembered).
  TrayIcon(MainWindow& window, TrayOptions options, QString settings_file);
  ~TrayIcon() override;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The 菜单 button's check item.
  QAction& option() { return *option_; }
  // The icon's menu.
  QMenu& menu() { return *menu_; }
  bool is_available() const;
  // Why the icon cannot show; empty while it can.
  QString unavailable_reason() const;
  // Whether the icon is on the desktop now: the user wants it and the desktop has a tray.
  bool is_shown() const;
  // Whether closing the window now hides it instead of ending the program.
  bool closing_hides_window() const;

  // Shows the window where the user is (restored if minimised, raised, activated), and the
  // download window it has open on top of it.
  void show_window();
  // Ends the program as closing the window would without the tray: used by the tray's quit
  // item and by a termination signal.
  void quit();

  // Tells the desktop, unless one of the program's windows has the focus (the user sees it
  // there already).
  void notify(const DesktopNotice& notice);
  // A download the window list follows has ended: saved (`ok`) or not, with `text` its path or
  // why it failed.
  void notify_download_ended(const QString& name, bool ok, const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Brings the item and the icon in line with the choice and the desktop.
  void refresh();
  void deliver(const DesktopNotice& notice);

  MainWindow& window_;
  TrayOptions options_;
  QString settings_file_;
  QAction* option_ = nullptr;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool is_quitting_ = false;
  bool told_still_running_ = false;
};

}  // namespace quelmarv
