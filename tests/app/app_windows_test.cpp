// The two windows as built: their controls, texts, places and states, the list's behaviour,
// the file-ID box's key filter, and the captcha picture box. The flows behind the controls are
// covered end to end elsewhere.

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTableView>
#include <QTcpServer>
#include <QTextDocumentFragment>
#include <thread>

#include "app/app_shell.h"
#include "app/download_window.h"
#include "app/main_window.h"
#include "app/qt_page_fetcher.h"
#include "app/qt_text.h"
#include "app_test_support.h"
#include "net/http_engine.h"
#include "site/site_base.h"
#include "text/encoding.h"
#include "tools/standin-site/standin_site.h"

using namespace quelmarv;

namespace {

// Draws a solid dark-cyan image of the given size and encodes it in memory in `format` (JPEG
// unless told otherwise). The picture tests feed these bytes to set_picture, so the size they pass
// is the size the window has to scale.
QByteArray picture_of_size(int width, int height, const char* format = "JPEG") {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// Finds a descendant of `window` by its object name. The names are UTF-8 literals in the source,
// hence fromUtf8. The result is nullptr when no child has that name, which is why the tests
// QVERIFY it before use.
template <class T>
T* child(QWidget& window, const char* name) {
  return window.findChild<T*>(QString::fromUtf8(name));
}

// Nothing of the widget is cut off: it lies inside the window's area, at least as large as the
// least size its contents need.
bool fits_whole(const QWidget& widget, const QWidget& window) {
  // The widget's rectangle in the window's coordinates. mapTo adds up the offsets of every parent,
  // so a button at (10, 20) inside a group box at (5, 5) lands at (15, 25).
  const QRect area(widget.mapTo(&window, QPoint(0, 0)), widget.size());
  const QSize least = widget.minimumSizeHint();
  // An invalid minimumSizeHint (a widget that asks for no least size) counts as large enough, so
  // only the in-window check below applies to it.
  const bool large_enough =
      !least.isValid() || (widget.width() >= least.width() && widget.height() >= least.height());
  // window.rect() starts at (0, 0) and has the window's size, so a control that sticks out by even
  // one pixel on any side fails. The warning prints the name, the area, the hint and the window
  // size, so the output of a failed run names the control that was cut off.
  if (!large_enough || !window.rect().contains(area)) {
    qWarning() << widget.objectName() << area << "needs" << least << "in" << window.size();
    return false;
  }
  return true;
}

}  // namespace

// Qt Test calls init before each test function, and before each row of its `_data` table, and
// calls cleanup after it. Every test therefore gets a fresh StandinSite and a fresh AppShell.
class AppWindowsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void main_window_controls_data();
  void main_window_controls();
  void list_grows_with_the_main_window();
  void main_window_frame_list_and_status();
  void context_menu_needs_a_selected_row();
  void download_window_title_names_its_file_data();
  void download_window_title_names_its_file();
  void download_window_controls_data();
  void download_window_controls();
  void download_window_keeps_every_control_whole_data();
  void download_window_keeps_every_control_whole();
  void download_window_first_activation_and_file_id_box();
  void a_typed_file_id_belongs_to_the_configured_site();
  void links_box_takes_no_typing_but_selects_and_copies_from_the_keyboard();
  void picture_box_scales_and_clears_on_bad_bytes();
  void picture_click_loads_a_new_captcha();
  void closed_window_ignores_a_late_answer();
  void closed_main_window_ignores_its_late_page();
  void a_failed_request_shows_its_cause_beside_the_status_data();
  void a_failed_request_shows_its_cause_beside_the_status();

 private:
  // The site is created first and destroyed last. The shell's windows talk to it.
  std::unique_ptr<standin::StandinSite> site_;
  std::unique_ptr<AppShell> shell_;
};

void AppWindowsTest::init() {
  // The site always uses the captcha code "7K3Q". set_site_base runs before the AppShell is built,
  // so whatever the shell reads of the site base when it is constructed already points at this
  // site.
  site_ = std::make_unique<standin::StandinSite>(standin::StandinOptions{.fixed_code = "7K3Q"});
  set_site_base(site_->base());
  shell_ = std::make_unique<AppShell>(AppShell::Options{});
}

void AppWindowsTest::cleanup() {
  // The shell goes first, so that its windows and their requests are gone before the server they
  // were talking to.
  shell_.reset();
  site_.reset();
}

// Each row gives a main-window control's object name and the text it must show.
// main_window_controls compares that text only for buttons, labels and line edits. The group box
// and the list are checked only for existing, being enabled and visible, and fitting whole.
void AppWindowsTest::main_window_controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  QTest::newRow("go up") << "按钮_返回最上级"
                         << "↑返回上级";
  QTest::newRow("menu") << "按钮_菜单"
                        << "菜单";
  QTest::newRow("parse") << "按钮_解析"
                         << "解析地址";
  QTest::newRow("link box") << "编辑框_链接"
                            << "";
  QTest::newRow("link label") << "标签1"
                              << "链接地址URL：";
  QTest::newRow("group") << "分组框1"
                         << "";
  QTest::newRow("list") << "超级列表框1"
                        << "";
  QTest::newRow("hyperlink") << "超级链接框1"
                             << "访问分享网站";
}

void AppWindowsTest::main_window_controls() {
  QFETCH(QString, name);
  QFETCH(QString, text);
  MainWindow& window = shell_->main_window();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto* widget = window.findChild<QWidget*>(name);
  QVERIFY2(widget != nullptr, qPrintable(name));
  QVERIFY(widget->isEnabled());
  QVERIFY(widget->isVisible());
  QVERIFY(fits_whole(*widget, window));
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) QCOMPARE(button->text(), text);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    // A label's text may be rich text, as the hyperlink's is. It is turned into plain text first,
    // so that only what the user reads is compared.
    QCOMPARE(QTextDocumentFragment::fromHtml(label->text()).toPlainText(), text);
  }
  if (auto* box = qobject_cast<QLineEdit*>(widget)) QCOMPARE(box->text(), text);
}

// The list takes what the window grows by, in both directions; the window can be maximised.
void AppWindowsTest::list_grows_with_the_main_window() {
  MainWindow& window = shell_->main_window();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // The window opens at 792×533, and the growth expected below is measured from that size.
  QCOMPARE(window.size(), QSize(792, 533));
  auto* list = child<QTableView>(window, "超级列表框1");
  const QSize before = list->size();
  window.resize(1200, 900);
  QTRY_COMPARE(window.size(), QSize(1200, 900));
  // Every extra pixel goes to the list: 1200−792 = 408 wider and 900−533 = 367 taller. QTRY waits
  // because the layout may apply the new size only after events have been processed.
  QTRY_COMPARE(list->size(), before + QSize(1200 - 792, 900 - 533));
  QVERIFY(window.maximumSize().width() > 1200 && window.maximumSize().height() > 900);
  QVERIFY(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

void AppWindowsTest::main_window_frame_list_and_status() {
  MainWindow& window = shell_->main_window();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(window.windowTitle(), QStringLiteral("Quelmarv2.0 - 免去广告的烦恼"));
  QCOMPARE(window.size(), QSize(792, 533));
  QVERIFY(!window.windowIcon().pixmap(32).isNull());  // the drawn icon, from the resources
  QVERIFY(window.findChild<QMenuBar*>() == nullptr);  // 右键1 is no menu bar entry
  QCOMPARE(child<QWidget>(window, "按钮_返回最上级")->cursor().shape(), Qt::UpArrowCursor);

  auto* list = child<QTableView>(window, "超级列表框1");
  // The widths of the five columns. The last is 0, and another test checks that it is hidden.
  const int widths[] = {38, 360, 260, 100, 0};
  for (int column = 0; column < 5; ++column) QCOMPARE(list->columnWidth(column), widths[column]);
  QCOMPARE(list->model()->columnCount(), 5);
  QVERIFY(list->showGrid());
  QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
  QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  QVERIFY(!list->isSortingEnabled());
  // The selected row looks selected only while the list has the focus.
  window.append_rows({{"1", "a", "http://h/1", "", "1"}, {"2", "b", "http://h/2", "", "1"}});
  list->selectRow(0);
  // The window must be active before the focus checks. hasFocus stays false in an inactive window,
  // and the QTRY below would wait until it timed out.
  QVERIFY(QTest::qWaitForWindowActive(&window));
  // Grabs the list's viewport and samples one pixel 3 px inside the right edge of column 0, at the
  // vertical centre of each row. Row 0 is selected and row 1 is not. Equal colours therefore mean
  // that the selection is not drawn.
  const auto row_colours = [&] {
    const QImage image = list->viewport()->grab().toImage();
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const QRect second = list->visualRect(list->model()->index(1, 0));
    return std::pair(image.pixelColor(first.right() - 3, first.center().y()),
                     image.pixelColor(second.right() - 3, second.center().y()));
  };
  child<QLineEdit>(window, "编辑框_链接")->setFocus();
  QTRY_VERIFY(!list->hasFocus());
  QCOMPARE(row_colours().first, row_colours().second);
  list->setFocus();
  QTRY_VERIFY(list->hasFocus());
  QVERIFY(row_colours().first != row_colours().second);
  window.clear_rows();

  auto* bar = child<QStatusBar>(window, "状态条1");
  QVERIFY(bar != nullptr);
  auto* pane0 = child<QLabel>(window, "状态条1_窗格0");
  QCOMPARE(pane0->text(), QStringLiteral("状态"));
  // The first status pane shows the fixed word 状态 at 38 px wide. The text set_status writes goes
  // to pane 1, and the window starts with no status.
  QCOMPARE(pane0->width(), 38);
  QCOMPARE(window.status_text(), QString());
  window.set_status(std::string("地址解析完毕"));
  QCOMPARE(child<QLabel>(window, "状态条1_窗格1")->text(), QStringLiteral("地址解析完毕"));
}

void AppWindowsTest::context_menu_needs_a_selected_row() {
  MainWindow& window = shell_->main_window();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto* list = child<QTableView>(window, "超级列表框1");
  window.append_rows({{"1", "a", "http://h/u/d/1", "", "1"}, {"", "b", "http://h/x", "", "0"}});
  const QMenu& menu = window.context_menu();
  QStringList items;
  // Separators are skipped, so only the five item texts are compared.
  for (const QAction* action : menu.actions()) {
    if (!action->isSeparator()) items << action->text();
  }
  QCOMPARE(items, QStringList({QStringLiteral("复制资源名称"), QStringLiteral("复制资源链接"),
                               QStringLiteral("批量获取下载地址"),
                               QStringLiteral("展开全部子文件夹"), QStringLiteral("监视剪贴板")}));

  // No selected row, then a row with an empty id: no menu.
  Q_EMIT list->customContextMenuRequested({5, 5});
  // The signal is emitted directly, so the window's own slot decides whether to show the menu. No
  // mouse press is involved here.
  QVERIFY(!menu.isVisible());
  list->selectRow(1);
  Q_EMIT list->customContextMenuRequested({5, 5});
  QVERIFY(!menu.isVisible());

  list->selectRow(0);
  // selected_row yields the selected row's values. Its name() is the second cell, "a".
  QVERIFY(window.selected_row().has_value());
  QCOMPARE(std::string(window.selected_row()->name()), std::string("a"));
  Q_EMIT list->customContextMenuRequested({5, 5});
  // The menu may appear only after events have been processed, hence QTRY.
  QTRY_VERIFY(menu.isVisible());
  window.context_menu().close();
  QTRY_VERIFY(!menu.isVisible());

  // A right-click or a double-click on the blank area below the rows acts on no row: the
  // selection goes, no menu shows, no download window opens and nothing is sent.
  const QPoint blank(20, list->viewport()->height() - 5);
  // Guards the premise: the point 5 px above the viewport's bottom must lie below the rows. If the
  // rows ever filled the viewport, the rest of the test would act on a real row.
  QVERIFY(!list->indexAt(blank).isValid());
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, blank);
  QVERIFY(!window.selected_row().has_value());
  Q_EMIT list->customContextMenuRequested(blank);
  QVERIFY(!menu.isVisible());
  // A third row, a file row. selectRow(2) selects it, so the double-click on the blank area below
  // has a selection to clear.
  window.append_rows({{"1", "f", "http://h/file/7", "", "0"}});
  list->selectRow(2);
  QCOMPARE(std::string(window.selected_row()->link()), std::string("http://h/file/7"));
  // (Were the file row still selected, its download window would open here.)
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, blank);
  QVERIFY(!window.selected_row().has_value());
  QCOMPARE(shell_->download_window(), nullptr);
  // The three rows stay, the status stays empty, and the engine has no request in flight.
  QCOMPARE(window.listing().rowCount(), 3);
  QCOMPARE(window.status_text(), QString());
  QCOMPARE(http_engine().in_flight(), std::size_t{0});
}

// For each download-window control: its object name, whether it lies inside the window's area, the
// text it shows, and whether it is enabled before the window is first activated.
void AppWindowsTest::download_window_controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("in_sight");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("enabled");
  QTest::newRow("group 1") << "分组框1" << true << "验证码" << true;
  QTest::newRow("picture") << "图片框1" << true << "" << true;
  QTest::newRow("hint") << "标签4" << true << "点击更换验证码" << true;
  QTest::newRow("code label") << "标签3" << true << "验证码:" << true;
  QTest::newRow("code box") << "编辑框_验证码" << true << "" << true;
  QTest::newRow("get address") << "按钮_解析" << true << "获取地址" << false;
  QTest::newRow("group 2") << "分组框2" << true << "下载地址" << true;
  QTest::newRow("links box") << "编辑框_下载地址" << true << "" << true;
  QTest::newRow("copy") << "按钮_复制迅雷" << true << "复制地址" << true;
  QTest::newRow("embedded") << "按钮_复制快车" << true << "本地下载" << true;
  QTest::newRow("thunder") << "按钮_迅雷下载" << true << "迅雷下载" << true;
  QTest::newRow("browser") << "按钮_复制本地下载" << true << "浏览器下载" << true;
  QTest::newRow("id label") << "标签1" << false << "链接ID:" << true;
  QTest::newRow("file-ID box") << "编辑框_地址" << false << "" << true;
}

// "获取下载地址 - NAME": the name the file's row gave, else the file's ID; nothing more for a
// window without a file.
void AppWindowsTest::download_window_title_names_its_file_data() {
  // The ID and the row name passed to the window, and the title it must then carry.
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("title");
  QTest::newRow("a row's file") << "10004"
                                << "Tom & Jerry.avi"
                                << "获取下载地址 - Tom & Jerry.avi";
  QTest::newRow("a link's file") << "10004"
                                 << ""
                                 << "获取下载地址 - 10004";
  QTest::newRow("no file") << ""
                           << ""
                           << "获取下载地址";
}

void AppWindowsTest::download_window_title_names_its_file() {
  QFETCH(QString, id);
  QFETCH(QString, name);
  QFETCH(QString, title);
  // The window is never shown; the title is already set when construction ends.
  const DownloadWindow window(SiteFile{.site = {}, .id = id.toStdString()}, name.toStdString(),
                              shell_->world());
  QCOMPARE(window.windowTitle(), title);
}

void AppWindowsTest::download_window_controls() {
  QFETCH(QString, name);
  QFETCH(bool, in_sight);
  QFETCH(QString, text);
  QFETCH(bool, enabled);
  // A window built from an empty SiteFile. The enabled check that follows runs before show(), so
  // 按钮_解析 is disabled at that point.
  DownloadWindow window(SiteFile{}, shell_->world());
  auto* widget = window.findChild<QWidget*>(name);
  QVERIFY2(widget != nullptr, qPrintable(name));
  QCOMPARE(widget->isEnabled(), enabled);  // before the window's first activation
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(window.windowTitle(), QStringLiteral("获取下载地址"));
  // The window opens at 365×418.
  QCOMPARE(window.size(), QSize(365, 418));
  QVERIFY(widget->isVisibleTo(&window));
  // The controls out of sight still exist and work; they only lie beyond the window's area.
  const QRect area(widget->mapTo(&window, QPoint(0, 0)), widget->size());
  if (in_sight) {
    QVERIFY(fits_whole(*widget, window));
  } else {
    // A control out of sight must not overlap the window's area at all. Lying partly inside would
    // count as cut off.
    QVERIFY(!window.rect().intersects(area));
  }
  // The text compared depends on the widget's type: a group box's title, a label's text, a line
  // edit's text, or the plain text of a text edit. The text edit must also be read-only.
  QString shown;
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) shown = group->title();
  if (auto* box = qobject_cast<QLineEdit*>(widget)) shown = box->text();
  if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
    shown = box->toPlainText();
    QVERIFY(box->isReadOnly());
  }
  QCOMPARE(shown, text);
  auto* usage = child<QLabel>(window, "标签5");
  // The usage text names the configured site's base and spans two lines joined by CRLF. Like the
  // file-ID box, it lies wholly outside the window's area.
  QCOMPARE(usage->text(), QStringLiteral("使用说明:") + QString::fromStdString(site_->base()) +
                              QStringLiteral("\r\n/file/xxxxx,其中xxxxx为链接ID"));
  QVERIFY(!window.rect().intersects(QRect(usage->mapTo(&window, QPoint(0, 0)), usage->size())));
  QCOMPARE(child<QLabel>(window, "状态条1_窗格0")->text(), QStringLiteral("状态"));
}

// Larger text (a large desktop font; and, run again under QT_SCALE_FACTOR=1.5, a scaled
// screen) grows the window instead of cutting off its controls, and a window made larger keeps
// the captcha part compact while the links box takes the room.
void AppWindowsTest::download_window_keeps_every_control_whole_data() {
  QTest::addColumn<qreal>("font_scale");
  QTest::newRow("desktop font") << 1.0;
  QTest::newRow("font at 150%") << 1.5;
  QTest::newRow("font at 200%") << 2.0;
}

void AppWindowsTest::download_window_keeps_every_control_whole() {
  QFETCH(qreal, font_scale);
  const QFont desktop_font = QApplication::font();
  // The scope guard puts the desktop font back even when a failed QVERIFY returns early. Without
  // it, the next test would start with an enlarged font.
  const auto restore = qScopeGuard([&] { QApplication::setFont(desktop_font); });
  QFont font = desktop_font;
  // The point size is scaled for the whole application, for example a 9 pt desktop font becomes
  // 13.5 pt at 1.5.
  font.setPointSizeF(desktop_font.pointSizeF() * font_scale);
  QApplication::setFont(font);

  DownloadWindow window(SiteFile{}, shell_->world());
  // Long text in the links box and a long status, so that both need their room while the controls
  // are measured.
  window.set_address_text(
      std::string("迅雷地址:\r\nthunder://QUFh\r\n\r\n本地地址:\r\nhttp://h/f"));
  window.show_status(QStringLiteral("验证码输入错误或该ID有误"));
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // A larger font may only grow the window, never shrink it below 365×418.
  QVERIFY(window.width() >= 365 && window.height() >= 418);
  const char* in_sight[] = {"分组框1",       "图片框1",       "标签4",         "标签3",
                            "编辑框_验证码", "按钮_解析",     "分组框2",       "编辑框_下载地址",
                            "按钮_复制迅雷", "按钮_复制快车", "按钮_迅雷下载", "按钮_复制本地下载",
                            "状态条1_窗格0", "状态条1_窗格1"};
  for (const char* name : in_sight) {
    auto* widget = child<QWidget>(window, name);
    QVERIFY2(widget != nullptr, name);
    QVERIFY2(fits_whole(*widget, window), name);
  }

  auto* captcha_group = child<QWidget>(window, "分组框1");
  auto* links_box = child<QWidget>(window, "编辑框_下载地址");
  const QSize captcha_before = captcha_group->size();
  const QSize links_before = links_box->size();
  // All 200×200 pixels of growth go to the links box. The captcha group keeps its height, and the
  // picture box stays 96×53.
  window.resize(window.size() + QSize(200, 200));
  QTRY_COMPARE(links_box->size(), links_before + QSize(200, 200));
  QCOMPARE(captcha_group->height(), captcha_before.height());
  QCOMPARE(child<QWidget>(window, "图片框1")->size(), QSize(96, 53));
}

void AppWindowsTest::download_window_first_activation_and_file_id_box() {
  {
    DownloadWindow window(SiteFile{.site = {}, .id = std::string(standin::kSmallFileId)},
                          shell_->world());
    window.show();
    auto* file_id_box = child<QLineEdit>(window, "编辑框_地址");
    auto* code_box = child<QLineEdit>(window, "编辑框_验证码");
    // The file-ID box is filled when the window is first activated, hence QTRY. kSmallFileId
    // appears in it as "10001". The get-address button is enabled from then on.
    QTRY_COMPARE(file_id_box->text(), QStringLiteral("10001"));
    QVERIFY(child<QWidget>(window, "按钮_解析")->isEnabled());
    // The captcha box receives the focus first, so the user can type the code straight away.
    QCOMPARE(window.focusWidget(), code_box);
    // The captcha's picture arrives once the site has answered.
    QTRY_VERIFY(!child<QLabel>(window, "图片框1")->pixmap().isNull());

    // Tab reaches the box that lies outside the window's area, through the visible controls.
    QStringList tabbed;
    // At most 12 Tab presses. The loop stops as soon as the file-ID box has the focus and records
    // the object name of each widget the focus reached.
    for (int step = 0; step < 12 && QApplication::focusWidget() != file_id_box; ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      tabbed << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(tabbed, QStringList({"按钮_解析", "编辑框_下载地址", "按钮_复制迅雷", "按钮_复制快车",
                                  "按钮_迅雷下载", "按钮_复制本地下载", "编辑框_地址"}));

    // Typing: digits and "-" only; Backspace passes; each change is the new file ID.
    file_id_box->clear();
    // "a" and "Z" are refused and the rest is kept: "12-34".
    QTest::keyClicks(file_id_box, QStringLiteral("12a-3Z4"));
    QCOMPARE(file_id_box->text(), QStringLiteral("12-34"));
    QTest::keyClick(file_id_box, Qt::Key_Backspace);
    QCOMPARE(file_id_box->text(), QStringLiteral("12-3"));
    QCOMPARE(window.file().id, std::string("12-3"));
    // So is what an input method commits: a pinyin method's characters are refused.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("5你x-6"));
    QCoreApplication::sendEvent(file_id_box, &committed);
    // The committed "5你x-6" passes only as "5-6" and is appended to "12-3". Three Backspaces then
    // remove "6", "-" and "5", which leaves "12-3".
    QCOMPARE(file_id_box->text(), QStringLiteral("12-35-6"));
    for (int i = 0; i < 3; ++i) QTest::keyClick(file_id_box, Qt::Key_Backspace);
    QCOMPARE(window.file().id, std::string("12-3"));
    // Text the program writes is not filtered.
    file_id_box->setText(QStringLiteral("abc"));
    QCOMPARE(window.file().id, std::string("abc"));

    QTest::keyClicks(code_box, QStringLiteral("7k3q"));
    // The code keeps the case it was typed in.
    QCOMPARE(window.code_text(), std::string("7k3q"));
  }
}

void AppWindowsTest::links_box_takes_no_typing_but_selects_and_copies_from_the_keyboard() {
  DownloadWindow window(SiteFile{}, shell_->world());
  window.show();
  // The window must be active for the box's setFocus and hasFocus to take effect.
  QVERIFY(QTest::qWaitForWindowActive(&window));
  window.set_address_text(
      std::string("迅雷地址:\r\nthunder://QUFh\r\n\r\n本地地址:\r\nhttp://h/f"));
  auto* box = child<QPlainTextEdit>(window, "编辑框_下载地址");
  const QString shown = box->toPlainText();
  box->setFocus();
  QTRY_VERIFY(box->hasFocus());
  // Neither the typing nor the Backspace changes the text.
  QTest::keyClicks(box, QStringLiteral("typed"));
  QTest::keyClick(box, Qt::Key_Backspace);
  QCOMPARE(box->toPlainText(), shown);
  // A user who reached the box with Tab selects with the keyboard and copies.
  QGuiApplication::clipboard()->clear();
  // Ctrl+A then Ctrl+C copies the whole text. The clipboard is cleared first, so that a stale copy
  // cannot pass the test.
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), shown);
  // Ctrl+Home moves to the start, and Shift+End selects to the end of the first line. The
  // selection is exactly that line.
  QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_End, Qt::ShiftModifier);
  QCOMPARE(box->textCursor().selectedText(), QStringLiteral("迅雷地址:"));
}

void AppWindowsTest::picture_box_scales_and_clears_on_bad_bytes() {
  DownloadWindow window(SiteFile{}, shell_->world());
  auto* picture = child<QLabel>(window, "图片框1");
  // Wraps the QByteArray into the Bytes that set_picture takes.
  const auto show = [&window](const QByteArray& bytes) {
    window.set_picture(Bytes(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  };
  show(picture_of_size(200, 50));
  // The picture is scaled to fit 96×53 and keeps its aspect ratio. For 200×50 the width limits:
  // 96/200 = 0.48, and 50×0.48 = 24, giving 96×24.
  QCOMPARE(picture->pixmap().size(), QSize(96, 24));
  show(picture_of_size(30, 106));
  // For 30×106 the height limits: 53/106 = 0.5, giving 15×53.
  QCOMPARE(picture->pixmap().size(), QSize(15, 53));
  show("<html>not an image</html>");
  QVERIFY(picture->pixmap().isNull());
  // Only JPEG is decoded here: any other picture format never reaches its decoder.
  show(picture_of_size(30, 106));
  show(picture_of_size(40, 40, "PNG"));
  QVERIFY(picture->pixmap().isNull());
  show(picture_of_size(30, 106));
  show(QByteArray());
  QVERIFY(picture->pixmap().isNull());
}

void AppWindowsTest::picture_click_loads_a_new_captcha() {
  standin::StandinSite random_codes;  // a new code with every captcha
  set_site_base(random_codes.base());
  // The cookie store is emptied, so that the session cookie found below is the one this window's
  // visit set.
  clear_cookie_store();
  {
    DownloadWindow window(SiteFile{.site = {}, .id = std::string(standin::kSmallFileId)},
                          shell_->world());
    window.show();
    auto* picture = child<QLabel>(window, "图片框1");
    QTRY_VERIFY(!picture->pixmap().isNull());
    // Finds the stored cookie line that holds the PHPSESSID cookie and returns the rest after the
    // name. 11 is the length of "\tPHPSESSID\t", so "…\tPHPSESSID\tabc" yields "abc". The result
    // is empty when no such line exists.
    const auto session = [] {
      for (const std::string& line : stored_cookie_lines()) {
        const std::size_t name = line.find("\tPHPSESSID\t");
        if (name != std::string::npos) return line.substr(name + 11);
      }
      return std::string();
    };
    QVERIFY(!session().empty());
    // The site's current captcha code for this session. A click on the picture must replace it.
    const std::string first_code = random_codes.current_code(session());
    QVERIFY(!first_code.empty());
    QTest::mouseClick(picture, Qt::LeftButton);
    QTRY_VERIFY(random_codes.current_code(session()) != first_code);
    // The label under the picture only tells the user; a click on it loads nothing.
    QTRY_COMPARE(window.requests_in_flight(), 0);
    QTest::mouseClick(child<QLabel>(window, "标签4"), Qt::LeftButton);
    QCOMPARE(window.requests_in_flight(), 0);
  }
}

// The window's fetcher hands answers over on the GUI thread; once it has closed (its window
// has gone) no answer reaches a flow, even one the engine had already fetched.
void AppWindowsTest::closed_window_ignores_a_late_answer() {
  const std::string page = site_->base() + "/file/" + std::string(standin::kSmallFileId);
  bool late_arrived = false;
  bool open_arrived = false;
  QtPageFetcher closed_fetcher;
  QtPageFetcher open_fetcher;
  // Two fetchers ask for the same page. The first is closed at once; the second shows that the
  // page did come.
  closed_fetcher.fetch({.url = page}, [&](const FetchResult&) { late_arrived = true; });
  open_fetcher.fetch({.url = page},
                     [&](const FetchResult& answer) { open_arrived = !answer.body.empty(); });
  closed_fetcher.close();
  // Closing drops the fetcher's own count to 0 straight away, without waiting for the engine.
  QCOMPARE(closed_fetcher.requests_in_flight(), 0);
  QTRY_VERIFY(open_arrived);
  QTRY_COMPARE(http_engine().in_flight(), std::size_t{0});
  // Once the engine is idle, processEvents delivers anything still queued for the GUI thread. Even
  // then, the closed fetcher's callback has not run.
  QCoreApplication::processEvents();
  QVERIFY(!late_arrived);
}

// An ID typed into the file-ID box is a bare file ID: its captcha comes from the configured
// site, not from the site of the link that opened the window (here a site that never answers).
void AppWindowsTest::a_typed_file_id_belongs_to_the_configured_site() {
  // A server that accepts connections and never answers. The counter records how many connections
  // it has received.
  testing::StalledServer pasted_site;
  int pasted_site_requests = 0;
  pasted_site.on_connection([&](int count) { pasted_site_requests = count; });
  DownloadWindow window(
      SiteFile{.site = pasted_site.base().toStdString(), .id = std::string(standin::kSmallFileId)},
      shell_->world());
  window.show();
  auto* file_id_box = child<QLineEdit>(window, "编辑框_地址");
  auto* picture = child<QLabel>(window, "图片框1");
  // The first activation asks the pasted link's site once.
  QTRY_COMPARE(pasted_site_requests, 1);
  // Written by the program, the ID keeps its link's site.
  QCOMPARE(file_id_box->text(), QStringLiteral("10001"));
  QCOMPARE(window.file().site, pasted_site.base().toStdString());

  file_id_box->setFocus();
  // Backspace removes the last "1" of "10001" and "2" is typed in its place, giving "10002".
  // Typing empties the file's site, so the configured site is the one used.
  QTest::keyClick(file_id_box, Qt::Key_Backspace);
  QTest::keyClicks(file_id_box, QStringLiteral("2"));
  QCOMPARE(window.file().id, std::string("10002"));
  QCOMPARE(window.file().site, std::string());
  // The new captcha arrives from the StandinSite, and the stalled site still counts only its first
  // connection.
  QTest::mouseClick(picture, Qt::LeftButton);
  QTRY_VERIFY(!picture->pixmap().isNull());
  QCOMPARE(pasted_site_requests, 1);
}

// A page that arrives after the main window has closed changes nothing in it.
void AppWindowsTest::closed_main_window_ignores_its_late_page() {
  testing::StalledServer stalled;
  // The window is built apart from the shell's, so that closing it leaves the shell's own window
  // alone.
  MainWindow window(shell_->world(), {});
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  bool connected = false;
  stalled.on_connection([&](int) { connected = true; });
  child<QLineEdit>(window, "编辑框_链接")->setText(stalled.base() + QStringLiteral("/u/demo"));
  child<QAbstractButton>(window, "按钮_解析")->click();
  // The status shown while the request is on its way. After the window has closed it must stay the
  // same, the parse button must stay disabled, and the list must stay empty.
  QCOMPARE(window.status_text(), QStringLiteral("正在解析地址........."));
  QTRY_VERIFY(connected);
  window.close();
  // The engine's in-flight count reaching 0 shows that the request has ended before the window is
  // checked.
  QTRY_COMPARE(http_engine().in_flight(), std::size_t{0});
  QCoreApplication::processEvents();
  QCOMPARE(window.status_text(), QStringLiteral("正在解析地址........."));
  QVERIFY(!child<QAbstractButton>(window, "按钮_解析")->isEnabled());
  QCOMPARE(window.listing().rowCount(), 0);
}

void AppWindowsTest::a_failed_request_shows_its_cause_beside_the_status_data() {
  // Each row picks how the request fails, whether it goes through a folder row, and the words the
  // cause must contain.
  QTest::addColumn<QString>("target");  // "closed", "missing" or "stalled"
  QTest::addColumn<bool>("is_row");     // through a folder row's double-click
  QTest::addColumn<QString>("cause");   // a part of the cause the user reads
  QTest::newRow("nothing listening") << "closed" << false << "connection refused";
  QTest::newRow("404 for the pasted link") << "missing" << false << "HTTP 404";
  QTest::newRow("404 for a folder row") << "missing" << true << "HTTP 404";
  QTest::newRow("time-out") << "stalled" << false << "timed out after 0.3 s";
}

// The status stays the one the user knows; beside it, the cause, and the address in its
// tooltip. A new status clears the cause.
void AppWindowsTest::a_failed_request_shows_its_cause_beside_the_status() {
  QFETCH(QString, target);
  QFETCH(bool, is_row);
  QFETCH(QString, cause);
  testing::StalledServer stalled;
  std::string address;
  if (target == QLatin1String("closed")) {
    // The server only reserves a free port. It is destroyed at the end of this block, so nothing
    // listens there afterwards and the connection is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    address = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/u/demo";
  } else if (target == QLatin1String("missing")) {
    // Paths the StandinSite answers with 404, for the row case and the link case.
    address = site_->base() + (is_row ? "/u/demo/d/no-such-folder" : "/u/nobody-here");
  } else {
    // With a 0.3 s time-out, the stalled server's silence turns into a failure quickly. The guard
    // below puts the default back.
    set_site_request_timeout(0.3);
    address = stalled.base().toStdString() + "/u/demo";
  }
  const auto restore = qScopeGuard([] { set_site_request_timeout(std::nullopt); });
  MainWindow& window = shell_->main_window();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto* parse = child<QAbstractButton>(window, "按钮_解析");
  if (is_row) {
    // The failing address becomes a folder row's link, and the double-click opens it.
    window.append_rows({{"1", "gone", address, "", "1"}});
    auto* list = child<QTableView>(window, "超级列表框1");
    list->selectRow(0);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                       list->visualRect(list->model()->index(0, 1)).center());
  } else {
    child<QLineEdit>(window, "编辑框_链接")->setText(QString::fromStdString(address));
    parse->click();
  }
  // A refused connection, a 404 or the time-out can each take a while to surface, hence the 10 s
  // limit.
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QStringLiteral("地址解析失败，请重试"), 10000);
  QTRY_VERIFY(parse->isEnabled());
  auto* cause_pane = child<QLabel>(window, "状态条1_原因");
  QVERIFY(cause_pane != nullptr);
  QVERIFY(!window.cause_text().isEmpty());
  QVERIFY2(window.cause_text().contains(cause), qPrintable(window.cause_text()));
  // The cause pane's tooltip holds the address that failed.
  QCOMPARE(cause_pane->toolTip(), QString::fromStdString(address));
  QCOMPARE(window.listing().rowCount(), 0);
  // Any new status clears the cause.
  window.set_status(std::string("地址解析完毕"));
  QCOMPARE(window.cause_text(), QString());
}

// Expands to main: it builds the test object, forces the offscreen platform unless QT_QPA_PLATFORM
// is set, and runs Qt Test.
QUELMARV_QT_TEST_MAIN(AppWindowsTest)
#include "app_windows_test.moc"
