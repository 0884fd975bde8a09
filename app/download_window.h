#pragma once

#include <QDialog>

#include "app/qt_page_fetcher.h"
#include "site/app_state.h"
#include "site/views.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quelmarv {

// 获取下载地址: one file's captcha, code, links and hand-off buttons. A new instance each time,
// opened application-modal by the main window's flows without waiting for it. Its captcha and
// retrieval run on the network engine through the window's own fetcher; their results are applied
// on the GUI thread, and a window that has gone cancels its requests and never sees their answers.
class DownloadWindow final : public QDialog, public DownloadWindowView {
  Q_OBJECT

 public:
  DownloadWindow(AppState& state, OutsideWorld& world, QWidget* parent = nullptr);
  ~DownloadWindow() override;

  // DownloadWindowView
  void set_picture(const Bytes& image) override;
  std::string code_text() const override;
  std::string address_text() const override;
  void set_address_text(const std::string& text) override;
  void set_get_address_enabled(bool enabled) override;
  void set_status(const std::string& text) override;
  void show_message(const MessageBoxContent& box) override;

  void show_status(const QString& text);
  QString status_text() const;

  DownloadWindowView& view() { return *this; }
  int requests_in_flight() const { return fetcher_.requests_in_flight(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_controls();
  void on_first_activation();
  void start_captcha();
  void start_retrieval();

  AppState& state_;
  OutsideWorld& world_;
  QtPageFetcher fetcher_;
  // The links box's text as the program last wrote it (the box is read-only for the user).
  std::string address_;
  bool activated_ = false;

  QLabel* picture_ = nullptr;
  QLineEdit* code_box_ = nullptr;
  QPushButton* get_address_button_ = nullptr;
  QLineEdit* file_id_box_ = nullptr;  // 编辑框_地址, the file ID
  QLabel* file_id_label_ = nullptr;
  QLabel* usage_note_ = nullptr;
  QPlainTextEdit* links_box_ = nullptr;
  QLabel* status_pane_ = nullptr;
};

}  // namespace quelmarv
