/*
 * Ties the main window to the desktop. A checkable menu item decides whether a tray icon should
 * exist, an event filter on the window turns its close into a hide while that icon shows, and
 * notices go to the icon's balloon or to the session bus's notification service. refresh() is the
 * only place that creates the icon and sets whether it is visible; it runs at construction, on
 * each toggle, and whenever the window's button menu opens. quit() sets a flag before closing the
 * window so that the filter lets that close through.
 */
#include "app/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "app/app_texts.h"
#include "app/clipboard_watcher.h"
#include "app/main_window.h"
#include "app/program_settings.h"
#include "app/qt_text.h"

namespace quelmarv {
namespace {

// How long the tray balloon stays up, passed to showMessage in milliseconds.
constexpr int kBalloonMilliseconds = 8000;

// The desktop's notification service, without waiting for its answer: a desktop without one
// simply shows nothing.
void send_to_notification_service(const DesktopNotice& notice) {
  // Sent with send(), not call(), so the GUI thread never blocks; any reply, error or not, is
  // never read.
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  const QVariantMap hints{
      {QStringLiteral("desktop-entry"), QStringLiteral("io.github.quelmarv.Quelmarv")},
      {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)}};
  // Notify's arguments in order: application name, id to replace (0: a new notice), icon, summary,
  // body, no actions, hints, timeout.
  call << QStringLiteral("Quelmarv") << 0U << QStringLiteral("quelmarv") << notice.title
       << notice.text << QStringList() << hints << -1;
  QDBusConnection::sessionBus().send(call);
}

}  // namespace

TrayIcon::TrayIcon(MainWindow& window, TrayOptions options, QString settings_file)
    : window_(window), options_(std::move(options)), settings_file_(std::move(settings_file)) {
  option_ = new QAction(to_qstring(kTextTrayItem), this);
  option_->setObjectName(QStringLiteral("托盘图标"));
  option_->setCheckable(true);
  // Starts from the stored choice; whether the icon actually shows also depends on the desktop,
  // which refresh() checks.
  option_->setChecked(options_.wanted);
  QMenu& button_menu = window_.button_menu();
  button_menu.addAction(option_);
  // The disabled item says why in its tooltip.
  button_menu.setToolTipsVisible(true);
  // Checking again on aboutToShow catches a tray that appeared or vanished since the menu last
  // opened.
  connect(&button_menu, &QMenu::aboutToShow, this, &TrayIcon::refresh);
  connect(option_, &QAction::triggered, this, [this](bool on) {
    // Saved only when a settings file was given; Qt has already toggled the check state before
    // this runs.
    if (!settings_file_.isEmpty()) save_tray_choice(on, settings_file_);
    refresh();
  });

  menu_ = std::make_unique<QMenu>();
  menu_->setObjectName(QStringLiteral("托盘菜单"));
  QAction* show = menu_->addAction(to_qstring(kTextTrayShowItem));
  show->setObjectName(QStringLiteral("托盘_显示窗口"));
  connect(show, &QAction::triggered, this, &TrayIcon::show_window);
  // The window's own action, so clipboard watching stays one state in both menus.
  menu_->addAction(&window_.clipboard_watching_item());
  menu_->addSeparator();
  QAction* quit_item = menu_->addAction(to_qstring(kTextTrayQuitItem));
  quit_item->setObjectName(QStringLiteral("托盘_退出"));
  connect(quit_item, &QAction::triggered, this, &TrayIcon::quit);

  connect(
      &window_.clipboard_watcher(), &ClipboardWatcher::link_copied, this,
      [this](const QString& link) {
        // Goes through notify(), so nothing is shown while one of the program's windows is active.
        notify({.title = QStringLiteral("Quelmarv"), .text = to_qstring(kTextLinkTaken).arg(link)});
      });
  // Lets eventFilter see the window's close events before the window does.
  window_.installEventFilter(this);
  refresh();
}

TrayIcon::~TrayIcon() {
  // Removed so the window never calls the filter of a destroyed TrayIcon.
  window_.removeEventFilter(this);
}

bool TrayIcon::is_available() const {
  // A probe given in the options takes precedence over Qt's own tray detection.
  return options_.is_available ? options_.is_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

QString TrayIcon::unavailable_reason() const {
  return is_available() ? QString() : to_qstring(kTextNoTray);
}

bool TrayIcon::is_shown() const {
  return icon_ != nullptr && icon_->isVisible();
}

bool TrayIcon::closing_hides_window() const {
  // False once quit() has run, so the quit item really ends the program instead of hiding the
  // window.
  return !is_quitting_ && option_->isChecked() && is_shown();
}

void TrayIcon::refresh() {
  const bool available = is_available();
  option_->setEnabled(available);
  const QString reason = unavailable_reason();
  option_->setToolTip(available ? option_->text() : reason);
  option_->setStatusTip(reason);
  const bool shown = available && option_->isChecked();
  // The icon is created once, lazily, and afterwards only shown or hidden; unchecking the item or
  // losing the tray hides it but keeps the object.
  if (shown && icon_ == nullptr) {
    icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/quelmarv.svg")));
    icon_->setToolTip(window_.windowTitle());
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              // A single or double click brings the window back; the context menu set above
              // handles the other clicks.
              if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                show_window();
            });
  }
  if (icon_ != nullptr) icon_->setVisible(shown);
}

void TrayIcon::show_window() {
  // Clears only the minimised bit, so a maximised window comes back maximised.
  window_.setWindowState((window_.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_.show();
  window_.raise();
  window_.activateWindow();
  // Without this, a dialog open over the window would end up behind the raised window.
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != &window_) {
    modal->raise();
    modal->activateWindow();
  }
}

void TrayIcon::quit() {
  // Set before close() so that eventFilter lets this close event through.
  is_quitting_ = true;
  window_.close();
}

void TrayIcon::notify(const DesktopNotice& notice) {
  // Non-null while any window of this application has the focus, dialogs included.
  if (QApplication::activeWindow() != nullptr) return;
  deliver(notice);
}

void TrayIcon::notify_download_ended(const QString& name, bool ok, const QString& text) {
  notify({.title = to_qstring(ok ? kTextDownloadEnded : kTextDownloadNotEnded).arg(name),
          .text = text,
          .is_failure = !ok});
}

void TrayIcon::deliver(const DesktopNotice& notice) {
  // The balloon is used only while the icon is visible; a deliver hook in the options gets the
  // chosen route instead of delivering here.
  const NoticeRoute route = is_shown() ? NoticeRoute::kTray : NoticeRoute::kNotificationService;
  if (options_.deliver) {
    options_.deliver(notice, route);
  } else if (route == NoticeRoute::kTray) {
    // icon_ is non-null here because is_shown() required it.
    icon_->showMessage(notice.title, notice.text,
                       notice.is_failure ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                       kBalloonMilliseconds);
  } else {
    send_to_notification_service(notice);
  }
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Close && closing_hides_window()) {
    // Ignoring the event and returning true keeps the window open and stops further handling, so
    // the program keeps running.
    event->ignore();
    window_.hide();
    // Only the first hide tells the user the program is still running; later hides say nothing.
    if (!told_still_running_) {
      told_still_running_ = true;
      deliver({.title = QStringLiteral("Quelmarv"), .text = to_qstring(kTextStillRunning)});
    }
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quelmarv
