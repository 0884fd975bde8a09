// 展开全部子文件夹 against the stand-in's test trees: a whole tree in the list with each file's
// folder, a folder that fails on the way, stopping a walk, and going back up afterwards.

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTableView>
#include <QToolButton>
#include <memory>

#include "app/app_shell.h"
#include "app/download_window.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app_test_support.h"
#include "net/http_engine.h"
#include "site/site_base.h"
#include "tools/standin-site/standin_site.h"

using namespace quelmarv;
using testing::shown_rows;

class TreeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup();
  void the_top_level_expands_past_a_failing_folder_and_a_cycle();
  void a_folder_row_expands_its_own_tree();
  void go_up_after_an_expansion_shows_the_top_folders();
  void a_sub_folder_on_its_way_stays_out_of_an_expansion();
  void stopping_an_expansion_data();
  void stopping_an_expansion();

 private:
  void start(standin::StandinOptions options);
  template <class T>
  T* child(const char* name) {
    return shell_->main_window().findChild<T*>(QString::fromUtf8(name));
  }
  QAction* top_expand_item() {
    return child<QToolButton>("按钮_菜单")
        ->menu()
        ->findChild<QAction*>(QStringLiteral("展开全部子文件夹_最上级"));
  }
  // Pastes `user`'s share link and parses it.
  void list_share(std::string_view user);
  // Every status the window shows until the expansion ends.
  QStringList statuses_until_expanded();

  std::unique_ptr<standin::StandinSite> site_;
  std::unique_ptr<AppShell> shell_;
};

void TreeTest::start(standin::StandinOptions options) {
  options.test_trees = true;
  site_ = std::make_unique<standin::StandinSite>(options);
  set_site_base(site_->base());
  shell_ = std::make_unique<AppShell>(AppShell::Options{});
  shell_->main_window().show();
  QVERIFY(QTest::qWaitForWindowExposed(&shell_->main_window()));
}

void TreeTest::cleanup() {
  shell_.reset();
  site_.reset();
}

void TreeTest::list_share(std::string_view user) {
  child<QLineEdit>("编辑框_链接")->setText(to_qstring(site_->share_link(user)));
  child<QAbstractButton>("按钮_解析")->click();
  QTRY_COMPARE(shell_->main_window().status_text(), QStringLiteral("地址解析完毕"));
}

QStringList TreeTest::statuses_until_expanded() {
  MainWindow& window = shell_->main_window();
  QStringList seen{window.status_text()};
  QElapsedTimer waited;
  waited.start();
  while (window.is_expanding() && waited.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (window.status_text() != seen.back()) seen << window.status_text();
  }
  if (window.status_text() != seen.back()) seen << window.status_text();
  return seen;
}

// /u/cycle, straight from the link box, never parsed: "坏 broken" answers 404, "乙 b" links back to
// the shared folder and to "甲 a". Each folder is listed once, the failure is counted, and the
// files keep their own links, so a double-click opens the right one.
void TreeTest::the_top_level_expands_past_a_failing_folder_and_a_cycle() {
  // Answers 30 ms apart, so that the progress between them shows.
  start({.delay_ms = 30});
  MainWindow& window = shell_->main_window();
  child<QLineEdit>("编辑框_链接")->setText(to_qstring(site_->share_link("cycle")));
  top_expand_item()->trigger();
  QVERIFY(window.is_expanding());
  QCOMPARE(window.listing().rowCount(), 0);
  const QStringList statuses = statuses_until_expanded();
  QVERIFY(!window.is_expanding());

  // The folders listed so far, counting up, then the sum.
  const QRegularExpression progress(QStringLiteral("^已展开 (\\d) 个文件夹$"));
  QCOMPARE(statuses.front(), QStringLiteral("已展开 0 个文件夹"));
  QVERIFY2(statuses.size() >= 3, qPrintable(statuses.join(" | ")));
  for (qsizetype i = 1; i + 1 < statuses.size(); ++i) {
    const QRegularExpressionMatch match = progress.match(statuses[i]);
    QVERIFY2(match.hasMatch(), qPrintable(statuses[i]));
    QVERIFY(match.captured(1).toInt() > progress.match(statuses[i - 1]).captured(1).toInt());
  }
  QCOMPARE(statuses.back(), QStringLiteral("已展开 4 个文件夹，共 4 个文件，1 个文件夹打开失败"));

  const QString base = to_qstring(site_->base());
  const QList<QStringList> expected = {
      {"1", "top.txt", base + "/file/310001", "64 B", "0", "/"},
      {"2", "a.txt", base + "/file/310002", "96 B", "0", "/甲 a"},
      {"3", "b.txt", base + "/file/310003", "128 B", "0", "/甲 a/乙 b"},
      {"4", "escaped.txt", base + "/file/310004", "32 B", "0", R"(/..\/逃逸)"},
  };
  QCOMPARE(shown_rows(window.listing()), expected);
  auto* list = child<QTableView>("超级列表框1");
  QCOMPARE(window.listing().headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(),
           QStringLiteral("所在文件夹"));
  QCOMPARE(list->horizontalHeader()->visualIndex(5), 1);
  QVERIFY(list->columnWidth(5) > 0);

  // A file two folders down opens on the expanded folder's site.
  list->setFocus();
  list->selectRow(2);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                     list->visualRect(window.listing().index(2, 1)).center());
  QTRY_VERIFY(shell_->download_window() != nullptr);
  QCOMPARE(shell_->download_window()->file().id, std::string("310003"));
  QCOMPARE(shell_->download_window()->file().site, site_->base());
  shell_->download_window()->close();
  QTRY_COMPARE(shell_->download_window(), nullptr);
}

// A folder row's pages come percent-escaped, as every sub-folder's does: "文档" and its tree,
// down three levels, with "%" and "&" in names.
void TreeTest::a_folder_row_expands_its_own_tree() {
  start({});
  list_share(standin::kDemoUser);
  MainWindow& window = shell_->main_window();
  auto* list = child<QTableView>("超级列表框1");
  QAction* expand_item =
      window.context_menu().findChild<QAction*>(QStringLiteral("展开全部子文件夹"));
  QVERIFY(expand_item != nullptr);
  const auto menu_offers_expansion_on = [&](int row) {
    list->selectRow(row);
    Q_EMIT list->customContextMenuRequested(
        list->visualRect(window.listing().index(row, 1)).center());
    const bool enabled = expand_item->isEnabled();
    window.context_menu().hide();
    return enabled;
  };
  QCOMPARE(window.listing().index(5, 1).data().toString(), QStringLiteral("readme.txt"));
  QVERIFY(!menu_offers_expansion_on(5));
  QCOMPARE(window.listing().index(0, 1).data().toString(), QStringLiteral("文档"));
  QVERIFY(menu_offers_expansion_on(0));

  expand_item->trigger();
  QTRY_VERIFY(!window.is_expanding());
  QCOMPARE(window.status_text(), QStringLiteral("已展开 5 个文件夹，共 7 个文件"));
  QList<QStringList> names_and_folders;
  for (const QStringList& row : shown_rows(window.listing()))
    names_and_folders << QStringList{row[1], row[5]};
  const QList<QStringList> expected = {
      {"100% 完成.txt", "/"},
      {"年度报告.docx", "/"},
      {"notes.md", "/"},
      {"一月.xlsx", "/2024"},
      {"summary.txt", "/2024/第一季度"},
      {"最深处.txt", "/2024/第一季度/深层 & 更深"},
      {"old.zip", "/Archive"},
  };
  QCOMPARE(names_and_folders, expected);
}

// Back up from an expanded tree: the top page's folders in the usual five columns, laid out as
// before. With the link box emptied, the top level is the listed top page.
void TreeTest::go_up_after_an_expansion_shows_the_top_folders() {
  start({});
  list_share("cycle");
  MainWindow& window = shell_->main_window();
  child<QLineEdit>("编辑框_链接")->clear();
  top_expand_item()->trigger();
  QTRY_VERIFY(!window.is_expanding());
  QCOMPARE(window.status_text(),
           QStringLiteral("已展开 4 个文件夹，共 4 个文件，1 个文件夹打开失败"));
  QCOMPARE(window.listing().columnCount(), 6);

  QTest::mouseClick(child<QAbstractButton>("按钮_返回最上级"), Qt::LeftButton);
  QCOMPARE(window.listing().columnCount(), 5);
  QStringList names;
  for (const QStringList& row : shown_rows(window.listing())) {
    QCOMPARE(row[4], QStringLiteral("1"));
    names << row[1];
  }
  QCOMPARE(names, (QStringList{"甲 a", "坏 broken", "../逃逸"}));
  auto* list = child<QTableView>("超级列表框1");
  const int widths[] = {38, 360, 260, 100, 0};
  for (int column = 0; column < 5; ++column) {
    QCOMPARE(list->columnWidth(column), widths[column]);
    QCOMPARE(list->horizontalHeader()->visualIndex(column), column);
  }
  QVERIFY(list->isColumnHidden(4));
}

// A sub-folder opened just before the top level is expanded arrives while the walk still runs
// (every page 200 ms late, and the walk goes three levels down): it shows nothing, neither its
// rows nor its statuses, and the list ends with the expansion's files.
void TreeTest::a_sub_folder_on_its_way_stays_out_of_an_expansion() {
  start({.delay_ms = 200});
  list_share(standin::kDemoUser);
  MainWindow& window = shell_->main_window();
  auto* list = child<QTableView>("超级列表框1");
  QCOMPARE(window.listing().index(0, 1).data().toString(), QStringLiteral("文档"));
  list->selectRow(0);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                     list->visualRect(window.listing().index(0, 1)).center());
  QCOMPARE(window.status_text(), QStringLiteral("解析初始地址"));
  top_expand_item()->trigger();
  QVERIFY(window.is_expanding());

  int rows_while_walking = 0;
  QStringList statuses{window.status_text()};
  QElapsedTimer waited;
  waited.start();
  while (window.is_expanding() && waited.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (window.is_expanding()) rows_while_walking += window.listing().rowCount();
    if (window.status_text() != statuses.back()) statuses << window.status_text();
  }
  QVERIFY(!window.is_expanding());
  QCOMPARE(rows_while_walking, 0);
  for (const QString& status : statuses)
    QVERIFY2(status.startsWith(QStringLiteral("已展开")), qPrintable(statuses.join(" | ")));
  QVERIFY(window.listing().rowCount() > 0);
  QCOMPARE(window.listing().columnCount(), 6);
}

void TreeTest::stopping_an_expansion_data() {
  QTest::addColumn<bool>("by_closing");
  QTest::newRow("parse pressed again") << false;
  QTest::newRow("window closed") << true;
}

// Each page comes 600 ms late. Once the shared folder is listed and its sub-folders are on
// their way, the walk is stopped: its requests end at once (long before their answers would
// come) and nothing arrives afterwards. The parse button lists what was found, and starts no
// parse of its own.
void TreeTest::stopping_an_expansion() {
  QFETCH(bool, by_closing);
  start({.delay_ms = 600});
  MainWindow& window = shell_->main_window();
  child<QLineEdit>("编辑框_链接")->setText(to_qstring(site_->share_link("tree")));
  top_expand_item()->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QStringLiteral("已展开 1 个文件夹"), 5000);
  QVERIFY(window.expansion_requests_in_flight() > 0);

  if (by_closing) {
    window.close();
  } else {
    child<QAbstractButton>("按钮_解析")->click();
  }
  QVERIFY(!window.is_expanding());
  QCOMPARE(window.expansion_requests_in_flight(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(http_engine().in_flight(), std::size_t{0}, 400);
  const QString status = window.status_text();
  const QList<QStringList> rows = shown_rows(window.listing());
  if (!by_closing) {
    QCOMPARE(status, QStringLiteral("展开已取消，已展开 1 个文件夹，共 1 个文件"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][1], QStringLiteral("根.txt"));
    QCOMPARE(rows[0][5], QStringLiteral("/"));
    QVERIFY(child<QAbstractButton>("按钮_解析")->isEnabled());
  }
  // Past the time the answers would have taken: nothing has changed.
  QTest::qWait(800);
  QCOMPARE(window.status_text(), status);
  QCOMPARE(shown_rows(window.listing()), rows);
}

QUELMARV_QT_TEST_MAIN(TreeTest)
#include "app_tree_test.moc"
