#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download_list_model.h"
#include "app/qt_page_fetcher.h"
#include "site/aria2_agent.h"
#include "site/download_flows.h"
#include "site/download_queue.h"
#include "site/site_file.h"
#include "site/views.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace quelmarv {

class QtOutsideWorld;

// 获取下载地址: one file's captcha, code, links and hand-off buttons. A new instance each time,
// opened application-modal by the main window's flows without waiting for it, for the file it
// is given; it keeps that file's links itself, so a new window starts with none. Its captcha and
// retrieval run on the network engine through the window's own fetcher; their results are
// rendered on the GUI thread, and a window that has gone cancels its requests and never sees
// their answers.
//
// In queue mode (several files chosen in the list) a table of the files sits above the captcha:
// one captcha after another, each code getting that file's links. 复制地址 and 迅雷下载 then act on
// every file, 浏览器下载 on the table's selected row, 本地下载 on the selected row or, with none
// selected, on every file that has its links.
//
// 本地下载 starts Quelmarv's own download in the program's download list, 迅雷下载 hands the file
// to aria2, which the list follows; while the window is open it shows how each of its downloads
// stands (the status pane, or the file's progress cell in queue mode). The downloads go on when
// it closes.
class DownloadWindow final : public QDialog, public DownloadWindowView {
  Q_OBJECT

 public:
  // `name`: the file's name as its row gave it; empty when the window is for a link, and then
  // the title names the file's ID.
  DownloadWindow(SiteFile file, std::string name, QtOutsideWorld& world, QWidget* parent = nullptr);
  DownloadWindow(SiteFile file, QtOutsideWorld& world, QWidget* parent = nullptr)
      : DownloadWindow(std::move(file), {}, world, parent) {}
  // Queue mode, for `files` (two or more, as a rule).
  DownloadWindow(std::vector<QueueEntry> files, QtOutsideWorld& world, QWidget* parent = nullptr);
  ~DownloadWindow() override;

  // The queue's table columns.
  enum QueueColumn { kQueueName, kQueueState, kQueueLink, kQueueProgress, kQueueColumnCount };

  // DownloadWindowView
  void set_status(const std::string& text) override;
  void show_message(const MessageBoxContent& box) override;

  void set_picture(const Bytes& image);
  std::string code_text() const;
  void set_address_text(const std::string& text);
  void set_get_address_enabled(bool enabled);
  // Pane 1 of 状态条1; a new status clears the cause beside it.
  void show_status(const QString& text);
  QString status_text() const;
  // Why the last request failed, beside the status (its address in the tooltip).
  void show_cause(const FetchFailure& failure);
  QString cause_text() const;

  // A retrieval's result, in this order: the links box, the message box, the status, the
  // get-address button enabled again. Links are kept as this window's (the single file's).
  void show_retrieval(const RetrievalResult& result);

  // The file this window is for, and its links once a retrieval has brought them.
  const SiteFile& file() const { return file_; }
  const std::optional<FileLinks>& links() const { return links_; }

  int requests_in_flight() const { return fetcher_.requests_in_flight(); }
  // The queue of queue mode; null for one file.
  const DownloadQueue* queue() const { return queue_.get(); }

 protected:
  void done(int result) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_controls();
  // "获取下载地址 - NAME": the file's name, else its ID; in queue mode the file whose captcha is
  // shown.
  void show_title();
  void on_first_activation();
  void build_queue_table();
  void start_captcha();
  void start_retrieval();
  void show_queued_file(std::size_t index);
  // The hand-off buttons of queue mode.
  void copy_all_local_links();
  void hand_all_to_aria2();
  void download_queued_files();
  // The links the browser buttons act on: the window's, or in queue mode the selected row's
  // (null for none; with no row selected, `chosen` is false and the user has been told).
  const FileLinks* selected_links(bool& chosen);
  void show_captcha(const CaptchaResult& captcha);
  void show_retrieval_start();

  // The downloads of this window's files, by `row`: the queue's row, nullopt for the single
  // file. Hands `link` to aria2; the result lands here while the window is open.
  void hand_to_aria2(const std::string& link, const SiteFile& file, std::optional<std::size_t> row,
                     const std::string& name);
  // Starts Quelmarv's own download of `address`; `name` until the answer names the file.
  void download(const std::string& address, const SiteFile& file, std::optional<std::size_t> row,
                const std::string& name);
  // Whether a download of the file at `row` is on its way.
  bool is_downloading(std::optional<std::size_t> row) const;
  void show_download(DownloadKey key);
  void show_progress(std::optional<std::size_t> row, const QString& text);

  SiteFile file_;
  std::string name_;
  std::optional<FileLinks> links_;
  QtOutsideWorld& world_;
  QtPageFetcher fetcher_;
  // Declared after the fetcher: it goes first, before the fetcher drops what is on its way.
  std::unique_ptr<DownloadQueue> queue_;
  QTableView* queue_table_ = nullptr;
  QStandardItemModel* queue_model_ = nullptr;
  // The downloads this window started and shows, with their files' rows.
  std::map<DownloadKey, std::optional<std::size_t>> followed_;
  bool activated_ = false;
  // Whether the cause beside the status is the captcha's: a picture that comes later clears
  // only that one, never the cause of a download or a retrieval.
  bool cause_is_captchas_ = false;

  QLabel* picture_ = nullptr;
  QLineEdit* code_box_ = nullptr;
  QPushButton* get_address_button_ = nullptr;
  QPushButton* skip_button_ = nullptr;  // queue mode only
  QLineEdit* file_id_box_ = nullptr;    // 编辑框_地址, the file ID
  QLabel* file_id_label_ = nullptr;
  QLabel* usage_note_ = nullptr;
  QPlainTextEdit* links_box_ = nullptr;
  QLabel* status_pane_ = nullptr;
  QLabel* cause_pane_ = nullptr;
};

}  // namespace quelmarv
