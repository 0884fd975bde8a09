// The program on the desktop: links from outside the link box (judged, dropped, handed over by
// a second start), and the tray icon with its notices.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstring>
#include <future>

#include "app/app_shell.h"
#include "app/command_line.h"
#include "app/download_window.h"
#include "app/instance_server.h"
#include "app/link_intake.h"
#include "app/main_window.h"
#include "app/program_settings.h"
#include "app/qt_text.h"
#include "app_test_support.h"
#include "net/http_engine.h"
#include "site/site_base.h"
#include "tools/standin-site/standin_site.h"

using namespace quelmarv;
using testing::MessageBoxAnswerer;
using testing::StalledServer;

namespace {

constexpr char kSite[] = "http://share.test:8080";

QByteArray framed(const QByteArray& body) {
  QByteArray message(4, '\0');
  qToBigEndian(static_cast<quint32>(body.size()), message.data());
  return message + body;
}

// A socket file with nobody behind it, as a program that was killed leaves it.
bool leave_dead_socket(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound && QFile::exists(path);
}

// Sends a drag's entry and its drop of `data` to `target`, as the window system would.
void drop_on(QWidget& target, const QMimeData& data) {
  const QPoint middle = target.rect().center();
  QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &drop);
  QVERIFY(drop.isAccepted());
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void command_line_takes_links_and_new_instance_data();
  void command_line_takes_links_and_new_instance();
  void outside_texts_are_judged_as_links_of_the_site_data();
  void outside_texts_are_judged_as_links_of_the_site();
  void links_messages_keep_their_texts_within_the_limits();
  void a_second_start_hands_its_links_to_the_first();
  void the_running_program_refuses_junk_and_keeps_listening_data();
  void the_running_program_refuses_junk_and_keeps_listening();
  void a_dropped_share_link_is_listed_and_dropped_text_opens_a_file();
  void links_of_another_host_are_refused_without_a_request();
  void several_file_links_open_the_queue_after_the_running_parse();
  void tray_off_closing_ends_the_program();
  void tray_on_closing_hides_and_the_tray_menu_shows_watches_and_quits();
  void tray_option_is_disabled_where_the_desktop_has_none();
  void notices_go_out_while_no_window_of_ours_has_the_focus();

 private:
  void start_shell(TrayOptions tray = {});
  MainWindow& main() { return shell_->main_window(); }
  template <class T>
  T* main_child(const char* name) {
    return main().findChild<T*>(QString::fromUtf8(name));
  }
  QString settings_file() const { return settings_dir_.filePath(QStringLiteral("quelmarv.ini")); }

  QTemporaryDir settings_dir_;
  std::unique_ptr<standin::StandinSite> site_;
  std::unique_ptr<AppShell> shell_;
  std::unique_ptr<MessageBoxAnswerer> answerer_;
  int quit_calls_ = 0;
  QList<QPair<DesktopNotice, NoticeRoute>> notices_;
};

void DesktopTest::init() {
  site_ = std::make_unique<standin::StandinSite>(standin::StandinOptions{.fixed_code = "7K3Q"});
  set_site_base(site_->base());
  clear_cookie_store();
  answerer_ = std::make_unique<MessageBoxAnswerer>();
  quit_calls_ = 0;
  notices_.clear();
}

void DesktopTest::cleanup() {
  answerer_.reset();
  shell_.reset();
  site_.reset();
  clear_cookie_store();
  QFile::remove(settings_file());
}

void DesktopTest::start_shell(TrayOptions tray) {
  if (!tray.deliver) {
    tray.deliver = [this](const DesktopNotice& notice, NoticeRoute route) {
      notices_.append({notice, route});
    };
  }
  AppShell::Options options;
  options.quit = [this] { ++quit_calls_; };
  options.settings_file = settings_file();
  options.tray = std::move(tray);
  shell_ = std::make_unique<AppShell>(std::move(options));
  main().show();
  QVERIFY(QTest::qWaitForWindowExposed(&main()));
}

void DesktopTest::command_line_takes_links_and_new_instance_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QStringList>("links");
  QTest::addColumn<bool>("new_instance");
  QTest::addColumn<QString>("error");
  QTest::newRow("nothing") << QStringList{} << QStringList{} << false << QString();
  // Anything may be given: the window judges it.
  QTest::newRow("links among options")
      << QStringList{"http://h/u/demo", "--new-instance", "--site", "http://h", "not a link"}
      << QStringList{"http://h/u/demo", "not a link"} << true << QString();
  QStringList many;
  for (int i = 0; i <= kMaxOutsideLinks; ++i) many << QStringLiteral("http://h/file/%1").arg(i);
  QTest::newRow("too many links")
      << many << QStringList{} << false
      << QStringLiteral("quelmarv: too many links at once (at most 100, 64 KiB in all)");
  QTest::newRow("too long in all")
      << QStringList{QString(kMaxOutsideBytes, QLatin1Char('a'))} << QStringList{} << false
      << QStringLiteral("quelmarv: too many links at once (at most 100, 64 KiB in all)");
}

void DesktopTest::command_line_takes_links_and_new_instance() {
  QFETCH(QStringList, arguments);
  QFETCH(QStringList, links);
  QFETCH(bool, new_instance);
  QFETCH(QString, error);
  const CommandLine parsed = parse_command_line(QStringList{"/usr/bin/quelmarv"} + arguments);
  QCOMPARE(parsed.action,
           error.isEmpty() ? CommandLine::Action::kRun : CommandLine::Action::kError);
  QCOMPARE(parsed.text, error);
  QCOMPARE(parsed.links, links);
  QCOMPARE(parsed.new_instance, new_instance);
  const QString help = parse_command_line({"quelmarv", "--help"}).text;
  QVERIFY2(help.contains(" [options] [LINK...]\n") && help.contains("--new-instance"),
           qPrintable(help));
}

void DesktopTest::outside_texts_are_judged_as_links_of_the_site_data() {
  QTest::addColumn<QStringList>("texts");
  QTest::addColumn<QStringList>("links");
  QTest::addColumn<QStringList>("refused");
  const QString share = QStringLiteral("http://share.test:8080/u/demo");
  const QString file = QStringLiteral("http://share.test:8080/file/10001");
  QTest::newRow("a share link and a file link, each once")
      << QStringList{share, QStringLiteral("  ") + file + QStringLiteral("\n"), share}
      << QStringList{share, file} << QStringList{};
  QTest::newRow("links inside a paragraph, the words and punctuation around them passed over")
      << QStringList{QStringLiteral("看看这个\u3000") + file + QStringLiteral(" 还有：") + share +
                     QStringLiteral("。")}
      << QStringList{file, share} << QStringList{};
  QTest::newRow("another host, another port, a file: address, junk")
      << QStringList{QStringLiteral("http://elsewhere.test/u/demo"),
                     QStringLiteral("http://share.test:9090/file/10001"),
                     QStringLiteral("file:///home/me/links.txt"), QStringLiteral("hello there")}
      << QStringList{}
      << QStringList{QStringLiteral("http://elsewhere.test/u/demo"),
                     QStringLiteral("http://share.test:9090/file/10001"),
                     QStringLiteral("file:///home/me/links.txt"), QStringLiteral("hello there")};
  QTest::newRow("a foreign link beside one of the site")
      << QStringList{share + QStringLiteral(" http://elsewhere.test/u/demo")} << QStringList{share}
      << QStringList{QStringLiteral("http://elsewhere.test/u/demo")};
  QTest::newRow("the site's home page, a file link without an ID, user information")
      << QStringList{QStringLiteral("http://share.test:8080/"),
                     QStringLiteral("http://share.test:8080/file/"),
                     QStringLiteral("http://me@share.test:8080/u/demo")}
      << QStringList{}
      << QStringList{QStringLiteral("http://share.test:8080/"),
                     QStringLiteral("http://share.test:8080/file/"),
                     QStringLiteral("http://me@share.test:8080/u/demo")};
  QTest::newRow("blank texts are nothing")
      << QStringList{QString(), QStringLiteral(" \n ")} << QStringList{} << QStringList{};
}

void DesktopTest::outside_texts_are_judged_as_links_of_the_site() {
  QFETCH(QStringList, texts);
  QFETCH(QStringList, links);
  QFETCH(QStringList, refused);
  const OutsideLinks judged = judge_outside_links(texts, kSite);
  QCOMPARE(judged.links, links);
  QCOMPARE(judged.refused, refused);
  QCOMPARE(judged.left_out, 0);
}

// What a second start sends arrives as it was given; what breaks the limits is never built,
// and a body that is not UTF-8 or holds too many lines is not read.
void DesktopTest::links_messages_keep_their_texts_within_the_limits() {
  const QStringList texts{QStringLiteral("http://share.test/u/演示"), QStringLiteral("two\nlines")};
  const std::optional<QByteArray> message = links_message(texts);
  QVERIFY(message.has_value());
  QCOMPARE(qFromBigEndian<quint32>(message->constData()),
           static_cast<quint32>(message->size() - 4));
  QCOMPARE(texts_of_links_message(message->mid(4)),
           std::optional<QStringList>({QStringLiteral("http://share.test/u/演示"),
                                       QStringLiteral("two"), QStringLiteral("lines")}));
  QCOMPARE(links_message({}), std::optional<QByteArray>(framed(QByteArray())));

  QStringList many;
  for (int i = 0; i <= kMaxOutsideLinks; ++i)
    many << QStringLiteral("http://share.test/file/%1").arg(i);
  QVERIFY(!links_message(many).has_value());
  QVERIFY(!links_message({QString(kMaxOutsideBytes + 1, QLatin1Char('a'))}).has_value());
  QVERIFY(!texts_of_links_message(QByteArray("http://share.test/u/\xE6\xBC", 22)).has_value());
  QVERIFY(!texts_of_links_message(many.join(QLatin1Char('\n')).toUtf8()).has_value());
}

// The first start listens on a socket only the user can reach (in a folder only the user can
// read), taking over one a killed program left; the second hands its links over, is told they
// were taken, and runs nothing of its own.
void DesktopTest::a_second_start_hands_its_links_to_the_first() {
  QTemporaryDir runtime;
  const QByteArray old_runtime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", old_runtime); });
  const QString path = instance_socket_path(kSite);
  QVERIFY2(path.startsWith(runtime.path() + QLatin1Char('/')), qPrintable(path));
  QVERIFY(path != instance_socket_path("http://other.test"));
  QVERIFY(leave_dead_socket(path));

  InstanceServer first(path);
  QSignalSpy received(&first, &InstanceServer::links_received);
  QCOMPARE(first.start({}), InstanceServer::Start::kListening);
  struct stat socket_file {};
  QCOMPARE(::stat(QFile::encodeName(path).constData(), &socket_file), 0);
  QVERIFY(S_ISSOCK(socket_file.st_mode));
  QCOMPARE(socket_file.st_mode & 077, 0U);

  // The second start blocks while it waits for the answer, as a program starting would: it
  // runs beside this thread's event loop, which the first one answers from.
  const QStringList links{QStringLiteral("http://share.test:8080/file/10001"),
                          QStringLiteral("http://share.test:8080/u/demo")};
  auto second = std::async(std::launch::async, [&] {
    InstanceServer other(path);
    return other.start(links);
  });
  QTRY_COMPARE(received.size(), 1);
  QCOMPARE(received.front().front().toStringList(), links);
  QTRY_VERIFY(second.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  QCOMPARE(second.get(), InstanceServer::Start::kHandedOver);

  // A start with no links asks only for the window.
  auto third = std::async(std::launch::async, [&] { return InstanceServer(path).start({}); });
  QTRY_COMPARE(received.size(), 2);
  QCOMPARE(received.back().front().toStringList(), QStringList());
  QTRY_VERIFY(third.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  QCOMPARE(third.get(), InstanceServer::Start::kHandedOver);
}

void DesktopTest::the_running_program_refuses_junk_and_keeps_listening_data() {
  QTest::addColumn<QByteArray>("sent");
  QTest::newRow("not UTF-8") << framed("http://share.test/u/\xFF\xFE");
  QTest::newRow("a length past the limit") << QByteArray("\x7F\xFF\xFF\xFF", 4) + "http://x";
  QTest::newRow("more than the length says") << framed("http://share.test/u/demo") + "junk";
  QStringList many;
  for (int i = 0; i <= kMaxOutsideLinks; ++i) many << QStringLiteral("x");
  QTest::newRow("too many lines") << framed(many.join(QLatin1Char('\n')).toUtf8());
}

void DesktopTest::the_running_program_refuses_junk_and_keeps_listening() {
  QFETCH(QByteArray, sent);
  QTemporaryDir runtime;
  InstanceServer server(runtime.filePath(QStringLiteral("socket")));
  QSignalSpy received(&server, &InstanceServer::links_received);
  QCOMPARE(server.start({}), InstanceServer::Start::kListening);

  QLocalSocket junk;
  junk.connectToServer(server.path());
  QVERIFY(junk.waitForConnected(5000));
  junk.write(sent);
  QTRY_COMPARE(junk.state(), QLocalSocket::UnconnectedState);
  QCOMPARE(junk.readAll(), QByteArray("no\n"));
  QCOMPARE(received.size(), 0);

  QLocalSocket good;
  good.connectToServer(server.path());
  QVERIFY(good.waitForConnected(5000));
  good.write(framed("http://share.test/u/demo"));
  QTRY_COMPARE(received.size(), 1);
  QCOMPARE(received.front().front().toStringList(), QStringList{"http://share.test/u/demo"});
}

// A share link dragged from a browser (text/uri-list) onto the list is listed; a text holding
// a file link, dropped on the link box, opens the file's download window instead of landing in
// the box as typed text; a dropped local file is refused.
void DesktopTest::a_dropped_share_link_is_listed_and_dropped_text_opens_a_file() {
  start_shell();
  auto* list = main_child<QTableView>("超级列表框1");
  auto* link_box = main_child<QLineEdit>("编辑框_链接");
  auto* parse = main_child<QAbstractButton>("按钮_解析");
  const QString share = to_qstring(site_->share_link(standin::kDemoUser));

  // The list takes no drops of its own: over it, the window does.
  QVERIFY(!list->acceptDrops() && !list->viewport()->acceptDrops());
  QMimeData uris;
  uris.setUrls({QUrl(share)});
  uris.setText(QStringLiteral("not this"));
  drop_on(main(), uris);
  QCOMPARE(link_box->text(), share);
  QTRY_VERIFY(parse->isEnabled());
  QCOMPARE(list->model()->rowCount(), 10);

  QMimeData text;
  text.setText(QStringLiteral("下载：") + to_qstring(site_->file_link("10002")));
  drop_on(*link_box, text);
  QTRY_VERIFY(shell_->download_window() != nullptr);
  QCOMPARE(shell_->download_window()->file().id, std::string("10002"));
  QCOMPARE(link_box->text(), to_qstring(site_->file_link("10002")));
  shell_->download_window()->close();
  QTRY_VERIFY(parse->isEnabled() && shell_->download_window() == nullptr);

  // The file's parse left the list empty; a refused drop changes nothing of the window.
  QMimeData local;
  local.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/me/share.txt"))});
  drop_on(main(), local);
  QCOMPARE(main().status_text(), QStringLiteral("不是共享站点的链接：file:///home/me/share.txt"));
  QVERIFY(parse->isEnabled());
  QCOMPARE(link_box->text(), to_qstring(site_->file_link("10002")));
  QVERIFY(shell_->download_window() == nullptr);
}

// A link of another host (here a server that would notice any connection) is refused in the
// status bar and never fetched; refused texts are counted, shown on one line.
void DesktopTest::links_of_another_host_are_refused_without_a_request() {
  StalledServer elsewhere;
  int connections = 0;
  elsewhere.on_connection([&](int count) { connections = count; });
  start_shell();
  auto* link_box = main_child<QLineEdit>("编辑框_链接");
  link_box->setText(QStringLiteral("as typed"));
  const QString foreign = elsewhere.base() + QStringLiteral("/u/demo");

  shell_->take_links({foreign});
  QCOMPARE(main().status_text(), QStringLiteral("不是共享站点的链接：") + foreign);
  shell_->take_links(
      {elsewhere.base() + QStringLiteral("/file/10001"), QStringLiteral("line one\nline\x01two")});
  QCOMPARE(main().status_text(), QStringLiteral("不是共享站点的链接：") + elsewhere.base() +
                                     QStringLiteral("/file/10001 等 2 项"));
  shell_->take_links({QStringLiteral("line one\nline\x01two")});
  QCOMPARE(main().status_text(), QStringLiteral("不是共享站点的链接：line one line\uFFFDtwo"));

  QCOMPARE(link_box->text(), QStringLiteral("as typed"));
  QVERIFY(shell_->download_window() == nullptr);
  QCoreApplication::processEvents();
  QCOMPARE(connections, 0);
}

// Links that come while a parse runs wait for it: then the files open together in the queue (a
// file's real name unknown, its link stands for it), and once it has closed the latest share
// link is listed.
void DesktopTest::several_file_links_open_the_queue_after_the_running_parse() {
  start_shell();
  auto* link_box = main_child<QLineEdit>("编辑框_链接");
  auto* parse = main_child<QAbstractButton>("按钮_解析");
  auto* list = main_child<QTableView>("超级列表框1");
  const QString first_share = to_qstring(site_->share_link(standin::kDemoUser) + "/d/1");
  const QString last_share = to_qstring(site_->share_link(standin::kDemoUser));
  const QStringList files{to_qstring(site_->file_link("10001")),
                          to_qstring(site_->file_link("10003"))};

  shell_->take_links({first_share});
  QVERIFY(!parse->isEnabled());
  shell_->take_links({files[0], last_share + QLatin1Char(' ') + files[1], files[0]});
  QCOMPARE(link_box->text(), first_share);
  QTRY_VERIFY(shell_->download_window() != nullptr);
  QCOMPARE(link_box->text(), first_share);
  const DownloadQueue* queue = shell_->download_window()->queue();
  QVERIFY(queue != nullptr);
  QCOMPARE(queue->size(), std::size_t{2});
  QCOMPARE(queue->file(0).file, (SiteFile{.site = site_->base(), .id = "10001"}));
  QCOMPARE(queue->file(1).file, (SiteFile{.site = site_->base(), .id = "10003"}));
  QCOMPARE(to_qstring(queue->file(1).row.name()), files[1]);
  QVERIFY(!parse->isEnabled());

  shell_->download_window()->close();
  QTRY_COMPARE(link_box->text(), last_share);
  QTRY_VERIFY(parse->isEnabled());
  QCOMPARE(list->model()->rowCount(), 10);
}

// Off by default: closing the window ends the program, and the desktop shows no icon.
void DesktopTest::tray_off_closing_ends_the_program() {
  start_shell({.is_available = [] { return true; }});
  TrayIcon& tray = shell_->tray();
  QVERIFY(main().button_menu().actions().contains(&tray.option()));
  QCOMPARE(tray.option().text(), QStringLiteral("关闭窗口时隐藏到系统托盘"));
  QVERIFY(!tray.option().isChecked());
  QVERIFY(tray.option().isEnabled());
  QVERIFY(!tray.is_shown());
  QVERIFY(main().close());
  QCOMPARE(quit_calls_, 1);
  QVERIFY(notices_.isEmpty());
}

// Turned on (and remembered), closing hides the window and the program runs on, saying so once
// through the tray; the tray's menu holds the window's own clipboard item, shows the window
// again and quits. A termination signal quits too.
void DesktopTest::tray_on_closing_hides_and_the_tray_menu_shows_watches_and_quits() {
  start_shell({.is_available = [] { return true; }});
  TrayIcon& tray = shell_->tray();
  tray.option().trigger();
  QVERIFY(tray.is_shown());
  QVERIFY(read_program_settings(settings_file()).show_tray);

  QVERIFY(!main().close());
  QVERIFY(main().isHidden());
  QCOMPARE(quit_calls_, 0);
  QCOMPARE(notices_.size(), 1);
  QCOMPARE(notices_.front().first.text,
           QStringLiteral("Quelmarv 仍在运行，可从托盘图标的菜单退出"));
  QCOMPARE(notices_.front().second, NoticeRoute::kTray);
  main().close();
  QCOMPARE(notices_.size(), 1);  // said once

  const auto item = [&tray](const char* name) {
    for (QAction* action : tray.menu().actions()) {
      if (action->objectName() == QString::fromUtf8(name)) return action;
    }
    return static_cast<QAction*>(nullptr);
  };
  QCOMPARE(item("监视剪贴板"), &main().clipboard_watching_item());
  item("监视剪贴板")->trigger();
  QVERIFY(main().is_watching_clipboard());
  QVERIFY(read_program_settings(settings_file()).watch_clipboard);

  item("托盘_显示窗口")->trigger();
  QVERIFY(main().isVisible());
  QCOMPARE(quit_calls_, 0);
  item("托盘_退出")->trigger();
  QCOMPARE(quit_calls_, 1);
  QVERIFY(!main().isVisible());

  // Remembered: the next start has it on, and a termination signal still ends the program.
  shell_.reset();
  start_shell({.wanted = read_program_settings(settings_file()).show_tray,
               .is_available = [] { return true; }});
  QVERIFY(shell_->tray().is_shown());
  shell_->quit();
  QCOMPARE(quit_calls_, 2);
}

// No tray on the desktop: the item is disabled and says why, and a choice left on from
// another desktop does not keep the program running unseen.
void DesktopTest::tray_option_is_disabled_where_the_desktop_has_none() {
  bool available = false;
  start_shell({.wanted = true, .is_available = [&available] { return available; }});
  TrayIcon& tray = shell_->tray();
  QVERIFY(tray.option().isChecked());
  QVERIFY(!tray.option().isEnabled());
  QCOMPARE(tray.unavailable_reason(), QStringLiteral("桌面没有系统托盘，无法隐藏到托盘"));
  QCOMPARE(tray.option().toolTip(), tray.unavailable_reason());
  QVERIFY(!tray.is_shown());
  QVERIFY(!tray.closing_hides_window());

  // A tray that appears later is found when the menu opens.
  available = true;
  Q_EMIT main().button_menu().aboutToShow();
  QVERIFY(tray.option().isEnabled());
  QVERIFY(tray.is_shown());
  QVERIFY(tray.closing_hides_window());
  available = false;
  Q_EMIT main().button_menu().aboutToShow();
  QVERIFY(main().close());
  QCOMPARE(quit_calls_, 1);
}

// A link taken from the clipboard and a download's end are told to the desktop while the
// window is out of sight: through the tray while it shows, else the notification service;
// nothing while one of the program's windows has the focus.
void DesktopTest::notices_go_out_while_no_window_of_ours_has_the_focus() {
  start_shell({.is_available = [] { return true; }});
  TrayIcon& tray = shell_->tray();
  main().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&main()));
  tray.notify_download_ended(QStringLiteral("readme.txt"), true, QStringLiteral("/tmp/x"));
  QVERIFY(notices_.isEmpty());

  main().hide();
  QTRY_VERIFY(QApplication::activeWindow() == nullptr);
  tray.notify_download_ended(QStringLiteral("readme.txt"), false, QStringLiteral("HTTP 403"));
  QCOMPARE(notices_.size(), 1);
  QCOMPARE(notices_.back().first, (DesktopNotice{.title = QStringLiteral("下载失败：readme.txt"),
                                                 .text = QStringLiteral("HTTP 403"),
                                                 .is_failure = true}));
  QCOMPARE(notices_.back().second, NoticeRoute::kNotificationService);

  tray.option().trigger();
  QVERIFY(!main().close());  // hidden to the tray: "still running"
  main().set_clipboard_watching(true);
  const QString share = to_qstring(site_->share_link(standin::kDemoUser));
  QGuiApplication::clipboard()->setText(share);
  QTRY_COMPARE(notices_.size(), 3);
  QCOMPARE(notices_.back().first.text, QStringLiteral("已取得链接：") + share);
  QCOMPARE(notices_.back().second, NoticeRoute::kTray);
  tray.notify_download_ended(QStringLiteral("readme.txt"), true, QStringLiteral("/tmp/x"));
  QCOMPARE(notices_.back().first, (DesktopNotice{.title = QStringLiteral("下载完成：readme.txt"),
                                                 .text = QStringLiteral("/tmp/x")}));
  QTRY_VERIFY(main_child<QAbstractButton>("按钮_解析")->isEnabled());
}

QUELMARV_QT_TEST_MAIN(DesktopTest)
#include "desktop_test.moc"
