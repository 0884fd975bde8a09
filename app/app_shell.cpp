/*
 * AppShell builds the running program's parts and wires them together: a DownloadList, a
 * SleepInhibitor that follows the list's active_changed signal, a QtOutsideWorld over the list,
 * the MainWindow whose hooks call back into the shell, the tray icon and a link-drop filter.
 * Windows and dialogs it opens are heap objects deleted on close and tracked through QPointer
 * members, so each pointer reads null once its window is gone. Once shutdown has run,
 * shutting_down_ makes every entry point that would open a window or take links return at once.
 * The destructor shuts down first, then releases the parts in the reverse of their building order.
 */
#include "app/app_shell.h"

#include <QAction>
#include <QDockWidget>
#include <QMessageBox>

#include "app/app_texts.h"
#include "app/download_list_view.h"
#include "app/download_window.h"
#include "app/link_intake.h"
#include "app/main_window.h"
#include "app/program_settings.h"
#include "app/qt_text.h"
#include "app/speed_limit_dialog.h"

namespace quelmarv {

// The initializers read options_ after it has been moved in; this works because options_ is
// declared before every other member and so is built first.
AppShell::AppShell(Options options)
    : options_(std::move(options)),
      downloads_(
          std::make_unique<DownloadList>(options_.aria2, options_.downloads.manager_options())),
      sleep_inhibitor_(std::make_unique<SleepInhibitor>(
          options_.sleep_bus.value_or(QDBusConnection::systemBus()),
          to_qstring(kTextSleepLockReason))),
      world_(std::make_unique<QtOutsideWorld>(*downloads_)) {
  // The keep-awake lock is wanted exactly while the list reports active downloads.
  QObject::connect(downloads_.get(), &DownloadList::active_changed, sleep_inhibitor_.get(),
                   &SleepInhibitor::set_wanted);
  // Each hook captures this; the main window is owned by the shell, so the shell outlives every
  // call a hook can make.
  MainWindow::Hooks hooks{
      .open_download_window =
          [this](SiteFile file, std::string name, std::function<void()> closed) {
            open_download_window(std::move(file), std::move(name), std::move(closed));
          },
      .open_queue_window =
          [this](std::vector<QueueEntry> files, std::function<void()> closed) {
            open_queue_window(std::move(files), std::move(closed));
          },
      .clipboard_watching_changed =
          [this](bool on) {
            // An empty settings file means the choice is not remembered.
            if (!options_.settings_file.isEmpty())
              save_clipboard_watching(on, options_.settings_file);
          },
      .closed =
          [this] {
            // shutdown runs before the quit callback, which may be empty.
            shutdown();
            if (options_.quit) options_.quit();
          },
      .may_close = [this] { return may_close_main_window(); },
  };
  // The main window is built against world_, so world_ must already exist.
  main_window_ = std::make_unique<MainWindow>(*world_, std::move(hooks));
  main_window_->set_clipboard_watching(options_.watch_clipboard);
  // The dock's show/hide action becomes an item of the menu button's menu.
  QDockWidget* list = add_download_list_dock(*main_window_, *downloads_);
  main_window_->add_menu_action(list->toggleViewAction());
  // Parented to the main window, so it is deleted with the window.
  auto* speed_limit = new QAction(to_qstring(kTextSpeedLimitItem), main_window_.get());
  speed_limit->setObjectName(QStringLiteral("限速"));
  QObject::connect(speed_limit, &QAction::triggered, main_window_.get(),
                   [this] { open_speed_limit_dialog(); });
  main_window_->add_menu_action(speed_limit);
  // The tray needs the main window it hides and shows, so it comes after it.
  tray_ = std::make_unique<TrayIcon>(*main_window_, options_.tray, options_.settings_file);
  drops_ =
      std::make_unique<LinkDropFilter>([this](const QStringList& texts) { take_links(texts); });
  drops_->watch(*main_window_);
  // The desktop hears of a download that has ended while the user looks elsewhere.
  QObject::connect(downloads_.get(), &DownloadList::ended, main_window_.get(),
                   [this](DownloadKey key) {
                     // The row may already have been removed by the time the signal arrives.
                     const DownloadEntry* entry = downloads_->entry(key);
                     // A cancel the user asked for raises no desktop notice.
                     if (entry == nullptr || entry->state == DownloadState::kCancelled) return;
                     const bool ok = entry->state == DownloadState::kDone;
                     // A finished download's notice carries its path; a failed one's carries the
                     // cause.
                     tray_->notify_download_ended(to_qstring(entry->name), ok,
                                                  to_qstring(ok ? entry->path : entry->cause));
                   });
}

AppShell::~AppShell() {
  shutdown();
  drops_.reset();
  tray_.reset();
  main_window_.reset();
  world_.reset();
  sleep_inhibitor_.reset();
  downloads_.reset();
}

DownloadWindow* AppShell::download_window() const {
  return download_window_.data();
}

SpeedLimitDialog* AppShell::speed_limit_dialog() const {
  return speed_limit_dialog_.data();
}

// Window-modal without a loop of its own: the answer comes through `accepted`.
void AppShell::open_speed_limit_dialog() {
  // A dialog that is already open is brought forward instead of opening a second one.
  if (shutting_down_) return;
  if (speed_limit_dialog_) {
    speed_limit_dialog_->raise();
    speed_limit_dialog_->activateWindow();
    return;
  }
  // The list keeps bytes per second and the dialog shows KiB/s, e.g. 2,097,152 B/s opens as 2048.
  auto* dialog = new SpeedLimitDialog(downloads_->speed_limit() / 1024, main_window_.get());
  // Deleted on close, so the QPointer turns null and the next call builds a fresh dialog.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::accepted, main_window_.get(), [this, dialog] {
    const std::uint64_t kib = dialog->kib_per_second();
    // Back to bytes per second: 512 KiB/s becomes 524,288, applied to the list at once.
    downloads_->set_speed_limit(kib * 1024);
    if (!options_.settings_file.isEmpty()) save_speed_limit(to_utf8(options_.settings_file), kib);
  });
  speed_limit_dialog_ = dialog;
  // open() returns at once; the result arrives only through the accepted connection above.
  dialog->open();
}

void AppShell::open_download_window(SiteFile file, std::string name, std::function<void()> closed) {
  if (shutting_down_) return;
  show_download_window(
      new DownloadWindow(std::move(file), std::move(name), *world_, main_window_.get()),
      std::move(closed));
}

void AppShell::open_queue_window(std::vector<QueueEntry> files, std::function<void()> closed) {
  if (shutting_down_) return;
  show_download_window(new DownloadWindow(std::move(files), *world_, main_window_.get()),
                       std::move(closed));
}

void AppShell::show_download_window(DownloadWindow* window, std::function<void()> closed) {
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Application-modal: the main window takes no input while a download window is up.
  window->setWindowModality(Qt::ApplicationModal);
  // Only the latest window is tracked, so download_window() and shutdown see that one.
  download_window_ = window;
  if (closed) {
    // With the main window as context, `closed` is not run once the main window is gone.
    QObject::connect(window, &QDialog::finished, main_window_.get(),
                     [closed = std::move(closed)] { closed(); });
  }
  window->show();
}

// The question does not wait in a loop of its own: the close is refused now, and a "yes"
// closes the window again once the downloads are cancelled. Closing again while the question
// is up asks nothing more.
bool AppShell::may_close_main_window() {
  // After a "yes", closing_cancels_downloads_ lets the second close go through without asking.
  if (shutting_down_ || closing_cancels_downloads_) return true;
  // Counts only Quelmarv's own downloads; tasks handed to aria2 do not hold the window open.
  const int running = downloads_->unfinished();
  if (running == 0) return true;
  // While the question is up, a further close is refused without a second question.
  if (close_question_) return false;
  auto* question = new QMessageBox(QMessageBox::Question, to_qstring(kTextCancelDownloadsCaption),
                                   to_qstring(kTextCancelDownloadsQuestion).arg(running),
                                   QMessageBox::Yes | QMessageBox::No, main_window_.get());
  question->setObjectName(QStringLiteral("取消下载询问框"));
  question->setDefaultButton(QMessageBox::No);
  question->setAttribute(Qt::WA_DeleteOnClose);
  question->setWindowModality(Qt::ApplicationModal);
  QObject::connect(question, &QMessageBox::finished, main_window_.get(), [this](int answer) {
    // Cleared first, so a later close after a "no" asks again.
    close_question_ = nullptr;
    if (answer != QMessageBox::Yes) return;
    closing_cancels_downloads_ = true;
    downloads_->cancel_all();
    // This close calls may_close_main_window again, which now returns true.
    main_window_->close();
  });
  close_question_ = question;
  question->show();
  return false;
}

void AppShell::close_without_asking() {
  closing_cancels_downloads_ = true;
  downloads_->cancel_all();
  // The handler sees "no" and closes nothing itself; the tray's quit below ends the program.
  if (close_question_) close_question_->done(QMessageBox::No);
  // Ends the program even while the tray icon would keep it.
  tray_->quit();
}

void AppShell::shutdown() {
  // Runs once: it is reached from the closed hook and again from the destructor.
  if (shutting_down_) return;
  shutting_down_ = true;
  // Both are deleted on close, so rejecting them also frees them.
  if (download_window_) download_window_->reject();
  if (speed_limit_dialog_) speed_limit_dialog_->reject();
  if (close_question_) close_question_->done(QMessageBox::No);
  // Cancelled through the list first, so that their .part files go.
  downloads_->shutdown();
  http_engine().cancel_all();
}

void AppShell::take_links(const QStringList& texts) {
  if (!shutting_down_) take_outside_links(*main_window_, texts);
}

void AppShell::bring_forward() {
  if (!shutting_down_) tray_->show_window();
}

void AppShell::quit() {
  tray_->quit();
}

}  // namespace quelmarv
