#include "app/app_shell.h"

#include "app/download_window.h"
#include "app/link_intake.h"
#include "app/main_window.h"
#include "app/program_settings.h"
#include "net/web_access.h"

namespace quelmarv {

AppShell::AppShell(Options options)
    : options_(std::move(options)),
      world_(std::make_unique<QtOutsideWorld>(options_.aria2,
                                              [this](const QString& text) { report(text); })) {
  MainWindow::Hooks hooks{
      .open_download_window =
          [this](SiteFile file, std::function<void()> closed) {
            open_download_window(std::move(file), std::move(closed));
          },
      .open_queue_window =
          [this](std::vector<QueueEntry> files, std::function<void()> closed) {
            open_queue_window(std::move(files), std::move(closed));
          },
      .clipboard_watching_changed =
          [this](bool on) {
            if (!options_.settings_file.isEmpty())
              save_clipboard_watching(on, options_.settings_file);
          },
      .closed =
          [this] {
            shutdown();
            if (options_.quit) options_.quit();
          },
  };
  main_window_ = std::make_unique<MainWindow>(*world_, std::move(hooks));
  main_window_->set_clipboard_watching(options_.watch_clipboard);
  tray_ = std::make_unique<TrayIcon>(*main_window_, options_.tray, options_.settings_file);
  drops_ =
      std::make_unique<LinkDropFilter>([this](const QStringList& texts) { take_links(texts); });
  drops_->watch(*main_window_);
}

AppShell::~AppShell() {
  shutdown();
  drops_.reset();
  tray_.reset();
  main_window_.reset();
  world_.reset();
}

DownloadWindow* AppShell::download_window() const {
  return download_window_.data();
}

void AppShell::open_download_window(SiteFile file, std::function<void()> closed) {
  if (shutting_down_) return;
  show_download_window(new DownloadWindow(std::move(file), *world_, main_window_.get()),
                       std::move(closed));
}

void AppShell::open_queue_window(std::vector<QueueEntry> files, std::function<void()> closed) {
  if (shutting_down_) return;
  show_download_window(new DownloadWindow(std::move(files), *world_, main_window_.get()),
                       std::move(closed));
}

void AppShell::show_download_window(DownloadWindow* window, std::function<void()> closed) {
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowModality(Qt::ApplicationModal);
  download_window_ = window;
  if (closed) {
    QObject::connect(window, &QDialog::finished, main_window_.get(),
                     [closed = std::move(closed)] { closed(); });
  }
  window->show();
}

void AppShell::shutdown() {
  if (shutting_down_) return;
  shutting_down_ = true;
  if (download_window_) download_window_->reject();
  cancel_all_requests();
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

void AppShell::report(const QString& text) {
  if (download_window_) {
    download_window_->show_status(text);
  } else if (main_window_) {
    main_window_->show_status(text);
  }
}

}  // namespace quelmarv
