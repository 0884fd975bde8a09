#pragma once

#include <QDialog>
#include <QPointer>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "site/app_state.h"
#include "site/views.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quelmarv {

class DownloadWindow;
class WorkerThreads;

// The download window as its worker threads reach it. Writes are queued onto the GUI thread
// and dropped there once the window has gone; reads come from values mirrored under a lock, so
// a worker never waits for the GUI thread to read a box (which could be waiting itself).
class DownloadWindowLink final : public DownloadWindowView,
                                 public std::enable_shared_from_this<DownloadWindowLink> {
 public:
  explicit DownloadWindowLink(DownloadWindow* window);

  void set_picture(const Bytes& image) override;
  std::string code_text() const override;
  std::string address_text() const override;
  void set_address_text(const std::string& text) override;
  void set_get_address_enabled(bool enabled) override;
  void set_status(const std::string& text) override;
  void show_message_and_wait(const MessageBoxSpec& box) override;

  // GUI thread: the code box changed; the window is going away.
  void mirror_code(std::string code);
  void close();

 private:
  template <class Call>
  void on_gui_thread(Call call);

  QPointer<DownloadWindow> window_;  // read on the GUI thread only
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::string code_;
  std::string address_;
};

// 获取下载地址: one file's captcha, code, links and hand-off buttons. A new instance each time,
// shown modally by the main window's flows.
class DownloadWindow final : public QDialog {
  Q_OBJECT

 public:
  DownloadWindow(AppState& state, OutsideWorld& world, WorkerThreads& workers,
                 QWidget* parent = nullptr);
  ~DownloadWindow() override;

  // The worker side's calls, on the GUI thread.
  void show_picture(const Bytes& image);
  void show_address(const std::string& text);
  void set_get_address_enabled(bool enabled);
  void show_status(const QString& text);
  QString status_text() const;

  DownloadWindowView& view() { return *link_; }
  // The view as the worker threads hold it: it outlives the window.
  std::shared_ptr<DownloadWindowView> shared_view() const { return link_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_controls();
  void on_first_activation();
  void start_captcha();
  void start_retrieval();

  AppState& state_;
  OutsideWorld& world_;
  WorkerThreads& workers_;
  std::shared_ptr<DownloadWindowLink> link_;
  bool activated_ = false;

  QLabel* picture_ = nullptr;
  QLineEdit* code_box_ = nullptr;
  QPushButton* get_address_button_ = nullptr;
  QLineEdit* address_box_ = nullptr;  // 编辑框_地址, the file ID
  QPlainTextEdit* links_box_ = nullptr;
  QLabel* status_pane_ = nullptr;
};

}  // namespace quelmarv
