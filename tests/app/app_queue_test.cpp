// The program's window for several files at once, against the stand-in site: the queue of
// captchas, what closing it leaves behind, clipboard watching from the main window, and aria2
// tasks followed to their end with a real aria2c.

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <filesystem>

#include "app/app_shell.h"
#include "app/download_list.h"
#include "app/download_window.h"
#include "app/main_window.h"
#include "app/program_settings.h"
#include "app/qt_text.h"
#include "app_test_support.h"
#include "net/http_engine.h"
#include "site/site_base.h"
#include "tests/aria2/aria2_daemon.h"
#include "tools/standin-site/standin_site.h"

using namespace quelmarv;
using testing::BrowserRecorder;
using testing::MessageBoxAnswerer;

namespace {

constexpr char kCode[] = "7K3Q";

QString cell(const QTableView& table, int row, int column) {
  return table.model()->index(row, column).data().toString();
}

// An aria2 that takes the first hand-off (answering with `gid`) and then never answers again.
class StallingAria2 : public QObject {
 public:
  explicit StallingAria2(QString gid) : gid_(std::move(gid)) {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        if (connections_ == 1) {
          QObject::connect(socket, &QTcpSocket::readyRead, this,
                           [this, socket] { answer(socket); });
        }
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  std::string rpc_url() const {
    return QStringLiteral("http://127.0.0.1:%1/jsonrpc").arg(server_.serverPort()).toStdString();
  }
  int connections() const { return connections_; }

 private:
  // Answers once the whole request (headers and the body its Content-Length names) is in.
  void answer(QTcpSocket* socket) {
    request_ += socket->readAll();
    const qsizetype head_end = request_.indexOf("\r\n\r\n");
    if (head_end < 0) return;
    const QByteArray head = request_.left(head_end).toLower();
    const qsizetype length_at = head.indexOf("content-length:");
    const qsizetype length =
        length_at < 0 ? 0
                      : head.mid(length_at + 15, head.indexOf("\r\n", length_at) - length_at - 15)
                            .trimmed()
                            .toLongLong();
    if (request_.size() < head_end + 4 + length) return;
    const QByteArray body =
        QStringLiteral(R"({"jsonrpc":"2.0","id":"quelmarv","result":"%1"})").arg(gid_).toUtf8();
    socket->write(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QString gid_;
  QByteArray request_;
  int connections_ = 0;
};

}  // namespace

class QueueTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void a_queue_of_three_files_with_one_wrong_code();
  void a_file_the_site_does_not_know_is_skipped();
  void closing_the_queue_window_stops_the_queue();
  void clipboard_watching_on_and_off();
  void aria2_progress_reaches_the_finished_download();
  void closing_while_a_progress_query_hangs_exits_at_once();
  void aria2_tasks_are_cancelled_and_retried_from_the_list();
  void aria2_tasks_pause_and_continue_from_the_list();

 private:
  // A shell against the stand-in; `aria2` as the download manager (default: none listening).
  void start_shell(std::string rpc_url = "http://127.0.0.1:1/jsonrpc", std::string secret = {},
                   std::string download_dir = {});
  template <class T>
  T* main_child(const char* name) {
    return shell_->main_window().findChild<T*>(QString::fromUtf8(name));
  }
  // Parses the demo user's top folder and selects the rows named.
  void list_top_folder_and_select(const QStringList& names);
  // Waits for the current file's captcha, types `code` and presses Enter.
  void type_code(DownloadWindow& window, const QString& code);

  QTemporaryDir settings_dir_;
  std::unique_ptr<standin::StandinSite> site_;
  std::unique_ptr<AppShell> shell_;
  std::unique_ptr<MessageBoxAnswerer> answerer_;
};

void QueueTest::init() {
  site_ = std::make_unique<standin::StandinSite>(standin::StandinOptions{.fixed_code = kCode});
  set_site_base(site_->base());
  clear_cookie_store();
  answerer_ = std::make_unique<MessageBoxAnswerer>();
}

void QueueTest::start_shell(std::string rpc_url, std::string secret, std::string download_dir) {
  AppShell::Options options;
  options.aria2 = {.rpc_url = std::move(rpc_url),
                   .secret = std::move(secret),
                   .download_dir = std::move(download_dir)};
  options.settings_file = settings_dir_.filePath(QStringLiteral("quelmarv.ini"));
  shell_ = std::make_unique<AppShell>(options);
  shell_->main_window().show();
  QVERIFY(QTest::qWaitForWindowExposed(&shell_->main_window()));
}

void QueueTest::cleanup() {
  answerer_.reset();
  shell_.reset();
  site_.reset();
  clear_cookie_store();
  QFile::remove(settings_dir_.filePath(QStringLiteral("quelmarv.ini")));
}

void QueueTest::list_top_folder_and_select(const QStringList& names) {
  main_child<QLineEdit>("编辑框_链接")->setText(to_qstring(site_->share_link(standin::kDemoUser)));
  main_child<QAbstractButton>("按钮_解析")->click();
  QTRY_VERIFY(main_child<QAbstractButton>("按钮_解析")->isEnabled());
  auto* list = main_child<QTableView>("超级列表框1");
  list->setFocus();
  list->clearSelection();
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    if (!names.contains(cell(*list, row, 1))) continue;
    // Ctrl+click adds a row to the selection, as the user picks them.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(list->model()->index(row, 1)).center());
  }
  QCOMPARE(list->selectionModel()->selectedRows().size(), names.size());
}

void QueueTest::type_code(DownloadWindow& window, const QString& code) {
  QTRY_VERIFY(window.queue()->current().has_value() &&
              window.queue()->file(*window.queue()->current()).state ==
                  QueuedFileState::kCaptchaShown);
  auto* code_box = window.findChild<QLineEdit*>(QStringLiteral("编辑框_验证码"));
  code_box->setText(code);
  QTest::keyClick(code_box, Qt::Key_Return);
}

// Three files and a folder picked with Ctrl; Enter opens the queue with the three files in list
// order. The second file's first code is wrong: the same file asks again, and the queue then
// goes on. 复制地址 copies the three local links, one a line.
void QueueTest::a_queue_of_three_files_with_one_wrong_code() {
  start_shell();
  list_top_folder_and_select({QStringLiteral("文档"), QStringLiteral("readme.txt"),
                              QStringLiteral("安装说明.pdf"), QStringLiteral("Tom & Jerry.avi")});
  auto* list = main_child<QTableView>("超级列表框1");
  QTest::keyClick(list, Qt::Key_Return);
  const QPointer<DownloadWindow> window = shell_->download_window();
  QVERIFY(window != nullptr);
  QVERIFY(QTest::qWaitForWindowExposed(window));
  QVERIFY(!main_child<QAbstractButton>("按钮_解析")->isEnabled());
  auto* table = window->findChild<QTableView*>(QStringLiteral("超级列表框_队列"));
  QVERIFY(table != nullptr);
  QCOMPARE(table->model()->rowCount(), 3);
  const QStringList names = {QStringLiteral("readme.txt"), QStringLiteral("安装说明.pdf"),
                             QStringLiteral("Tom & Jerry.avi")};
  const std::string ids[] = {"10001", "10002", "10004"};
  for (int row = 0; row < 3; ++row) QCOMPARE(cell(*table, row, 0), names[row]);
  // The title names the file whose captcha is shown.
  QTRY_COMPARE(window->windowTitle(), QStringLiteral("获取下载地址 - readme.txt"));

  type_code(*window, QString::fromLatin1(kCode));
  QTRY_COMPARE(cell(*table, 0, 1), QStringLiteral("已获取"));
  type_code(*window, QStringLiteral("WRONG"));
  QTRY_COMPARE(answerer_->seen().size(), 1);
  QCOMPARE(answerer_->seen()[0].text, QStringLiteral("验证码输入错误或该ID有误"));
  // The same file's new captcha; the third file still waits.
  QTRY_COMPARE(cell(*table, 1, 1), QStringLiteral("输入验证码"));
  QCOMPARE(*window->queue()->current(), std::size_t{1});
  QCOMPARE(window->windowTitle(), QStringLiteral("获取下载地址 - 安装说明.pdf"));
  QCOMPARE(cell(*table, 2, 1), QStringLiteral("等待"));
  QCOMPARE(cell(*table, 1, 2), QString());
  type_code(*window, QString::fromLatin1(kCode).toLower());
  type_code(*window, QString::fromLatin1(kCode));
  QTRY_COMPARE(cell(*table, 2, 1), QStringLiteral("已获取"));

  QStringList links;
  for (int row = 0; row < 3; ++row) {
    QCOMPARE(cell(*table, row, 1), QStringLiteral("已获取"));
    QCOMPARE(cell(*table, row, 2), to_qstring(site_->download_link(ids[row])));
    links << cell(*table, row, 2);
  }
  QVERIFY(!window->findChild<QAbstractButton*>(QStringLiteral("按钮_解析"))->isEnabled());
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_复制迅雷"))->click();
  QCOMPARE(QGuiApplication::clipboard()->text(), links.join(QLatin1Char('\n')));
  QCOMPARE(window->status_text(), QStringLiteral("本地下载地址复制成功"));
  QCOMPARE(answerer_->seen().size(), 1);

  // 浏览器下载 opens the link of the row selected in the table.
  BrowserRecorder browser;
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
  const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
  table->selectRow(1);
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_复制本地下载"))->click();
  QCOMPARE(browser.opened, QList<QUrl>{QUrl(links[1])});

  window->close();
  QTRY_COMPARE(shell_->download_window(), nullptr);
  QVERIFY(main_child<QAbstractButton>("按钮_解析")->isEnabled());
}

// The site takes no code for a file it does not know: 跳过此文件 goes on to the next file, which
// gets its links; with no file left the button is off.
void QueueTest::a_file_the_site_does_not_know_is_skipped() {
  start_shell();
  std::vector<QueueEntry> files;
  for (const char* id : {"99999", "10001"}) {
    files.push_back({.row = ListingRow(id, id, site_->file_link(id), "", "0"),
                     .file = {.site = site_->base(), .id = id}});
  }
  auto* window = new DownloadWindow(std::move(files), shell_->world());
  window->setAttribute(Qt::WA_DeleteOnClose);
  const auto close = qScopeGuard([window = QPointer(window)] {
    if (window) window->close();
  });
  window->show();
  auto* table = window->findChild<QTableView*>(QStringLiteral("超级列表框_队列"));
  auto* skip = window->findChild<QAbstractButton*>(QStringLiteral("按钮_跳过"));
  QVERIFY(skip != nullptr);

  type_code(*window, QString::fromLatin1(kCode));
  QTRY_COMPARE(answerer_->seen().size(), 1);
  QTRY_COMPARE(cell(*table, 0, 1), QStringLiteral("输入验证码"));
  QVERIFY(skip->isEnabled());
  skip->click();
  QCOMPARE(cell(*table, 0, 1), QStringLiteral("已跳过"));
  type_code(*window, QString::fromLatin1(kCode));
  QTRY_COMPARE(cell(*table, 1, 1), QStringLiteral("已获取"));
  QCOMPARE(cell(*table, 1, 2), to_qstring(site_->download_link("10001")));
  QCOMPARE(cell(*table, 0, 2), QString());
  QVERIFY(!skip->isEnabled());
  QCOMPARE(answerer_->seen().size(), 1);
}

// The first captcha's page never comes: closing the window cancels it and marks every file.
void QueueTest::closing_the_queue_window_stops_the_queue() {
  start_shell();
  testing::StalledServer stalled;
  int connections = 0;
  stalled.on_connection([&](int count) { connections = count; });
  const std::string site = stalled.base().toStdString();
  std::vector<QueueEntry> files;
  for (const char* id : {"10001", "10002"})
    files.push_back(
        {.row = {id, id, site + "/file/" + id, "", "0"}, .file = {.site = site, .id = id}});
  auto* window = new DownloadWindow(std::move(files), shell_->world());
  window->setAttribute(Qt::WA_DeleteOnClose);
  const QPointer<DownloadWindow> alive(window);
  window->show();
  QTRY_COMPARE(connections, 1);
  QCOMPARE(window->requests_in_flight(), 1);

  window->close();
  QCOMPARE(window->requests_in_flight(), 0);
  QVERIFY(window->queue()->is_stopped());
  auto* table = window->findChild<QTableView*>(QStringLiteral("超级列表框_队列"));
  for (int row = 0; row < 2; ++row) QCOMPARE(cell(*table, row, 1), QStringLiteral("已停止"));
  QTRY_VERIFY(alive.isNull());
  QCOMPARE(connections, 1);  // nothing more was asked
}

// Off by default: a copied link does nothing. Turned on from the menu button (and remembered),
// a copied link is put in the link box and parsed; the same link copied again is not parsed a
// second time; a link copied while a parse runs is parsed after it. Turned off from the context
// menu's item, which is the same check item.
void QueueTest::clipboard_watching_on_and_off() {
  start_shell();
  auto* link_box = main_child<QLineEdit>("编辑框_链接");
  auto* parse = main_child<QAbstractButton>("按钮_解析");
  auto* list = main_child<QTableView>("超级列表框1");
  const QString settings = settings_dir_.filePath(QStringLiteral("quelmarv.ini"));
  const QString share = to_qstring(site_->share_link(standin::kDemoUser));
  QClipboard& clipboard = *QGuiApplication::clipboard();

  clipboard.setText(share);
  QCoreApplication::processEvents();
  QCOMPARE(link_box->text(), QString());
  QVERIFY(parse->isEnabled());

  auto* menu_button = main_child<QToolButton>("按钮_菜单");
  QVERIFY(menu_button != nullptr && menu_button->isVisible());
  QAction* watch = nullptr;
  for (QAction* action : menu_button->menu()->actions()) {
    if (action->objectName() == QStringLiteral("监视剪贴板")) watch = action;
  }
  QVERIFY(watch != nullptr);
  QCOMPARE(watch->text(), QStringLiteral("监视剪贴板"));
  QVERIFY(!watch->isChecked());
  watch->trigger();
  QVERIFY(shell_->main_window().is_watching_clipboard());
  QVERIFY(read_program_settings(settings).watch_clipboard);

  // The text copied with spaces around it, as from a chat message.
  clipboard.setText(QStringLiteral("  ") + share + QStringLiteral("\n"));
  QCOMPARE(link_box->text(), share);
  QVERIFY(!parse->isEnabled());
  QTRY_VERIFY(parse->isEnabled());
  QCOMPARE(list->model()->rowCount(), 10);

  list->selectRow(0);
  clipboard.setText(share);
  QVERIFY(parse->isEnabled());  // no second parse
  QCOMPARE(list->selectionModel()->selectedRows().size(), 1);

  // A file link copied while a parse of another link runs waits for it, then opens its window.
  clipboard.setText(to_qstring(site_->share_link(standin::kDemoUser) + "/d/1"));
  QVERIFY(!parse->isEnabled());
  const QString file_link = to_qstring(site_->file_link(standin::kSmallFileId));
  clipboard.setText(file_link);
  QCOMPARE(link_box->text(), to_qstring(site_->share_link(standin::kDemoUser) + "/d/1"));
  QTRY_VERIFY(shell_->download_window() != nullptr);
  QCOMPARE(link_box->text(), file_link);
  QCOMPARE(shell_->download_window()->file().id, std::string(standin::kSmallFileId));
  shell_->download_window()->close();
  QTRY_VERIFY(parse->isEnabled());

  // Off, from the context menu: nothing happens, and the settings say so.
  QVERIFY(shell_->main_window().context_menu().actions().contains(watch));
  watch->trigger();
  QVERIFY(!read_program_settings(settings).watch_clipboard);
  clipboard.setText(share);
  QCOMPARE(link_box->text(), file_link);
  QVERIFY(parse->isEnabled());
}

// A real aria2c downloads the file handed to it: the single window's status and, in queue mode,
// each row's progress cell follow the task to "下载完成：" and the path.
void QueueTest::aria2_progress_reaches_the_finished_download() {
  test_support::Aria2Daemon aria2;
  start_shell(aria2.rpc_url(), aria2.secret(), aria2.download_dir().string());
  const QString finished = QStringLiteral("下载完成：");

  // One file.
  main_child<QLineEdit>("编辑框_链接")->setText(to_qstring(site_->file_link("10002")));
  main_child<QAbstractButton>("按钮_解析")->click();
  QTRY_VERIFY(shell_->download_window() != nullptr);
  QPointer<DownloadWindow> window = shell_->download_window();
  QTRY_VERIFY(!window->findChild<QLabel*>(QStringLiteral("图片框1"))->pixmap().isNull());
  window->findChild<QLineEdit*>(QStringLiteral("编辑框_验证码"))->setText(kCode);
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_解析"))->click();
  QTRY_COMPARE(window->status_text(), QStringLiteral("地址解析完毕"));
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_迅雷下载"))->click();
  QTRY_VERIFY(window->status_text().startsWith(QStringLiteral("已添加到 aria2 ")));
  QTRY_VERIFY_WITH_TIMEOUT(window->status_text().startsWith(finished), 30000);
  const std::filesystem::path path = to_utf8(window->status_text().mid(finished.size()));
  QCOMPARE(path.parent_path(), aria2.download_dir());
  QCOMPARE(std::filesystem::file_size(path), 245760u);
  // The program's download list follows the task too, and stops once it has ended.
  DownloadList& downloads = shell_->downloads();
  QTRY_COMPARE(downloads.followed_tasks(), 0);
  QCOMPARE(downloads.model().rowCount(), 1);
  QCOMPARE(downloads.model().at(0).state, DownloadState::kDone);
  QCOMPARE(downloads.model().at(0).path, path.string());
  window->close();
  QTRY_COMPARE(shell_->download_window(), nullptr);

  // Two files in a queue, handed over together.
  list_top_folder_and_select({QStringLiteral("readme.txt"), QStringLiteral("Tom & Jerry.avi")});
  shell_->main_window().open_selected_files();
  window = shell_->download_window();
  QVERIFY(window != nullptr);
  type_code(*window, QString::fromLatin1(kCode));
  type_code(*window, QString::fromLatin1(kCode));
  auto* table = window->findChild<QTableView*>(QStringLiteral("超级列表框_队列"));
  QTRY_COMPARE(cell(*table, 1, 1), QStringLiteral("已获取"));
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_迅雷下载"))->click();
  const std::uint64_t sizes[] = {4096, 1572864};
  for (int row = 0; row < 2; ++row) {
    QTRY_VERIFY_WITH_TIMEOUT(cell(*table, row, 3).startsWith(finished), 30000);
    const std::filesystem::path file = to_utf8(cell(*table, row, 3).mid(finished.size()));
    QCOMPARE(std::filesystem::file_size(file), sizes[row]);
  }
  QTRY_COMPARE(downloads.followed_tasks(), 0);
  QCOMPARE(downloads.model().rowCount(), 3);
  QCOMPARE(downloads.model().index(2, DownloadListModel::kState).data().toString(),
           QStringLiteral("aria2 已完成"));
  QCOMPARE(answerer_->seen().size(), 0);
}

// aria2 took the task and then hangs on the progress query: closing the program still takes
// under a second.
void QueueTest::closing_while_a_progress_query_hangs_exits_at_once() {
  StallingAria2 aria2(QStringLiteral("2089b05ecca3d829"));
  start_shell(aria2.rpc_url());
  shell_->open_download_window({.site = site_->base(), .id = "10001"});
  QPointer<DownloadWindow> window = shell_->download_window();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  window->show_retrieval(FileLinks{
      .thunder = "thunder://" +
                 QByteArray("AA" + QByteArray::fromStdString(site_->download_link("10001")) + "ZZ")
                     .toBase64()
                     .toStdString(),
      .local = site_->download_link("10001")});
  window->findChild<QAbstractButton*>(QStringLiteral("按钮_迅雷下载"))->click();
  QTRY_COMPARE(window->status_text(), QStringLiteral("已添加到 aria2 2089b05ecca3d829"));
  QTRY_COMPARE_WITH_TIMEOUT(aria2.connections(), 2, 5000);
  QTRY_COMPARE(shell_->downloads().progress_queries_in_flight(), 1);

  QElapsedTimer since_close;
  since_close.start();
  shell_->main_window().close();
  shell_->shutdown();
  QVERIFY2(since_close.elapsed() < 1000, "closing waited for the progress query");
  QCOMPARE(shell_->downloads().progress_queries_in_flight(), 0);
}

// aria2's rows of the download list take cancel and retry too: cancel asks aria2 to remove the
// task and the row ends as cancelled; retry hands the same link to aria2 again and the same row
// follows the new task.
void QueueTest::aria2_tasks_are_cancelled_and_retried_from_the_list() {
  test_support::Aria2Daemon aria2;
  start_shell(aria2.rpc_url(), aria2.secret(), aria2.download_dir().string());
  // A file server that takes aria2's connection and never answers: the task stays active.
  QTcpServer silent;
  QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
  const std::string link =
      QStringLiteral("http://127.0.0.1:%1/held.bin").arg(silent.serverPort()).toStdString();
  DownloadList& downloads = shell_->downloads();
  std::optional<DownloadKey> key;
  downloads.hand_to_aria2(
      link, site_->base(), "held.bin",
      [&key](const Aria2Result&, std::optional<DownloadKey> added) { key = added; });
  QTRY_VERIFY(key.has_value());
  const auto entry = [&] { return downloads.entry(*key); };
  const std::string first_gid = entry()->gid;
  QTRY_COMPARE(entry()->state, DownloadState::kRunning);
  QVERIFY(!downloads.can_retry(*key));

  QVERIFY(downloads.can_cancel(*key));
  downloads.cancel(*key);
  QVERIFY(!downloads.can_cancel(*key));  // once: the answer is on its way
  QTRY_COMPARE_WITH_TIMEOUT(entry()->state, DownloadState::kCancelled, 10000);
  QCOMPARE(aria2.call("aria2.tellStatus", nlohmann::json::array({first_gid})).value("status", ""),
           "removed");
  QCOMPARE(downloads.model().index(0, DownloadListModel::kState).data().toString(),
           QStringLiteral("aria2 已取消"));

  QVERIFY(downloads.can_retry(*key));
  downloads.retry(*key);
  QTRY_VERIFY(entry()->gid != first_gid);
  QCOMPARE(downloads.model().rowCount(), 1);
  QVERIFY(!entry()->has_ended());
  QCOMPARE(downloads.followed_tasks(), 1);
  const auto address_of = [&aria2](const std::string& gid) {
    return aria2.call("aria2.tellStatus", nlohmann::json::array({gid}))
        .value(nlohmann::json::json_pointer("/files/0/uris/0/uri"), std::string());
  };
  QCOMPARE(address_of(entry()->gid), link);
  QCOMPARE(address_of(first_gid), link);
  QTRY_COMPARE(entry()->state, DownloadState::kRunning);
  QVERIFY(downloads.can_cancel(*key));
}

// aria2's rows pause and continue through aria2's own calls: the row reads "aria2 已暂停" once
// aria2 says the task is paused, and runs again after 继续.
void QueueTest::aria2_tasks_pause_and_continue_from_the_list() {
  test_support::Aria2Daemon aria2;
  start_shell(aria2.rpc_url(), aria2.secret(), aria2.download_dir().string());
  QTcpServer silent;  // takes aria2's connection and never answers: the task stays active
  QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
  DownloadList& downloads = shell_->downloads();
  std::optional<DownloadKey> key;
  downloads.hand_to_aria2(
      QStringLiteral("http://127.0.0.1:%1/held.bin").arg(silent.serverPort()).toStdString(),
      site_->base(), "held.bin",
      [&key](const Aria2Result&, std::optional<DownloadKey> added) { key = added; });
  QTRY_VERIFY(key.has_value());
  const auto entry = [&] { return downloads.entry(*key); };
  const auto status_in_aria2 = [&] {
    return aria2.call("aria2.tellStatus", nlohmann::json::array({entry()->gid}))
        .value("status", "");
  };
  QTRY_COMPARE(entry()->state, DownloadState::kRunning);
  QVERIFY(!downloads.can_resume(*key));

  QVERIFY(downloads.can_pause(*key));
  downloads.pause(*key);
  QVERIFY(!downloads.can_pause(*key));  // once: the answer is on its way
  QTRY_COMPARE_WITH_TIMEOUT(entry()->state, DownloadState::kPaused, 10000);
  QCOMPARE(status_in_aria2(), "paused");
  QCOMPARE(downloads.model().index(0, DownloadListModel::kState).data().toString(),
           QStringLiteral("aria2 已暂停"));
  QVERIFY(downloads.can_resume_any());
  QVERIFY(downloads.can_cancel(*key));

  downloads.resume_all();
  QTRY_COMPARE_WITH_TIMEOUT(entry()->state, DownloadState::kRunning, 10000);
  QCOMPARE(status_in_aria2(), "active");
  QVERIFY(!downloads.can_resume_any());
  QVERIFY(downloads.can_pause(*key));
}

QUELMARV_QT_TEST_MAIN(QueueTest)
#include "app_queue_test.moc"
