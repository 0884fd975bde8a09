// The program's parts that need no window: the GUI thread's inbox, the models of the resource
// list and of the download list, and the command line.

#include <signal.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/app_texts.h"
#include "app/clipboard_watcher.h"
#include "app/command_line.h"
#include "app/download_list_model.h"
#include "app/gui_inbox.h"
#include "app/listing_model.h"
#include "app/qt_text.h"
#include "app_test_support.h"
#include "site/site_base.h"
#include "tests/built_program.h"
#include "text/encoding.h"

using namespace quelmarv;
using namespace std::chrono_literals;

// Registers the enum with Qt's meta-type system so that addColumn<CommandLine::Action> and QFETCH
// can carry it inside a QVariant; without it the data columns of command_line_data do not compile.
Q_DECLARE_METATYPE(CommandLine::Action)

class AppComponentsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void inbox_lands_posts_on_the_gui_thread_until_closed();
  void clipboard_watcher_signals_each_distinct_link_once();
  void clipboard_watcher_is_off_by_default_and_when_turned_off();
  void listing_model_keeps_the_rows_and_shows_them_converted();
  // Each slot ending in _data feeds the slot of the same name without it: QTest calls it first,
  // then runs that slot once for each newRow, and QFETCH reads that row's columns by name and
  // type.
  void window_texts_are_their_utf8_bytes_data();
  void window_texts_are_their_utf8_bytes();
  void download_list_rows_show_progress_speed_and_state_data();
  void download_list_rows_show_progress_speed_and_state();
  void command_line_data();
  void command_line();
  void program_rejects_an_unknown_option_with_status_64();
  void program_answers_help_and_version_data();
  void program_answers_help_and_version();
  void program_closes_cleanly_on_a_termination_signal_data();
  void program_closes_cleanly_on_a_termination_signal();
};

// What another thread posts runs on the GUI thread; once the inbox is closed, what was posted
// and is still queued, and what is posted later, never runs.
void AppComponentsTest::inbox_lands_posts_on_the_gui_thread_until_closed() {
  // Created on the test's own thread, which is qApp's thread, so the receiver belongs to the GUI
  // thread that the posted calls are checked against.
  QObject receiver;
  GuiInbox inbox(&receiver);
  // The poster is taken out of the inbox before any thread uses it, and the same copy is used
  // again after close(): a poster kept past closing must still lead to nothing running.
  const GuiInbox::Poster poster = inbox.poster();
  QList<bool> ran_on_gui_thread;
  // The thread is joined before any check, so the post has certainly been made. The lambda
  // captures the list by reference and appends whether it found itself on qApp's thread.
  std::thread([&] {
    poster.post([&] { ran_on_gui_thread << (QThread::currentThread() == qApp->thread()); });
  }).join();
  QVERIFY(ran_on_gui_thread.isEmpty());  // queued, not run on the posting thread
  // QTRY_COMPARE spins the event loop until the queued call has run, up to QTest's default
  // timeout, and expects exactly one run, made on the GUI thread.
  QTRY_COMPARE(ran_on_gui_thread, QList<bool>{true});

  int late = 0;
  // Posted before closing: no events are processed between this join and close(), so this call is
  // still queued when the inbox closes.
  std::thread([&] { poster.post([&] { ++late; }); }).join();
  inbox.close();
  // Posted after closing through the poster kept from before.
  std::thread([&] { poster.post([&] { ++late; }); }).join();
  // Two passes of the event loop give either queued call every chance to run, so late staying at
  // zero shows that neither one did.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  QCOMPARE(late, 0);
  QVERIFY(inbox.is_closed());
}

void AppComponentsTest::listing_model_keeps_the_rows_and_shows_them_converted() {
  ListingModel model;
  // A ListingRow holds five strings in column order: ID, name, link, size and the 备注 value. The
  // folder row has an empty size and 备注 "1"; the file row has "0".
  const ListingRow folder{std::string("1"), std::string("文档"), std::string("http://h/u/demo/d/1"),
                          std::string(""), std::string("1")};
  const ListingRow file{std::string("10001"), std::string("安装说明.pdf"),
                        std::string("http://h/file/10001"), std::string("240.0 KB"),
                        std::string("0")};
  model.append({folder});
  model.append({file});
  QCOMPARE(model.rowCount(), 2);
  QCOMPARE(model.columnCount(), 5);
  // Row 1 is the file and column 1 its name: the row's std::string comes back as the same
  // characters in a QString.
  QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("安装说明.pdf"));
  QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("1"));
  // row_at gives something that is empty outside 0..rowCount()-1 and equal to the appended row
  // inside it; index 2 lies one past the end and -1 one before the start.
  QVERIFY(model.row_at(1) == file);
  QVERIFY(!model.row_at(2));
  QVERIFY(!model.row_at(-1));

  const QStringList titles{"ID", "资源名称", "资源链接", "资源大小", "备注"};
  for (int column = 0; column < 5; ++column) {
    QCOMPARE(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), titles[column]);
    const auto alignment =
        model.index(0, column).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    // Only the horizontal part of the alignment is compared: column 0 is left-aligned and every
    // other column is centred.
    QCOMPARE(alignment & Qt::AlignHorizontal_Mask, column == 0 ? Qt::AlignLeft : Qt::AlignHCenter);
  }
  // Rows are read-only: no cell is editable.
  QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));

  // clear() removes every row.
  model.clear();
  QCOMPARE(model.rowCount(), 0);
}

// Each fixed text of the windows against the hex of its UTF-8 bytes: a changed character,
// a half-width colon for a full-width one or a lost line break shows as a byte that differs.
void AppComponentsTest::window_texts_are_their_utf8_bytes_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("utf8_hex");
  // Each text is copied by data() and size(), so the comparison covers exactly the bytes of the
  // string_view, with no reliance on a terminating zero.
  QTest::newRow("kTextMainCaption")
      << QByteArray(kTextMainCaption.data(), static_cast<qsizetype>(kTextMainCaption.size()))
      << QByteArray(
             "51 75 65 6C 6D 61 72 76 32 2E 30 20 2D 20 E5 85 8D E5 8E BB E5 B9 BF E5 91 8A E7 9A "
             "84 E7 83 A6 E6 81 BC");
  QTest::newRow("kTextLinkLabel") << QByteArray(kTextLinkLabel.data(),
                                                static_cast<qsizetype>(kTextLinkLabel.size()))
                                  << QByteArray(
                                         "E9 93 BE E6 8E A5 E5 9C B0 E5 9D 80 55 52 4C EF BC 9A");
  QTest::newRow("kTextParseButton")
      << QByteArray(kTextParseButton.data(), static_cast<qsizetype>(kTextParseButton.size()))
      << QByteArray("E8 A7 A3 E6 9E 90 E5 9C B0 E5 9D 80");
  QTest::newRow("kTextGoUpButton")
      << QByteArray(kTextGoUpButton.data(), static_cast<qsizetype>(kTextGoUpButton.size()))
      << QByteArray("E2 86 91 E8 BF 94 E5 9B 9E E4 B8 8A E7 BA A7");
  QTest::newRow("kTextCopyNameItem")
      << QByteArray(kTextCopyNameItem.data(), static_cast<qsizetype>(kTextCopyNameItem.size()))
      << QByteArray("E5 A4 8D E5 88 B6 E8 B5 84 E6 BA 90 E5 90 8D E7 A7 B0");
  QTest::newRow("kTextCopyLinkItem")
      << QByteArray(kTextCopyLinkItem.data(), static_cast<qsizetype>(kTextCopyLinkItem.size()))
      << QByteArray("E5 A4 8D E5 88 B6 E8 B5 84 E6 BA 90 E9 93 BE E6 8E A5");
  QTest::newRow("kTextExpandItem")
      << QByteArray(kTextExpandItem.data(), static_cast<qsizetype>(kTextExpandItem.size()))
      << QByteArray("E5 B1 95 E5 BC 80 E5 85 A8 E9 83 A8 E5 AD 90 E6 96 87 E4 BB B6 E5 A4 B9");
  QTest::newRow("kTextColumnFolder")
      << QByteArray(kTextColumnFolder.data(), static_cast<qsizetype>(kTextColumnFolder.size()))
      << QByteArray("E6 89 80 E5 9C A8 E6 96 87 E4 BB B6 E5 A4 B9");
  QTest::newRow("kTextColumnId") << QByteArray(kTextColumnId.data(),
                                               static_cast<qsizetype>(kTextColumnId.size()))
                                 << QByteArray("49 44");
  QTest::newRow("kTextColumnName")
      << QByteArray(kTextColumnName.data(), static_cast<qsizetype>(kTextColumnName.size()))
      << QByteArray("E8 B5 84 E6 BA 90 E5 90 8D E7 A7 B0");
  QTest::newRow("kTextColumnLink")
      << QByteArray(kTextColumnLink.data(), static_cast<qsizetype>(kTextColumnLink.size()))
      << QByteArray("E8 B5 84 E6 BA 90 E9 93 BE E6 8E A5");
  QTest::newRow("kTextColumnSize")
      << QByteArray(kTextColumnSize.data(), static_cast<qsizetype>(kTextColumnSize.size()))
      << QByteArray("E8 B5 84 E6 BA 90 E5 A4 A7 E5 B0 8F");
  QTest::newRow("kTextColumnFlag")
      << QByteArray(kTextColumnFlag.data(), static_cast<qsizetype>(kTextColumnFlag.size()))
      << QByteArray("E5 A4 87 E6 B3 A8");
  QTest::newRow("kTextStatusLabel")
      << QByteArray(kTextStatusLabel.data(), static_cast<qsizetype>(kTextStatusLabel.size()))
      << QByteArray("E7 8A B6 E6 80 81");
  QTest::newRow("kTextDownloadCaption")
      << QByteArray(kTextDownloadCaption.data(),
                    static_cast<qsizetype>(kTextDownloadCaption.size()))
      << QByteArray("E8 8E B7 E5 8F 96 E4 B8 8B E8 BD BD E5 9C B0 E5 9D 80");
  QTest::newRow("kTextCodeGroup") << QByteArray(kTextCodeGroup.data(),
                                                static_cast<qsizetype>(kTextCodeGroup.size()))
                                  << QByteArray("E9 AA 8C E8 AF 81 E7 A0 81");
  QTest::newRow("kTextLinksGroup")
      << QByteArray(kTextLinksGroup.data(), static_cast<qsizetype>(kTextLinksGroup.size()))
      << QByteArray("E4 B8 8B E8 BD BD E5 9C B0 E5 9D 80");
  QTest::newRow("kTextPictureHint")
      << QByteArray(kTextPictureHint.data(), static_cast<qsizetype>(kTextPictureHint.size()))
      << QByteArray("E7 82 B9 E5 87 BB E6 9B B4 E6 8D A2 E9 AA 8C E8 AF 81 E7 A0 81");
  QTest::newRow("kTextCodeLabel") << QByteArray(kTextCodeLabel.data(),
                                                static_cast<qsizetype>(kTextCodeLabel.size()))
                                  << QByteArray("E9 AA 8C E8 AF 81 E7 A0 81 3A");
  QTest::newRow("kTextGetAddressButton")
      << QByteArray(kTextGetAddressButton.data(),
                    static_cast<qsizetype>(kTextGetAddressButton.size()))
      << QByteArray("E8 8E B7 E5 8F 96 E5 9C B0 E5 9D 80");
  QTest::newRow("kTextCopyButton")
      << QByteArray(kTextCopyButton.data(), static_cast<qsizetype>(kTextCopyButton.size()))
      << QByteArray("E5 A4 8D E5 88 B6 E5 9C B0 E5 9D 80");
  QTest::newRow("kTextEmbeddedButton")
      << QByteArray(kTextEmbeddedButton.data(), static_cast<qsizetype>(kTextEmbeddedButton.size()))
      << QByteArray("E6 9C AC E5 9C B0 E4 B8 8B E8 BD BD");
  QTest::newRow("kTextThunderButton")
      << QByteArray(kTextThunderButton.data(), static_cast<qsizetype>(kTextThunderButton.size()))
      << QByteArray("E8 BF 85 E9 9B B7 E4 B8 8B E8 BD BD");
  QTest::newRow("kTextBrowserButton")
      << QByteArray(kTextBrowserButton.data(), static_cast<qsizetype>(kTextBrowserButton.size()))
      << QByteArray("E6 B5 8F E8 A7 88 E5 99 A8 E4 B8 8B E8 BD BD");
  QTest::newRow("kTextIdLabel") << QByteArray(kTextIdLabel.data(),
                                              static_cast<qsizetype>(kTextIdLabel.size()))
                                << QByteArray("E9 93 BE E6 8E A5 49 44 3A");
  QTest::newRow("kTextUsageHead") << QByteArray(kTextUsageHead.data(),
                                                static_cast<qsizetype>(kTextUsageHead.size()))
                                  << QByteArray("E4 BD BF E7 94 A8 E8 AF B4 E6 98 8E 3A");
  QTest::newRow("kTextUsageTail") << QByteArray(kTextUsageTail.data(),
                                                static_cast<qsizetype>(kTextUsageTail.size()))
                                  << QByteArray(
                                         "0D 0A 2F 66 69 6C 65 2F 78 78 78 78 78 2C E5 85 B6 E4 B8 "
                                         "AD 78 78 78 78 78 E4 B8 BA E9 93 BE E6 8E A5 49 44");
}

void AppComponentsTest::window_texts_are_their_utf8_bytes() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, utf8_hex);
  // toHex(' ') writes each byte as two lowercase hex digits separated by single spaces, and
  // toUpper brings that into the uppercase form of the expected strings; the two bytes 0x49 0x44,
  // for example, become "49 44".
  QCOMPARE(text.toHex(' ').toUpper(), utf8_hex);
}

namespace {

// Only the name and the state are set; every other field keeps its default. The rows below start
// from this entry, or copy the running entry and change only the fields they test.
DownloadEntry entry_in(DownloadState state) {
  DownloadEntry entry;
  entry.name = "演示视频.mp4";
  entry.state = state;
  return entry;
}

}  // namespace

// Lets DownloadEntry be stored in a QVariant, which a QTest data column needs.
Q_DECLARE_METATYPE(DownloadEntry)

// What each cell of a download's row says: the file's size once known, the progress bar's
// percentage (-1: no bar), the texts over it, the speed and the connections only while running,
// and the state (with a wait to retry, or a pause); a failed download says how it failed, with
// the cause in the state's tooltip.
void AppComponentsTest::download_list_rows_show_progress_speed_and_state_data() {
  QTest::addColumn<DownloadEntry>("entry");
  QTest::addColumn<QString>("size");
  QTest::addColumn<int>("percent");
  QTest::addColumn<QString>("progress");
  QTest::addColumn<QString>("speed");
  QTest::addColumn<QString>("connections");
  QTest::addColumn<QString>("state");
  QTest::addColumn<QString>("state_tooltip");

  // A waiting entry with nothing else known shows only its state; the percent role is -1, so no
  // bar is drawn.
  QTest::newRow("waiting") << entry_in(DownloadState::kWaiting) << "" << -1 << ""
                           << ""
                           << ""
                           << "等待中"
                           << "";
  DownloadEntry running = entry_in(DownloadState::kRunning);
  // 19660800 bytes received out of 52428800 is 37.5%, but the percent shown comes from the field
  // set below, not from this division.
  running.received = 19660800;
  running.total = 52428800;
  running.percent = 37;
  running.bytes_per_second = 1.2 * 1024 * 1024;
  running.connections = 4;
  // The size cell divides by 1024×1024 and keeps one decimal: 52428800 / 1048576 gives "50.0 MB".
  // The speed of 1.2×1048576 bytes per second shows as "1.2 MB/s".
  QTest::newRow("running, size known") << running << "50.0 MB" << 37 << "37%"
                                       << "1.2 MB/s"
                                       << "4 连接"
                                       << "下载中"
                                       << "";
  DownloadEntry timed = running;
  // A known time left is added to the speed after 剩余, as minutes:seconds: 27 seconds gives "0:27".
  timed.time_left = std::chrono::seconds(27);
  QTest::newRow("running, time left known") << timed << "50.0 MB" << 37 << "37%"
                                            << "1.2 MB/s 剩余 0:27"
                                            << "4 连接"
                                            << "下载中"
                                            << "";
  DownloadEntry unsized = running;
  unsized.total.reset();
  unsized.percent.reset();
  unsized.connections = 1;
  // Without a total, the size cell is empty, there is no bar, and the progress text becomes the
  // amount received: 19660800 / 1048576 is 18.75, shown as "18.8 MB".
  QTest::newRow("running, size unknown") << unsized << "" << -1 << "18.8 MB"
                                         << "1.2 MB/s"
                                         << "1 连接"
                                         << "下载中"
                                         << "";
  DownloadEntry retrying = running;
  retrying.bytes_per_second = 0;
  retrying.connections = 0;
  retrying.retry_in = std::chrono::seconds(4);
  // With the speed and connections at zero and a retry wait set, both of those cells are empty.
  // The state shows the wait as "重试中 0:04", and the progress stays at 37%.
  QTest::newRow("waiting to retry") << retrying << "50.0 MB" << 37 << "37%"
                                    << ""
                                    << ""
                                    << "重试中 0:04"
                                    << "";
  DownloadEntry paused = running;
  paused.state = DownloadState::kPaused;
  paused.connections = 0;
  // The paused copy keeps its 1.2 MB/s speed, yet the speed cell is empty: speed is shown only
  // while the download is running.
  QTest::newRow("paused") << paused << "50.0 MB" << 37 << "37%"
                          << ""
                          << ""
                          << "已暂停"
                          << "";
  DownloadEntry done = running;
  done.state = DownloadState::kDone;
  // The entry still says 37 percent, but a finished download shows a full bar and "100%".
  QTest::newRow("done") << done << "50.0 MB" << 100 << "100%"
                        << ""
                        << ""
                        << "已完成"
                        << "";
  DownloadEntry done_unsized = unsized;
  done_unsized.state = DownloadState::kDone;
  // When no total was ever told, a finished download's size cell falls back to the bytes received,
  // 18.8 MB.
  QTest::newRow("done, size never told") << done_unsized << "18.8 MB" << 100 << "100%"
                                         << ""
                                         << ""
                                         << "已完成"
                                         << "";
  // Builds a failure with a fixed URL and no network error kind. Only the kind, the HTTP status,
  // the Retry-After value and the message differ from row to row.
  const auto failure = [](DownloadErrorKind kind, long status, std::string retry_after,
                          std::string message) {
    return DownloadFailure{.kind = kind,
                           .net_error = ErrorKind::kNone,
                           .http_status = status,
                           .retry_after = std::move(retry_after),
                           .url = "http://127.0.0.1:1/download/10003/a.mp4",
                           .message = std::move(message)};
  };
  DownloadEntry failed = entry_in(DownloadState::kWaiting);
  // The entry starts out waiting. Once the failure is set, its state cell shows the failure's
  // words in place of 等待中, and the tooltip shows the raw message.
  failed.set_failure(failure(DownloadErrorKind::kNetwork, 0, "", "connection refused"));
  QTest::newRow("failed on the network") << failed << "" << -1 << ""
                                         << ""
                                         << ""
                                         << "网络错误"
                                         << "connection refused";
  DownloadEntry expired = entry_in(DownloadState::kWaiting);
  // A 403 answer that was not a file reads as an expired link. The message holds markup, which
  // must reach the tooltip as literal characters.
  expired.set_failure(
      failure(DownloadErrorKind::kNotAFile, 403, "", "HTTP 403 Forbidden: <b>请先输入验证码</b>"));
  QTest::newRow("link no longer served") << expired << "" << -1 << ""
                                         << ""
                                         << ""
                                         << "下载地址已失效，请重新获取下载地址"
                                         << "HTTP 403 Forbidden: <b>请先输入验证码</b>";
  DownloadEntry busy = entry_in(DownloadState::kWaiting);
  busy.set_failure(
      failure(DownloadErrorKind::kNotAFile, 503, "120", "HTTP 503 Service Unavailable"));
  // A 503 answer reads as a busy server; the Retry-After value is added to the tooltip's message
  // as " (Retry-After: 120)".
  QTest::newRow("server busy") << busy << "" << -1 << ""
                               << ""
                               << ""
                               << "服务器繁忙，请稍后重试"
                               << "HTTP 503 Service Unavailable (Retry-After: 120)";
  DownloadEntry aria2_failed = entry_in(DownloadState::kFailed);
  aria2_failed.is_aria2 = true;
  aria2_failed.cause = "Connection refused（错误 1）";
  // An aria2 download that failed has no DownloadFailure, only a cause: the state gets the generic
  // failure word behind "aria2 ", and the tooltip shows the cause.
  QTest::newRow("aria2's, failed") << aria2_failed << "" << -1 << ""
                                   << ""
                                   << ""
                                   << "aria2 下载失败"
                                   << "Connection refused（错误 1）";
  DownloadEntry cancelled = running;
  cancelled.state = DownloadState::kCancelled;
  // A cancelled download keeps its size and its 37% bar, and it drops the speed and connections.
  QTest::newRow("cancelled") << cancelled << "50.0 MB" << 37 << "37%"
                             << ""
                             << ""
                             << "已取消"
                             << "";
  DownloadEntry aria2 = running;
  aria2.is_aria2 = true;
  // An aria2 download shows the same cells as one of Quelmarv's own, with "aria2 " in front of the
  // state.
  QTest::newRow("aria2's") << aria2 << "50.0 MB" << 37 << "37%"
                           << "1.2 MB/s"
                           << "4 连接"
                           << "aria2 下载中"
                           << "";
  DownloadEntry aria2_paused = paused;
  aria2_paused.is_aria2 = true;
  QTest::newRow("aria2's, paused") << aria2_paused << "50.0 MB" << 37 << "37%"
                                   << ""
                                   << ""
                                   << "aria2 已暂停"
                                   << "";
}

void AppComponentsTest::download_list_rows_show_progress_speed_and_state() {
  QFETCH(DownloadEntry, entry);
  QFETCH(QString, size);
  QFETCH(int, percent);
  QFETCH(QString, progress);
  QFETCH(QString, speed);
  QFETCH(QString, connections);
  QFETCH(QString, state);
  QFETCH(QString, state_tooltip);
  DownloadListModel model;
  // append returns a key that stays tied to the entry; the first entry appended to an empty model
  // sits in row 0.
  const DownloadKey key = model.append(entry);
  QCOMPARE(model.row_of(key), 0);
  const auto cell = [&model](int column, int role = Qt::DisplayRole) {
    return model.index(0, column).data(role);
  };
  QCOMPARE(cell(DownloadListModel::kName).toString(), QStringLiteral("演示视频.mp4"));
  QCOMPARE(cell(DownloadListModel::kSize).toString(), size);
  // kPercentRole carries the bar's percentage as an int, apart from the text the progress cell
  // displays.
  QCOMPARE(cell(DownloadListModel::kProgress, DownloadListModel::kPercentRole).toInt(), percent);
  QCOMPARE(cell(DownloadListModel::kProgress).toString(), progress);
  QCOMPARE(cell(DownloadListModel::kSpeed).toString(), speed);
  QCOMPARE(cell(DownloadListModel::kConnections).toString(), connections);
  QCOMPARE(cell(DownloadListModel::kState).toString(), state);
  // Shown as text, whatever markup the site's answer holds.
  QTextDocument tooltip;
  // The tooltip is read as rich text, so a tooltip that was not escaped would lose its tags here
  // and differ from the expected literal "<b>" text.
  tooltip.setHtml(cell(DownloadListModel::kState, Qt::ToolTipRole).toString());
  // Rows that expect an empty tooltip skip this check, so their tooltip is not compared at all.
  if (!state_tooltip.isEmpty()) QCOMPARE(tooltip.toPlainText(), state_tooltip);

  // Once the entry is removed by key, the row is gone and find() with the old key returns nullptr.
  model.remove(key);
  QCOMPARE(model.rowCount(), 0);
  QCOMPARE(model.find(key), nullptr);
}

void AppComponentsTest::command_line_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<CommandLine::Action>("action");
  QTest::addColumn<QString>("site");
  QTest::addColumn<QString>("text_part");

  using A = CommandLine::Action;
  // An empty text_part always passes the contains() check below, so these rows test only the
  // action and the site.
  QTest::newRow("no options") << QStringList{} << A::kRun << ""
                              << "";
  QTest::newRow("site, trailing slash dropped")
      << QStringList{"--site", "http://127.0.0.1:8970/"} << A::kRun << "http://127.0.0.1:8970"
      << "";
  // The --site=value form gives the same result as a separate value.
  QTest::newRow("site with equals")
      << QStringList{"--site=https://share.test"} << A::kRun << "https://share.test"
      << "";
  QTest::newRow("help") << QStringList{"--help"} << A::kHelp << ""
                        << "--site <URL>";
  // The version text comes from the application version set in command_line() just before parsing.
  QTest::newRow("version") << QStringList{"--version"} << A::kVersion << ""
                           << "quelmarv 2.0.0";
  // The error message names the option without its leading dashes.
  QTest::newRow("unknown option") << QStringList{"--bogus"} << A::kError << ""
                                  << "quelmarv: Unknown option 'bogus'.";
  QTest::newRow("site without value") << QStringList{"--site"} << A::kError << ""
                                      << "quelmarv: Missing value after '--site'.";
  // Only http and https sites are accepted; a file: address is an error.
  QTest::newRow("site not a web address") << QStringList{"--site", "file:///etc"} << A::kError << ""
                                          << "--site needs an http or https address";
}

void AppComponentsTest::command_line() {
  QFETCH(QStringList, arguments);
  QFETCH(CommandLine::Action, action);
  QFETCH(QString, site);
  QFETCH(QString, text_part);
  QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
  // The first element stands for the program's path, as argv[0] does, and the parser does not
  // treat it as an option.
  const CommandLine parsed = parse_command_line(QStringList{"/usr/bin/quelmarv"} + arguments);
  QCOMPARE(parsed.action, action);
  // A run with no --site has no site value, which compares as the empty string.
  QCOMPARE(parsed.site.value_or(QString()), site);
  QVERIFY2(parsed.text.contains(text_part), qPrintable(parsed.text));
  // Error texts must be one line, because the program writes them to standard error followed by a
  // single line break.
  if (action == CommandLine::Action::kError) QVERIFY(!parsed.text.contains(QLatin1Char('\n')));
}

void AppComponentsTest::program_rejects_an_unknown_option_with_status_64() {
  QProcess program;
  // Runs the built program itself, so the exit status and standard error are checked as a caller
  // would see them.
  program.start(QString::fromStdString(quelmarv::testing::built_program(QUELMARV_PROGRAM)),
                {QStringLiteral("--no-such-option")});
  QVERIFY(program.waitForFinished(30000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  // kUsageExitStatus is the status an unknown option ends with, 64 according to the test's name.
  QCOMPARE(program.exitCode(), kUsageExitStatus);
  const QByteArray error = program.readAllStandardError();
  // Standard error holds exactly one line, with nothing before or after it.
  QCOMPARE(error, QByteArray("quelmarv: Unknown option 'no-such-option'.\n"));
}

void AppComponentsTest::program_answers_help_and_version_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<QByteArray>("output_start");
  QTest::addColumn<QByteArray>("output_part");
  QTest::newRow("help") << "--help" << QByteArray("Usage: quelmarv [options]")
                        << QByteArray("--site <URL>");
  // The expected start is the compile-time QUELMARV_VERSION string joined to "quelmarv " and a
  // line break. The empty output_part matches any output.
  QTest::newRow("version") << "--version" << QByteArray("quelmarv " QUELMARV_VERSION "\n")
                           << QByteArray();
}

void AppComponentsTest::program_answers_help_and_version() {
  QFETCH(QString, option);
  QFETCH(QByteArray, output_start);
  QFETCH(QByteArray, output_part);
  QProcess program;
  // No display is needed to answer.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // A platform plugin that does not exist makes a Qt GUI application fail at start-up. A zero exit
  // and an empty standard error therefore show that the program answers these options before it
  // sets up any GUI.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
  program.setProcessEnvironment(environment);
  program.start(QString::fromStdString(quelmarv::testing::built_program(QUELMARV_PROGRAM)),
                {option});
  QVERIFY(program.waitForFinished(30000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  const QByteArray output = program.readAllStandardOutput();
  QVERIFY2(output.startsWith(output_start), output.constData());
  QVERIFY2(output.contains(output_part), output.constData());
  QCOMPARE(program.readAllStandardError(), QByteArray());
}

void AppComponentsTest::program_closes_cleanly_on_a_termination_signal_data() {
  QTest::addColumn<int>("signal_number");
  QTest::newRow("SIGTERM") << SIGTERM;
  QTest::newRow("SIGINT") << SIGINT;
}

void AppComponentsTest::program_closes_cleanly_on_a_termination_signal() {
  QFETCH(int, signal_number);
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the program create its window when there is no display.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // The program writes its window's geometry on closing: not into the user's settings. It
  // listens for later starts in a runtime folder of its own, not a running Quelmarv's.
  QTemporaryDir config;
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  // Both settings point into the temporary folder, which is deleted when config goes out of scope
  // at the end of the test.
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), config.path());
  program.setProcessEnvironment(environment);
  // The program starts with the signal blocked, so one sent before it has set up its handling
  // waits for it instead of killing it: the test needs no guess at when start-up is over.
  program.setChildProcessModifier([signal_number] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal_number);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
  });
  program.start(QString::fromStdString(quelmarv::testing::built_program(QUELMARV_PROGRAM)), {});
  QVERIFY(program.waitForStarted(30000));
  // kill returns 0 once the signal has been sent; the signal then waits, blocked, until the
  // program is ready for it.
  QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal_number), 0);
  QVERIFY2(program.waitForFinished(60000), "the program did not end");
  // A normal exit with status 0 shows that the program handled the signal and returned; a process
  // killed by the signal would report a crash exit.
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
}

void AppComponentsTest::clipboard_watcher_signals_each_distinct_link_once() {
  // The site base decides which copied texts count as the site's links.
  set_site_base("http://127.0.0.1:8970");
  QClipboard& clipboard = *QGuiApplication::clipboard();
  ClipboardWatcher watcher;
  watcher.set_watching(true);
  QSignalSpy links(&watcher, &ClipboardWatcher::link_copied);
  QSignalSpy changes(&clipboard, &QClipboard::dataChanged);

  // Surrounding spaces and the line break are trimmed, so this first copy is reported as the bare
  // link.
  clipboard.setText(QStringLiteral("  http://127.0.0.1:8970/u/demo\n"));
  // Equal to the last reported link once trimmed, so it is not reported again.
  clipboard.setText(QStringLiteral("http://127.0.0.1:8970/u/demo"));  // the same link again
  // Not a link of the site, so it is not reported.
  clipboard.setText(QStringLiteral("some words"));
  // The program's own copies, a link among them, are not the user's.
  set_program_clipboard_text(QStringLiteral("http://127.0.0.1:8970/file/10001"));
  // A different link from the user, reported as the second one.
  clipboard.setText(QStringLiteral("http://127.0.0.1:8970/file/10002"));

  QCOMPARE(changes.count(), 5);  // the watcher saw every change
  QCOMPARE(links.count(), 2);
  QCOMPARE(links.at(0).at(0).toString(), QStringLiteral("http://127.0.0.1:8970/u/demo"));
  QCOMPARE(links.at(1).at(0).toString(), QStringLiteral("http://127.0.0.1:8970/file/10002"));
  // The watcher only reads the clipboard: the last text stays there as it was copied.
  QCOMPARE(clipboard.text(), QStringLiteral("http://127.0.0.1:8970/file/10002"));
}

void AppComponentsTest::clipboard_watcher_is_off_by_default_and_when_turned_off() {
  set_site_base("http://127.0.0.1:8970");
  QClipboard& clipboard = *QGuiApplication::clipboard();
  ClipboardWatcher watcher;
  QSignalSpy links(&watcher, &ClipboardWatcher::link_copied);
  QSignalSpy changes(&clipboard, &QClipboard::dataChanged);

  QVERIFY(!watcher.is_watching());
  // Copied while watching is still off, so it is not reported.
  clipboard.setText(QStringLiteral("http://127.0.0.1:8970/u/one"));
  watcher.set_watching(true);
  // The only copy made while watching is on, and the only one reported.
  clipboard.setText(QStringLiteral("http://127.0.0.1:8970/u/two"));
  watcher.set_watching(false);
  // After watching is turned off, changes are ignored again.
  clipboard.setText(QStringLiteral("http://127.0.0.1:8970/u/three"));

  // All three changes reached the clipboard, so a single report comes from the watcher's switch,
  // not from a missed change.
  QCOMPARE(changes.count(), 3);
  QCOMPARE(links.count(), 1);
  QCOMPARE(links.at(0).at(0).toString(), QStringLiteral("http://127.0.0.1:8970/u/two"));
}

QUELMARV_QT_TEST_MAIN(AppComponentsTest)
#include "app_components_test.moc"
