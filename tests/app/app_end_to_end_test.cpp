// The program end to end against the stand-in site, the way a person uses it: paste a link,
// parse, open folders, go up, copy, open a file, read the captcha, get the links, hand them
// on, download the file with 本地下载, and close the program in the middle of it all.

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <functional>

#include "app/app_shell.h"
#include "app/download_list.h"
#include "app/download_window.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app_test_support.h"
#include "net/http_engine.h"
#include "site/site_base.h"
#include "text/encoding.h"
#include "text/html_text.h"
#include "tools/standin-site/demo_tree.h"
#include "tools/standin-site/standin_site.h"

using namespace quelmarv;
using testing::BrowserRecorder;
using testing::MessageBoxAnswerer;
using testing::shown_rows;

namespace {

constexpr char kCode[] = "7K3Q";

QString qs(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// The rows the stand-in's page at `folder_path` lists, as the list shows them; each anchor
// shape numbers its rows from 1.
QList<QStringList> expected_rows(const standin::StandinSite& site, std::string_view folder_path) {
  QList<QStringList> rows;
  const auto entries = standin::listed_entries(site.base(), folder_path);
  if (!entries) return rows;
  for (const standin::ListedEntry& e : *entries) {
    rows.append({QString::number(e.number), qs(html_text(e.label)),
                 qs(e.is_folder ? site.base() + e.address : e.address), qs(e.size),
                 e.is_folder ? "1" : "0"});
  }
  return rows;
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void folders_are_listed_opened_left_and_copied();
  void names_beyond_gbk_reach_the_list_and_the_clipboard();
  void a_folder_of_five_thousand_files_lists_whole();
  void a_folder_not_shared_gets_the_notice();
  void a_file_link_gets_its_captcha_and_both_links();
  void a_file_row_names_its_window();
  void a_new_window_hands_on_no_links_of_another_file();
  void a_wrong_code_asks_again_and_thunder_refuses_an_empty_box();
  void hand_offs_refuse_addresses_that_are_not_web_addresses();
  void local_download_saves_the_file_whole_after_the_window_closes();
  void local_download_of_a_link_the_site_refuses_says_to_get_links_again();
  void closing_the_main_window_mid_flow_exits_cleanly_data();
  void closing_the_main_window_mid_flow_exits_cleanly();

 private:
  template <class T>
  T* main_child(const char* name) {
    return shell_->main_window().findChild<T*>(QString::fromUtf8(name));
  }
  // Runs `trigger`, which opens the download window and returns at once (no window waits in a
  // loop of its own), then `body` with the window up; closes the window afterwards.
  void with_download_window(const std::function<void()>& trigger,
                            const std::function<void(DownloadWindow&)>& body);
  // In an open download window: type the code, press Enter, wait for the links.
  void get_links(DownloadWindow& window, const QString& code);

  std::unique_ptr<standin::StandinSite> site_;
  std::unique_ptr<AppShell> shell_;
  std::unique_ptr<MessageBoxAnswerer> answerer_;
};

void EndToEndTest::init() {
  site_ = std::make_unique<standin::StandinSite>(standin::StandinOptions{.fixed_code = kCode});
  set_site_base(site_->base());
  // No aria2 listens at port 1: the Thunder hand-off reports that it is not running.
  AppShell::Options options;
  options.aria2.rpc_url = "http://127.0.0.1:1/jsonrpc";
  shell_ = std::make_unique<AppShell>(options);
  shell_->main_window().show();
  QVERIFY(QTest::qWaitForWindowExposed(&shell_->main_window()));
  answerer_ = std::make_unique<MessageBoxAnswerer>();
}

void EndToEndTest::cleanup() {
  answerer_.reset();
  shell_.reset();
  site_.reset();
}

void EndToEndTest::with_download_window(const std::function<void()>& trigger,
                                        const std::function<void(DownloadWindow&)>& body) {
  trigger();
  const QPointer<DownloadWindow> window = shell_->download_window();
  QVERIFY2(window != nullptr, "the download window did not open");
  QVERIFY(QTest::qWaitForWindowExposed(window));
  body(*window);
  if (window) window->close();
  QTRY_COMPARE(shell_->download_window(), nullptr);
}

void EndToEndTest::get_links(DownloadWindow& window, const QString& code) {
  auto* code_box = window.findChild<QLineEdit*>(QStringLiteral("编辑框_验证码"));
  auto* status = window.findChild<QLabel*>(QStringLiteral("状态条1_窗格1"));
  QTRY_VERIFY(!window.findChild<QLabel*>(QStringLiteral("图片框1"))->pixmap().isNull());
  code_box->setText(code);
  QTest::keyClick(code_box, Qt::Key_Return);
  QTRY_VERIFY(status->text() == QStringLiteral("地址解析完毕") ||
              status->text() == QStringLiteral("您输入的验证码错误"));
}

void EndToEndTest::folders_are_listed_opened_left_and_copied() {
  auto* link_box = main_child<QLineEdit>("编辑框_链接");
  auto* parse = main_child<QAbstractButton>("按钮_解析");
  auto* list = main_child<QTableView>("超级列表框1");
  const auto status = [&] { return shell_->main_window().status_text(); };
  link_box->setText(qs(site_->share_link(standin::kDemoUser)));

  parse->click();
  // The click returns before the pages come; the button stays off until the flow ends.
  QVERIFY(!parse->isEnabled());
  QTRY_VERIFY(parse->isEnabled());

  const QList<QStringList> top = expected_rows(*site_, "/u/demo");
  QCOMPARE(top.size(), 10);
  QCOMPARE(shown_rows(*list->model()), top);
  QCOMPARE(status(), QStringLiteral("地址解析完毕"));

  // Double-click the first folder row: its sub-folder page replaces the list.
  QCOMPARE(top[0][2], qs(site_->base() + "/u/demo/d/1"));
  list->selectRow(0);
  const QPoint row0 = list->visualRect(list->model()->index(0, 1)).center();
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row0);
  QTRY_COMPARE(status(), QStringLiteral("初始地址解析完毕"));
  QCOMPARE(shown_rows(*list->model()), expected_rows(*site_, "/u/demo/d/1"));

  // Go up: the top page's folders again, without a fetch, the status as it was.
  QTest::mouseClick(main_child<QAbstractButton>("按钮_返回最上级"), Qt::LeftButton);
  QList<QStringList> top_folders;
  for (QStringList row : top) {
    if (row[4] != QStringLiteral("1")) continue;
    row[3].clear();
    top_folders << row;
  }
  QCOMPARE(shown_rows(*list->model()), top_folders);
  QCOMPARE(status(), QStringLiteral("初始地址解析完毕"));

  // Copy a row's name and link through the context menu's items.
  list->selectRow(1);
  const QString name = top_folders[1][1];
  const QString link = top_folders[1][2];
  shell_->main_window().context_menu().actions()[0]->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), name);
  shell_->main_window().context_menu().actions()[1]->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), link);
  QTRY_COMPARE(answerer_->seen().size(), 2);
  QCOMPARE(answerer_->seen()[0].text, name + QStringLiteral("地址复制成功"));
  QCOMPARE(answerer_->seen()[1].text, link + QStringLiteral(" 地址复制成功"));
  for (const auto& box : answerer_->seen()) {
    QCOMPARE(box.caption, QStringLiteral("信息："));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(box.application_modal);
    QVERIFY(!box.has_owner);
    QCOMPARE(box.button_count, 1);
  }
}

// Korean, a check mark, an emoji and accented Latin: the folder row, the sub-folder fetched at
// its percent-encoded address, the rows inside it and the copied name keep every character.
void EndToEndTest::names_beyond_gbk_reach_the_list_and_the_clipboard() {
  main_child<QLineEdit>("编辑框_链接")->setText(qs(site_->share_link(standin::kDemoUser)));
  main_child<QAbstractButton>("按钮_解析")->click();
  QTRY_VERIFY(main_child<QAbstractButton>("按钮_解析")->isEnabled());
  auto* list = main_child<QTableView>("超级列表框1");
  const int row = 4;
  QCOMPARE(list->model()->index(row, 1).data().toString(), QStringLiteral("폴더 ✓"));

  list->selectRow(row);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                     list->visualRect(list->model()->index(row, 1)).center());
  QTRY_COMPARE(shell_->main_window().status_text(), QStringLiteral("初始地址解析完毕"));
  QCOMPARE(shown_rows(*list->model()), expected_rows(*site_, "/u/demo/d/폴더 ✓"));
  QCOMPARE(list->model()->index(0, 1).data().toString(), QStringLiteral("🎬 clip.mp4"));
  QCOMPARE(list->model()->index(1, 1).data().toString(), QStringLiteral("Ünïcödé.pdf"));

  list->selectRow(1);
  shell_->main_window().context_menu().actions()[0]->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Ünïcödé.pdf"));
  QTRY_COMPARE(answerer_->seen().size(), 1);
  QCOMPARE(answerer_->seen()[0].text, QStringLiteral("Ünïcödé.pdf地址复制成功"));
}

void EndToEndTest::a_folder_of_five_thousand_files_lists_whole() {
  main_child<QLineEdit>("编辑框_链接")->setText(qs(site_->share_link(standin::kBigUser)));
  main_child<QAbstractButton>("按钮_解析")->click();
  auto* model = main_child<QTableView>("超级列表框1")->model();
  QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 5000, 20000);
  QCOMPARE(model->index(4999, 1).data().toString(), QStringLiteral("数据_05000.bin"));
  QCOMPARE(shell_->main_window().status_text(), QStringLiteral("地址解析完毕"));
}

void EndToEndTest::a_folder_not_shared_gets_the_notice() {
  main_child<QLineEdit>("编辑框_链接")->setText(qs(site_->share_link(standin::kPrivateUser)));
  main_child<QAbstractButton>("按钮_解析")->click();
  QTRY_COMPARE(answerer_->seen().size(), 1);
  QCOMPARE(answerer_->seen()[0].text, qs(std::string(standin::kNotSharedNotice)));
  QCOMPARE(answerer_->seen()[0].caption, QStringLiteral("提示:"));
  QCOMPARE(answerer_->seen()[0].icon, QMessageBox::Critical);
  QCOMPARE(main_child<QTableView>("超级列表框1")->model()->rowCount(), 0);
  QCOMPARE(shell_->main_window().status_text(), QStringLiteral("正在解析地址........."));
  QTRY_VERIFY(main_child<QAbstractButton>("按钮_解析")->isEnabled());
}

void EndToEndTest::a_file_link_gets_its_captcha_and_both_links() {
  const std::string id(standin::kSmallFileId);
  main_child<QLineEdit>("编辑框_链接")->setText(qs(site_->file_link(id)));
  auto* parse = main_child<QAbstractButton>("按钮_解析");
  bool parse_enabled_in_window = true;
  with_download_window(
      [&] { parse->click(); },
      [&](DownloadWindow& window) {
        parse_enabled_in_window = parse->isEnabled();
        auto* file_id_box = window.findChild<QLineEdit*>(QStringLiteral("编辑框_地址"));
        QTRY_COMPARE(file_id_box->text(), qs(id));
        // A link gives no name: the title names the file's ID.
        QCOMPARE(window.windowTitle(), QStringLiteral("获取下载地址 - ") + qs(id));
        QCOMPARE(window.focusWidget(), window.findChild<QWidget*>(QStringLiteral("编辑框_验证码")));
        get_links(window, QString::fromLatin1(kCode).toLower());

        const std::string local = site_->download_link(id);
        QCOMPARE(window.file().id, id);
        QVERIFY(window.links().has_value());
        QCOMPARE(window.links()->local, local);
        QVERIFY(window.links()->thunder.starts_with("thunder://"));
        QCOMPARE(
            window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框_下载地址"))->toPlainText(),
            QStringLiteral("迅雷地址:\n") + qs(window.links()->thunder) +
                QStringLiteral("\n\n本地地址:\n") + qs(local));
        QVERIFY(window.findChild<QWidget*>(QStringLiteral("按钮_解析"))->isEnabled());

        window.findChild<QAbstractButton*>(QStringLiteral("按钮_复制迅雷"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), qs(local));
        QCOMPARE(window.status_text(), QStringLiteral("本地下载地址复制成功"));
      });
  QVERIFY(!parse_enabled_in_window);
  QVERIFY(parse->isEnabled());
  QVERIFY(answerer_->seen().isEmpty());
}

// A file row opened from the list names its window after the file, as the row shows its name.
void EndToEndTest::a_file_row_names_its_window() {
  main_child<QLineEdit>("编辑框_链接")->setText(qs(site_->share_link(standin::kDemoUser)));
  main_child<QAbstractButton>("按钮_解析")->click();
  QTRY_VERIFY(main_child<QAbstractButton>("按钮_解析")->isEnabled());
  auto* list = main_child<QTableView>("超级列表框1");
  const QModelIndexList found =
      list->model()->match(list->model()->index(0, 1), Qt::DisplayRole,
                           QStringLiteral("Tom & Jerry.avi"), 1, Qt::MatchExactly);
  QCOMPARE(found.size(), 1);
  with_download_window(
      [&] {
        list->selectRow(found[0].row());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                           list->visualRect(found[0]).center());
      },
      [&](DownloadWindow& window) {
        QCOMPARE(window.file().id, std::string("10004"));
        QCOMPARE(window.windowTitle(), QStringLiteral("获取下载地址 - Tom & Jerry.avi"));
      });
}

// A window holds its own file's links: the next window, for another file, has none until its
// own retrieval, and its hand-off buttons say so instead of handing on the last file's link.
void EndToEndTest::a_new_window_hands_on_no_links_of_another_file() {
  BrowserRecorder browser;
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
  const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
  auto* link_box = main_child<QLineEdit>("编辑框_链接");
  link_box->setText(qs(site_->file_link(standin::kSmallFileId)));
  with_download_window([&] { main_child<QAbstractButton>("按钮_解析")->click(); },
                       [&](DownloadWindow& window) {
                         get_links(window, QString::fromLatin1(kCode));
                         QVERIFY(window.links().has_value());
                       });
  QTRY_VERIFY(main_child<QAbstractButton>("按钮_解析")->isEnabled());
  QGuiApplication::clipboard()->setText(QStringLiteral("the user's own text"));
  link_box->setText(qs(site_->file_link(standin::kLargeFileId)));
  with_download_window(
      [&] { main_child<QAbstractButton>("按钮_解析")->click(); },
      [&](DownloadWindow& window) {
        QCOMPARE(window.file().id, std::string(standin::kLargeFileId));
        QVERIFY(!window.links().has_value());
        for (const char* button : {"按钮_复制迅雷", "按钮_复制本地下载", "按钮_复制快车"})
          window.findChild<QAbstractButton*>(QString::fromUtf8(button))->click();
        QTRY_COMPARE(answerer_->seen().size(), 3);
        for (const auto& box : answerer_->seen())
          QCOMPARE(box.text, QStringLiteral("没有下载地址，请先输入验证码获取地址"));
        QVERIFY(window.status_text() != QStringLiteral("本地下载地址复制成功"));
      });
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the user's own text"));
  QVERIFY(browser.opened.isEmpty());
  QCOMPARE(shell_->downloads().model().rowCount(), 0);
}

void EndToEndTest::a_wrong_code_asks_again_and_thunder_refuses_an_empty_box() {
  main_child<QLineEdit>("编辑框_链接")->setText(qs(site_->file_link(standin::kSmallFileId)));
  with_download_window(
      [&] { main_child<QAbstractButton>("按钮_解析")->click(); },
      [&](DownloadWindow& window) {
        auto* get_address = window.findChild<QAbstractButton*>(QStringLiteral("按钮_解析"));
        // Before any retrieval the address box is empty: the Thunder button refuses.
        window.findChild<QAbstractButton*>(QStringLiteral("按钮_迅雷下载"))->click();
        QTRY_COMPARE(answerer_->seen().size(), 1);
        QCOMPARE(answerer_->seen()[0].text, QStringLiteral("没有下载地址,迅雷启动失败"));
        QCOMPARE(answerer_->seen()[0].caption, QStringLiteral("启动失败"));
        QCOMPARE(answerer_->seen()[0].icon, QMessageBox::Critical);

        // Two clicks in a row post the code once: the second meets a disabled button (with two
        // posts, two wrong-code boxes would come).
        QTRY_VERIFY(!window.findChild<QLabel*>(QStringLiteral("图片框1"))->pixmap().isNull());
        window.findChild<QLineEdit*>(QStringLiteral("编辑框_验证码"))->setText("WRONG");
        get_address->click();
        get_address->click();
        QTRY_COMPARE(window.status_text(), QStringLiteral("您输入的验证码错误"));
        QTRY_VERIFY(get_address->isEnabled());
        QCOMPARE(answerer_->seen().size(), 2);
        QCOMPARE(answerer_->seen()[1].text, QStringLiteral("验证码输入错误或该ID有误"));
        QCOMPARE(answerer_->seen()[1].caption, QStringLiteral("信息："));
        QCOMPARE(answerer_->seen()[1].icon, QMessageBox::Critical);
        QCOMPARE(
            window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框_下载地址"))->toPlainText(),
            QString());
        QVERIFY(!window.links().has_value());
      });
}

void EndToEndTest::hand_offs_refuse_addresses_that_are_not_web_addresses() {
  BrowserRecorder browser;
  for (const char* scheme : {"http", "https", "file", "ftp"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "open");
  const auto unset = qScopeGuard([] {
    for (const char* scheme : {"http", "https", "file", "ftp"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  });

  with_download_window(
      [&] { shell_->open_download_window({.site = {}, .id = std::string(standin::kSmallFileId)}); },
      [&](DownloadWindow& window) {
        const auto click = [&](const char* name) {
          window.findChild<QAbstractButton*>(QString::fromUtf8(name))->click();
        };
        // Links as a site might give them, shown as a retrieval shows them.
        const auto links = [&window](const char* local) {
          window.show_retrieval(FileLinks{.thunder = {}, .local = local});
        };
        links("file:///etc/passwd");
        click("按钮_复制本地下载");
        click("按钮_复制快车");
        QTRY_COMPARE(answerer_->seen().size(), 2);
        for (const auto& box : answerer_->seen()) {
          QCOMPARE(box.text, QStringLiteral("下载地址不是网页地址，已拒绝打开"));
          QCOMPARE(box.icon, QMessageBox::Critical);
        }
        QVERIFY(browser.opened.isEmpty());
        QCOMPARE(shell_->downloads().model().rowCount(), 0);

        // Links Qt's strict parser does not read as they stand open nothing
        // and say so.
        for (const char* unreadable : {"http://h/a b", "http://h/a|b", "http://h/100%"}) {
          answerer_->forget();
          links(unreadable);
          click("按钮_复制本地下载");
          QTRY_COMPARE(answerer_->seen().size(), 1);
          QCOMPARE(answerer_->seen()[0].text, QStringLiteral("下载地址不是网页地址，已拒绝打开"));
        }
        QVERIFY(browser.opened.isEmpty());
        QVERIFY(window.status_text() != QStringLiteral("已启动本地下载"));

        const std::string web = site_->download_link(standin::kSmallFileId);
        links(web.c_str());
        click("按钮_复制本地下载");
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(qs(web))});
        QCOMPARE(window.status_text(), QStringLiteral("已启动本地下载"));
      });
}

// The window closes as soon as 本地下载 is pressed: the download goes on in the program's list
// and lands whole in the download folder, beside the file of that name already there.
void EndToEndTest::local_download_saves_the_file_whole_after_the_window_closes() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  {
    QFile existing(folder.filePath(QStringLiteral("readme.txt")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
  }
  DownloadList& downloads = shell_->downloads();
  downloads.set_folder(folder.path().toStdString());

  main_child<QLineEdit>("编辑框_链接")->setText(qs(site_->file_link(standin::kSmallFileId)));
  with_download_window(
      [&] { main_child<QAbstractButton>("按钮_解析")->click(); },
      [&](DownloadWindow& window) {
        get_links(window, QString::fromLatin1(kCode));
        window.findChild<QAbstractButton*>(QStringLiteral("按钮_复制快车"))->click();
        QCOMPARE(downloads.model().rowCount(), 1);
      });

  const DownloadEntry& entry = downloads.model().at(0);
  QTRY_COMPARE_WITH_TIMEOUT(entry.state, DownloadState::kDone, 60000);
  const QString path = folder.filePath(QStringLiteral("readme (1).txt"));
  QCOMPARE(qs(entry.path), path);
  QCOMPARE(qs(entry.status), QStringLiteral("下载完成：") + path);
  QFile downloaded(path);
  QVERIFY(downloaded.open(QIODevice::ReadOnly));
  const std::string content = standin::file_content(standin::kSmallFileId);
  QCOMPARE(downloaded.readAll(),
           QByteArray(content.data(), static_cast<qsizetype>(content.size())));
  QFile existing(folder.filePath(QStringLiteral("readme.txt")));
  QVERIFY(existing.open(QIODevice::ReadOnly));
  QCOMPARE(existing.readAll(), QByteArray("mine"));
  QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 2);  // no .part left
}

// Without a passed captcha the site answers the file's address with a refusal page: nothing is
// saved, and the window says to get the links again, with the site's answer as the cause.
void EndToEndTest::local_download_of_a_link_the_site_refuses_says_to_get_links_again() {
  QTemporaryDir folder;
  shell_->downloads().set_folder(folder.path().toStdString());
  clear_cookie_store();
  const std::string address = site_->download_link(standin::kSmallFileId);
  with_download_window(
      [&] { shell_->open_download_window({.site = {}, .id = std::string(standin::kSmallFileId)}); },
      [&](DownloadWindow& window) {
        window.show_retrieval(FileLinks{.thunder = {}, .local = address});
        window.findChild<QAbstractButton*>(QStringLiteral("按钮_复制快车"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.status_text(),
                                  QStringLiteral("下载地址已失效，请重新获取下载地址"), 30000);
        QVERIFY2(window.cause_text().contains(QStringLiteral("403")),
                 qPrintable(window.cause_text()));
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("状态条1_原因"))->toolTip(), qs(address));
        // A captcha picture that comes afterwards leaves the download's cause where it is.
        auto* picture = window.findChild<QLabel*>(QStringLiteral("图片框1"));
        QTRY_VERIFY(!picture->pixmap().isNull());
        const qint64 shown = picture->pixmap().cacheKey();
        QTest::mouseClick(picture, Qt::LeftButton);
        QTRY_VERIFY(picture->pixmap().cacheKey() != shown);
        QVERIFY2(window.cause_text().contains(QStringLiteral("403")),
                 qPrintable(window.cause_text()));
      });
  QVERIFY(QDir(folder.path()).isEmpty());
}

void EndToEndTest::closing_the_main_window_mid_flow_exits_cleanly_data() {
  QTest::addColumn<QString>("stage");
  QTest::addColumn<int>("connections_before_close");
  // Fetching a folder page; loading a captcha; posting the code (after the captcha's page).
  QTest::newRow("fetch") << "fetch" << 1;
  QTest::newRow("captcha") << "captcha" << 1;
  QTest::newRow("retrieval") << "retrieval" << 2;
}

void EndToEndTest::closing_the_main_window_mid_flow_exits_cleanly() {
  QFETCH(QString, stage);
  QFETCH(int, connections_before_close);
  testing::StalledServer stalled;
  set_site_base(stalled.base().toStdString());
  MainWindow& main_window = shell_->main_window();

  auto* link_box = main_child<QLineEdit>("编辑框_链接");
  auto* parse = main_child<QAbstractButton>("按钮_解析");
  bool closed = false;
  bool parse_enabled_mid_flow = true;
  QElapsedTimer since_close;
  stalled.on_connection([&](int count) {
    if (count == connections_before_close && !closed) {
      parse_enabled_mid_flow = parse->isEnabled();
      closed = true;
      since_close.start();
      main_window.close();
    }
  });
  if (stage == QLatin1String("fetch")) {
    link_box->setText(stalled.base() + QStringLiteral("/u/demo"));
    parse->click();  // returns at once: the page comes later, or not at all
    QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
  } else {
    link_box->setText(stalled.base() + QStringLiteral("/file/10001"));
    const auto trigger = [&] { parse->click(); };
    if (stage == QLatin1String("captcha")) {
      parse->click();
    } else {
      // The captcha thread's request is the first connection; the code's post the second.
      stalled.on_connection([&](int count) {
        if (count == 1) {
          auto* window = shell_->download_window();
          QTimer::singleShot(0, window, [window] {
            window->findChild<QAbstractButton*>(QStringLiteral("按钮_解析"))->click();
          });
        } else if (count == 2 && !closed) {
          parse_enabled_mid_flow = parse->isEnabled();
          closed = true;
          since_close.start();
          main_window.close();
        }
      });
      trigger();
    }
    QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
  }
  QVERIFY(closed);
  // Disabled for the whole flow, the page's fetch and the download window included.
  QVERIFY(!parse_enabled_mid_flow);
  QVERIFY(!main_window.isVisible());
  QTRY_COMPARE(shell_->download_window(), nullptr);
  shell_->shutdown();
  // Each stalled request would hold the program for its 60-second time-out; closing cancels
  // them and ends within a second.
  QVERIFY2(since_close.elapsed() < 1000, "closing waited for the stalled site");
}

QUELMARV_QT_TEST_MAIN(EndToEndTest)
#include "app_end_to_end_test.moc"
