// Quelmarv's own downloads in the program: 下载列表 in the main window with its actions (open the
// folder, pause and continue, cancel, retry, remove), a retry the site no longer serves, closing
// the program while downloads run, 本地下载 for a queue of files, and the [download] settings
// with 限速… in the menu.

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/app_shell.h"
#include "app/download_list.h"
#include "app/download_list_view.h"
#include "app/download_window.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/speed_limit_dialog.h"
#include "app_test_support.h"
#include "net/http_engine.h"
#include "site/settings_file.h"
#include "site/site_base.h"
#include "tools/standin-site/standin_site.h"

using namespace quelmarv;
using testing::BrowserRecorder;
using testing::HeldFileServer;
using testing::MessageBoxAnswerer;

namespace {

constexpr char kCode[] = "7K3Q";

QByteArray bytes_of(const std::string& bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A download that has written to its .part (the list learns of the bytes only with the next
// report, which a stalled server never brings).
bool has_written(const DownloadEntry& entry) {
  return entry.state == DownloadState::kRunning && !entry.path.empty() &&
         QFileInfo(to_qstring(entry.path)).size() > 0;
}

QByteArray file_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class DownloadsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void the_list_shows_a_finished_download_and_opens_its_folder();
  void cancel_retry_and_remove_act_on_the_selected_download();
  void pause_and_continue_keep_what_came();
  void retry_of_a_link_the_site_no_longer_serves_says_to_get_links_again();
  void closing_with_downloads_running_asks_once_data();
  void closing_with_downloads_running_asks_once();
  void queue_downloads_each_file_with_its_progress_in_its_row();
  void a_download_that_ends_out_of_sight_is_told_to_the_desktop();
  void download_settings_decide_how_many_run_at_once();
  void the_speed_limit_is_set_from_the_menu_and_kept();

 private:
  // A new shell from `options_` (init makes the first).
  void make_shell();
  DownloadListView& view() {
    return *shell_->main_window().findChild<DownloadListView*>(QStringLiteral("下载列表_区"));
  }
  QAction& action(const char* name) { return *view().findChild<QAction*>(QString::fromUtf8(name)); }
  const DownloadEntry& entry(int row) { return shell_->downloads().model().at(row); }
  void select(int row) { view().table().selectRow(row); }
  // Opens a download window for `id`, gets its links with the code and returns the window.
  DownloadWindow* window_with_links(std::string_view id);

  QTemporaryDir folder_;
  QTemporaryDir settings_dir_;
  AppShell::Options options_;
  std::unique_ptr<standin::StandinSite> site_;
  std::unique_ptr<AppShell> shell_;
  std::unique_ptr<MessageBoxAnswerer> answerer_;
  int quits_ = 0;
  QList<DesktopNotice> notices_;
};

void DownloadsTest::init() {
  site_ = std::make_unique<standin::StandinSite>(standin::StandinOptions{.fixed_code = kCode});
  set_site_base(site_->base());
  clear_cookie_store();
  quits_ = 0;
  options_ = {};
  options_.aria2.rpc_url = "http://127.0.0.1:1/jsonrpc";
  options_.quit = [this] { ++quits_; };
  options_.settings_file = settings_dir_.filePath(QStringLiteral("quelmarv.ini"));
  notices_.clear();
  options_.tray.deliver = [this](const DesktopNotice& notice, NoticeRoute /*route*/) {
    notices_.append(notice);
  };
  make_shell();
  answerer_ = std::make_unique<MessageBoxAnswerer>();
}

void DownloadsTest::make_shell() {
  shell_.reset();
  shell_ = std::make_unique<AppShell>(options_);
  shell_->downloads().set_folder(folder_.path().toStdString());
  shell_->main_window().show();
  QVERIFY(QTest::qWaitForWindowExposed(&shell_->main_window()));
}

void DownloadsTest::cleanup() {
  answerer_.reset();
  shell_.reset();
  site_.reset();
  for (const QString& name : QDir(folder_.path()).entryList(QDir::Files))
    QFile::remove(QDir(folder_.path()).filePath(name));
  QFile::remove(options_.settings_file);
}

DownloadWindow* DownloadsTest::window_with_links(std::string_view id) {
  shell_->open_download_window({.site = site_->base(), .id = std::string(id)});
  DownloadWindow* window = shell_->download_window();
  if (window == nullptr) return nullptr;
  auto* picture = window->findChild<QLabel*>(QStringLiteral("图片框1"));
  if (!QTest::qWaitFor([&] { return !picture->pixmap().isNull(); }, 10000)) return nullptr;
  window->findChild<QLineEdit*>(QStringLiteral("编辑框_验证码"))->setText(kCode);
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_解析"))->click();
  if (!QTest::qWaitFor([&] { return window->links().has_value(); }, 10000)) return nullptr;
  return window;
}

// The list is hidden until a download comes; then it shows the file's row to its end, and
// 打开文件夹 hands the download folder to the desktop.
void DownloadsTest::the_list_shows_a_finished_download_and_opens_its_folder() {
  auto* dock = shell_->main_window().findChild<QDockWidget*>(QStringLiteral("下载列表_面板"));
  QVERIFY(dock != nullptr);
  QVERIFY(!dock->isVisible());
  QCOMPARE(dock->windowTitle(), QStringLiteral("下载列表"));
  auto* menu_button = shell_->main_window().findChild<QToolButton*>(QStringLiteral("按钮_菜单"));
  QVERIFY(menu_button->menu()->actions().contains(dock->toggleViewAction()));

  DownloadWindow* window = window_with_links(standin::kSmallFileId);
  QVERIFY(window != nullptr);
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_复制快车"))->click();
  QVERIFY(dock->isVisible());
  QCOMPARE(view().table().objectName(), QStringLiteral("下载列表"));
  QCOMPARE(view().table().model()->rowCount(), 1);

  const QString path = folder_.filePath(QStringLiteral("readme.txt"));
  QTRY_COMPARE(window->status_text(), QStringLiteral("下载完成：") + path);
  QCOMPARE(file_bytes(path), bytes_of(standin::file_content(standin::kSmallFileId)));
  const QAbstractItemModel& model = *view().table().model();
  QStringList titles;
  for (int column = 0; column < model.columnCount(); ++column)
    titles << model.headerData(column, Qt::Horizontal).toString();
  QCOMPARE(titles, QStringList({"文件名", "大小", "进度", "速度", "连接", "状态"}));
  QCOMPARE(testing::shown_rows(model),
           QList<QStringList>({{"readme.txt", "4.0 KB", "100%", "", "", "已完成"}}));
  QCOMPARE(model.index(0, DownloadListModel::kProgress).data(DownloadListModel::kPercentRole),
           QVariant(100));

  BrowserRecorder desktop;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
  const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
  select(0);
  QVERIFY(action("打开文件夹").isEnabled());
  QVERIFY(!action("取消下载").isEnabled());
  QVERIFY(!action("重试下载").isEnabled());
  QVERIFY(!action("暂停下载").isEnabled());
  QVERIFY(!action("继续下载").isEnabled());
  action("打开文件夹").trigger();
  QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(folder_.path())});
}

// A download the server never finishes: 取消 ends it and leaves no .part, 重试 asks the same
// address again, 从列表中移除 cancels the running one and takes its row away.
void DownloadsTest::cancel_retry_and_remove_act_on_the_selected_download() {
  HeldFileServer server;
  DownloadList& downloads = shell_->downloads();
  downloads.start(server.url(), {}, {});
  QTRY_VERIFY(has_written(entry(0)));
  const QString part = to_qstring(entry(0).path);
  QVERIFY2(part.endsWith(QStringLiteral(".part")), qPrintable(part));
  QVERIFY(QFile::exists(part));
  QCOMPARE(to_qstring(entry(0).name), QStringLiteral("held.bin"));
  QVERIFY(entry(0).percent.has_value());

  select(0);
  QVERIFY(action("取消下载").isEnabled());
  QVERIFY(!action("重试下载").isEnabled());
  action("取消下载").trigger();
  QTRY_COMPARE(entry(0).state, DownloadState::kCancelled);
  QVERIFY(!QFile::exists(part));
  QVERIFY(QDir(folder_.path()).isEmpty());
  QTRY_VERIFY(action("重试下载").isEnabled());
  QVERIFY(!action("取消下载").isEnabled());

  action("重试下载").trigger();
  QTRY_VERIFY(has_written(entry(0)));
  QCOMPARE(server.requests(), 2);
  QCOMPARE(downloads.model().rowCount(), 1);
  const QString retried_part = to_qstring(entry(0).path);
  QVERIFY(QFile::exists(retried_part));

  action("从列表中移除").trigger();
  QCOMPARE(downloads.model().rowCount(), 0);
  QTRY_VERIFY(!QFile::exists(retried_part));
  QTRY_COMPARE(downloads.unfinished(), 0);
  QVERIFY(QDir(folder_.path()).isEmpty());
}

// 暂停 ends the transfer and keeps the .part with what came; 继续 asks the server again; 全部暂停
// and 全部继续 act on every row; 取消 still removes a paused download's .part. A paused download
// does not keep the computer awake.
void DownloadsTest::pause_and_continue_keep_what_came() {
  HeldFileServer server;
  DownloadList& downloads = shell_->downloads();
  downloads.start(server.url(), {}, {});
  QTRY_VERIFY(has_written(entry(0)));
  const QString part = to_qstring(entry(0).path);
  select(0);
  QVERIFY(action("暂停下载").isEnabled());
  QVERIFY(!action("继续下载").isEnabled());
  QVERIFY(action("全部暂停").isEnabled());
  QVERIFY(!action("全部继续").isEnabled());
  QVERIFY(shell_->sleep_inhibitor().is_wanted());

  action("暂停下载").trigger();
  QTRY_COMPARE(entry(0).state, DownloadState::kPaused);
  const QModelIndex state = view().table().model()->index(0, DownloadListModel::kState);
  QCOMPARE(state.data().toString(), QStringLiteral("已暂停"));
  QVERIFY(QFileInfo(part).size() > 0);
  QVERIFY(!shell_->sleep_inhibitor().is_wanted());
  QVERIFY(action("继续下载").isEnabled());
  QVERIFY(action("全部继续").isEnabled());
  QVERIFY(!action("暂停下载").isEnabled());
  QVERIFY(!action("全部暂停").isEnabled());
  QVERIFY(action("取消下载").isEnabled());
  QCOMPARE(downloads.unfinished(), 1);

  action("继续下载").trigger();
  QTRY_COMPARE(server.requests(), 2);
  QTRY_COMPARE(entry(0).state, DownloadState::kRunning);
  QVERIFY(shell_->sleep_inhibitor().is_wanted());
  QTRY_VERIFY(action("全部暂停").isEnabled());

  action("全部暂停").trigger();
  QTRY_COMPARE(entry(0).state, DownloadState::kPaused);
  action("取消下载").trigger();
  QTRY_COMPARE(entry(0).state, DownloadState::kCancelled);
  QVERIFY(QDir(folder_.path()).isEmpty());
  QVERIFY(!action("继续下载").isEnabled());
}

// The site serves a file only to the session that passed its captcha: a download cancelled
// while that session lived is tried again once it has gone, gets a page, and the list says to
// get the links again.
void DownloadsTest::retry_of_a_link_the_site_no_longer_serves_says_to_get_links_again() {
  DownloadWindow* window = window_with_links(standin::kLargeFileId);
  QVERIFY(window != nullptr);
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_复制快车"))->click();
  // At once: 50 MB cannot have come yet.
  shell_->downloads().cancel(entry(0).key);
  QTRY_COMPARE(entry(0).state, DownloadState::kCancelled);
  QCOMPARE(window->status_text(),
           QStringLiteral("已取消下载 ") + to_qstring(standin::file_name(standin::kLargeFileId)));
  window->close();
  QTRY_COMPARE(shell_->download_window(), nullptr);

  clear_cookie_store();
  select(0);
  QTRY_VERIFY(action("重试下载").isEnabled());
  action("重试下载").trigger();
  QCOMPARE(entry(0).state, DownloadState::kWaiting);
  QTRY_COMPARE(entry(0).state, DownloadState::kFailed);
  const QModelIndex state = view().table().model()->index(0, DownloadListModel::kState);
  QCOMPARE(state.data().toString(), QStringLiteral("下载地址已失效，请重新获取下载地址"));
  QVERIFY2(entry(0).cause.find("403") != std::string::npos, entry(0).cause.c_str());
  QCOMPARE(shell_->downloads().model().rowCount(), 1);
  QVERIFY(QDir(folder_.path()).isEmpty());
}

void DownloadsTest::closing_with_downloads_running_asks_once_data() {
  QTest::addColumn<bool>("by_signal");
  QTest::newRow("the close box") << false;
  QTest::newRow("a termination signal") << true;
}

// Closing asks one question for all the running downloads, however often the close box is
// pressed: "no" leaves everything running, "yes" cancels them and ends the program. A
// termination signal cancels them without asking.
void DownloadsTest::closing_with_downloads_running_asks_once() {
  QFETCH(bool, by_signal);
  HeldFileServer server;
  DownloadList& downloads = shell_->downloads();
  downloads.start(server.url(), {}, {});
  downloads.start(server.url(), {}, {});
  QTRY_VERIFY(has_written(entry(0)) && has_written(entry(1)));
  const QString parts[] = {to_qstring(entry(0).path), to_qstring(entry(1).path)};
  MainWindow& main_window = shell_->main_window();

  if (!by_signal) {
    answerer_->question_answer = QMessageBox::No;
    main_window.close();
    main_window.close();
    QTRY_COMPARE(answerer_->seen().size(), 1);
    QCOMPARE(answerer_->seen()[0].icon, QMessageBox::Question);
    QCOMPARE(answerer_->seen()[0].text,
             QStringLiteral("还有 2 个下载正在进行。退出将取消这些下载，确定要退出吗？"));
    QTRY_VERIFY(shell_->main_window().findChild<QMessageBox*>() == nullptr);
    QVERIFY(main_window.isVisible());
    QCOMPARE(quits_, 0);
    QCOMPARE(downloads.unfinished(), 2);

    answerer_->question_answer = QMessageBox::Yes;
    main_window.close();
    QTRY_COMPARE(answerer_->seen().size(), 2);
  } else {
    shell_->close_without_asking();
    QCOMPARE(answerer_->seen().size(), 0);
  }
  QTRY_VERIFY(!main_window.isVisible());
  QCOMPARE(quits_, 1);
  QTRY_COMPARE(downloads.unfinished(), 0);
  for (int row = 0; row < 2; ++row) QCOMPARE(entry(row).state, DownloadState::kCancelled);
  for (const QString& part : parts) QVERIFY(!QFile::exists(part));
  QCOMPARE(answerer_->seen().size(), by_signal ? 0 : 2);
}

// In queue mode 本地下载 with no row selected downloads every file that has its links, each
// file's progress cell following its own download to the saved path.
void DownloadsTest::queue_downloads_each_file_with_its_progress_in_its_row() {
  std::vector<QueueEntry> files;
  for (const char* id : {"10004", "10001"}) {
    files.push_back({.row = ListingRow(id, standin::file_name(id), site_->file_link(id), "", "0"),
                     .file = {.site = site_->base(), .id = id}});
  }
  auto* window = new DownloadWindow(std::move(files), shell_->world());
  window->setAttribute(Qt::WA_DeleteOnClose);
  const auto close = qScopeGuard([window = QPointer(window)] {
    if (window) window->close();
  });
  window->show();
  auto* table = window->findChild<QTableView*>(QStringLiteral("超级列表框_队列"));
  auto* code_box = window->findChild<QLineEdit*>(QStringLiteral("编辑框_验证码"));
  for (int row = 0; row < 2; ++row) {
    QTRY_VERIFY(window->queue()->current() == std::size_t(row) &&
                window->queue()->file(row).state == QueuedFileState::kCaptchaShown);
    code_box->setText(kCode);
    QTest::keyClick(code_box, Qt::Key_Return);
  }
  QTRY_COMPARE(table->model()->index(1, 1).data().toString(), QStringLiteral("已获取"));

  table->clearSelection();
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_复制快车"))->click();
  QCOMPARE(shell_->downloads().model().rowCount(), 2);
  const QString done = QStringLiteral("下载完成：");
  for (int row = 0; row < 2; ++row) {
    const std::string id = row == 0 ? "10004" : "10001";
    const QString path = folder_.filePath(to_qstring(standin::file_name(id)));
    QTRY_COMPARE_WITH_TIMEOUT(table->model()->index(row, DownloadWindow::kQueueProgress).data(),
                              QVariant(done + path), 30000);
    QCOMPARE(file_bytes(path), bytes_of(standin::file_content(id)));
  }
  QVERIFY(answerer_->seen().isEmpty());
}

// [download] max_files=1 reaches the list's downloads: a second download waits until the first
// has ended.
void DownloadsTest::download_settings_decide_how_many_run_at_once() {
  options_.downloads.max_files = 1;
  make_shell();
  HeldFileServer server;
  DownloadList& downloads = shell_->downloads();
  downloads.start(server.url(), {}, {});
  downloads.start(server.url(), {}, {});
  QTRY_VERIFY(has_written(entry(0)));
  QCOMPARE(server.requests(), 1);
  QCOMPARE(entry(1).state, DownloadState::kWaiting);
  downloads.cancel(entry(0).key);
  QTRY_VERIFY(has_written(entry(1)));
  QCOMPARE(server.requests(), 2);
}

// 限速… in the menu button's menu opens a dialog with the limit in KiB/s (0 shows as none); its
// OK applies the limit to the downloads and writes it to the settings file, its cancel changes
// nothing.
void DownloadsTest::the_speed_limit_is_set_from_the_menu_and_kept() {
  auto* menu_button = shell_->main_window().findChild<QToolButton*>(QStringLiteral("按钮_菜单"));
  auto* item = shell_->main_window().findChild<QAction*>(QStringLiteral("限速"));
  QVERIFY(item != nullptr);
  QVERIFY(menu_button->menu()->actions().contains(item));
  QCOMPARE(item->text(), QStringLiteral("限速…"));

  const auto open_dialog = [&]() -> QSpinBox* {
    item->trigger();
    SpeedLimitDialog* dialog = shell_->speed_limit_dialog();
    if (dialog == nullptr || !dialog->isVisible()) return nullptr;
    return dialog->findChild<QSpinBox*>(QStringLiteral("数值框_限速"));
  };
  QSpinBox* value = open_dialog();
  QVERIFY(value != nullptr);
  QCOMPARE(value->value(), 0);
  QCOMPARE(value->text(), QStringLiteral("不限速"));
  value->setValue(512);
  shell_->speed_limit_dialog()->findChild<QAbstractButton*>(QStringLiteral("按钮_确定"))->click();
  QCOMPARE(shell_->downloads().speed_limit(), 512u * 1024);
  QCOMPARE(download_settings(options_.settings_file.toStdString()).limit_kib, 512u);
  QTRY_COMPARE(shell_->speed_limit_dialog(), nullptr);

  value = open_dialog();
  QVERIFY(value != nullptr);
  QCOMPARE(value->value(), 512);
  value->setValue(1);
  shell_->speed_limit_dialog()->findChild<QAbstractButton*>(QStringLiteral("按钮_取消"))->click();
  QCOMPARE(shell_->downloads().speed_limit(), 512u * 1024);
  QCOMPARE(download_settings(options_.settings_file.toStdString()).limit_kib, 512u);

  // The next start takes it from the file.
  options_.downloads = download_settings(options_.settings_file.toStdString());
  make_shell();
  QCOMPARE(shell_->downloads().speed_limit(), 512u * 1024);
}

QUELMARV_QT_TEST_MAIN(DownloadsTest)
#include "app_downloads_test.moc"

// With every window of the program out of sight, the end of a download reaches the desktop:
// its name and path when saved, its cause when it failed; a cancelled one says nothing.
void DownloadsTest::a_download_that_ends_out_of_sight_is_told_to_the_desktop() {
  DownloadWindow* window = window_with_links(standin::kSmallFileId);
  QVERIFY(window != nullptr);
  const std::string local = window->links()->local;
  window->close();
  shell_->main_window().hide();
  QTRY_VERIFY(QApplication::activeWindow() == nullptr);

  DownloadList& downloads = shell_->downloads();
  const DownloadKey saved = downloads.start(local, {}, "readme.txt");
  QTRY_VERIFY(downloads.entry(saved)->has_ended());
  const QString path = folder_.filePath(QStringLiteral("readme.txt"));
  QTRY_COMPARE(notices_.size(), 1);
  QCOMPARE(notices_.back(), (DesktopNotice{.title = QStringLiteral("下载完成：readme.txt"),
                                           .text = path,
                                           .is_failure = false}));

  clear_cookie_store();  // the site no longer knows the visitor: a page comes instead
  const DownloadKey refused = downloads.start(local, {}, "readme.txt");
  QTRY_VERIFY(downloads.entry(refused)->has_ended());
  QTRY_COMPARE(notices_.size(), 2);
  QCOMPARE(notices_.back().title, QStringLiteral("下载失败：readme.txt"));
  QVERIFY(notices_.back().is_failure);
  QVERIFY(notices_.back().text.contains(QStringLiteral("403")));
}
