// The program's start and end around its windows: Qt's own options, the settings file and the
// list's tooltips.

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <fstream>

#include "app/listing_model.h"
#include "app/program_settings.h"
#include "app_test_support.h"
#include "site/aria2_agent.h"
#include "tests/built_program.h"

using namespace quelmarv;

namespace {

// The program with `arguments`, on a display platform that does not exist unless an option
// names one, and with a private settings folder (its runtime folder too: a Quelmarv running
// meanwhile must not take this one's start for its own).
struct ProgramRun {
  QProcess process;
  ProgramRun(const QStringList& arguments, const QString& config_home, int blocked_signal = 0) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), config_home);
    process.setProcessEnvironment(environment);
    if (blocked_signal != 0) {
      // A signal sent before the program handles it waits for it instead of killing it.
      process.setChildProcessModifier([blocked_signal] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, blocked_signal);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
      });
    }
    process.start(QString::fromStdString(quelmarv::testing::built_program(QUELMARV_PROGRAM)),
                  arguments);
  }
};

}  // namespace

class ProgramStartTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void qt_options_go_to_qt_and_ours_still_count_data();
  void qt_options_go_to_qt_and_ours_still_count();
  void program_keeps_its_geometry_in_the_settings_file();
  void settings_file_gives_site_aria2_geometry_and_clipboard_watching();
  void list_tooltips_show_the_site_s_text_as_text();
};

void ProgramStartTest::qt_options_go_to_qt_and_ours_still_count_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<QByteArray>("error");
  // Without -platform taking effect the program could not start on this platform at all.
  QTest::newRow("version after a Qt option")
      << QStringList{"-platform", "offscreen", "--version"} << 0
      << QByteArray("quelmarv " QUELMARV_VERSION "\n") << QByteArray();
  QTest::newRow("unknown option after Qt options")
      << QStringList{"-platform", "offscreen", "-style", "fusion", "--bogus"} << 64 << QByteArray()
      << QByteArray("quelmarv: Unknown option 'bogus'.\n");
  // No -platform: the platform of the environment does not exist, like a missing display.
  QTest::newRow("unknown option with no usable display")
      << QStringList{"--bogus"} << 64 << QByteArray()
      << QByteArray("quelmarv: Unknown option 'bogus'.\n");
  QTest::newRow("bad site after a Qt option")
      << QStringList{"-platform", "offscreen", "--site", "http://h/u/demo"} << 64 << QByteArray()
      << QByteArray("quelmarv: --site needs an http or https address, got 'http://h/u/demo'\n");
}

void ProgramStartTest::qt_options_go_to_qt_and_ours_still_count() {
  QFETCH(QStringList, arguments);
  QFETCH(int, exit_code);
  QFETCH(QByteArray, output);
  QFETCH(QByteArray, error);
  QTemporaryDir config;
  ProgramRun run(arguments, config.path());
  QVERIFY(run.process.waitForFinished(60000));
  QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(run.process.exitCode(), exit_code);
  QCOMPARE(run.process.readAllStandardOutput(), output);
  // Qt may say something of its own first (about XDG_RUNTIME_DIR, say); ours is the last line.
  const QByteArray said = run.process.readAllStandardError();
  if (error.isEmpty()) {
    QVERIFY2(!said.contains("quelmarv:"), said.constData());
  } else {
    QVERIFY2(said.endsWith(error) &&
                 (said.size() == error.size() || said.at(said.size() - error.size() - 1) == '\n'),
             said.constData());
  }
}

void ProgramStartTest::program_keeps_its_geometry_in_the_settings_file() {
  QTemporaryDir config;
  QVERIFY(QDir(config.path()).mkpath(QStringLiteral("quelmarv")));
  const QString file = config.filePath(QStringLiteral("quelmarv/quelmarv.ini"));
  std::ofstream(file.toStdString()) << "[aria2]\nrpc=http://127.0.0.1:6900/jsonrpc\n";

  ProgramRun run({QStringLiteral("-platform"), QStringLiteral("offscreen")}, config.path(),
                 SIGTERM);
  QVERIFY(run.process.waitForStarted(30000));
  QCOMPARE(::kill(static_cast<pid_t>(run.process.processId()), SIGTERM), 0);
  QVERIFY2(run.process.waitForFinished(60000), "the program did not end");
  QCOMPARE(run.process.exitCode(), 0);

  QWidget restored;
  restored.resize(1, 1);
  restore_main_window_geometry(restored, file);
  QVERIFY(restored.size() != QSize(1, 1));
  QCOMPARE(load_aria2_config(file.toStdString()).rpc_url, "http://127.0.0.1:6900/jsonrpc");
}

void ProgramStartTest::settings_file_gives_site_aria2_geometry_and_clipboard_watching() {
  QTemporaryDir config;
  const QString file = config.filePath(QStringLiteral("quelmarv/quelmarv.ini"));
  QVERIFY(QDir(config.path()).mkpath(QStringLiteral("quelmarv")));
  const std::string written =
      "; mine\n[site]\nbase=http://127.0.0.1:8970/\n"
      "[aria2]\nrpc=http://127.0.0.1:6900/jsonrpc\n"
      "secret=a,b;c\ndir=/data/in\n";
  std::ofstream(file.toStdString()) << written;
  const auto check = [&file] {
    const ProgramSettings settings = read_program_settings(file);
    QCOMPARE(settings.site_base, std::optional<std::string>("http://127.0.0.1:8970"));
    QCOMPARE(settings.aria2.rpc_url, "http://127.0.0.1:6900/jsonrpc");
    QCOMPARE(settings.aria2.secret, "a,b;c");
    QCOMPARE(settings.aria2.download_dir, "/data/in");
  };
  check();

  // Saving the geometry twice adds one line and leaves the user's lines as they were.
  QWidget first;
  first.setGeometry(30, 40, 400, 200);
  save_main_window_geometry(first, file);
  QWidget saved;
  saved.setGeometry(30, 40, 500, 300);
  save_main_window_geometry(saved, file);
  check();
  QFile text(file);
  QVERIFY(text.open(QIODevice::ReadOnly));
  const QByteArray now = text.readAll();
  QVERIFY2(now.startsWith(QByteArray::fromStdString(written)), now.constData());
  QCOMPARE(now.count("geometry="), 1);
  QWidget restored;
  restore_main_window_geometry(restored, file);
  QCOMPARE(restored.size(), QSize(500, 300));

  // Clipboard watching: off until saved on, and saved on its one line.
  QCOMPARE(read_program_settings(file).watch_clipboard, false);
  QVERIFY(save_clipboard_watching(true, file));
  QCOMPARE(read_program_settings(file).watch_clipboard, true);
  QVERIFY(save_clipboard_watching(false, file));
  QCOMPARE(read_program_settings(file).watch_clipboard, false);
  QVERIFY(save_clipboard_watching(true, file));
  check();
  QFile again(file);
  QVERIFY(again.open(QIODevice::ReadOnly));
  const QByteArray with_watching = again.readAll();
  QCOMPARE(with_watching.count("watch_clipboard="), 1);
  QVERIFY(with_watching.startsWith(QByteArray::fromStdString(written)));
  QCOMPARE(restored.size(), QSize(500, 300));

  // A base that is more than an origin is ignored, not half used; so is a broken geometry.
  std::ofstream(file.toStdString(), std::ios::trunc)
      << "[site]\nbase=http://h/u/demo\n[main_window]\ngeometry=@@not base64@@\n";
  QCOMPARE(read_program_settings(file).site_base, std::nullopt);
  QWidget untouched;
  untouched.resize(123, 45);
  restore_main_window_geometry(untouched, file);
  QCOMPARE(untouched.size(), QSize(123, 45));
}

void ProgramStartTest::list_tooltips_show_the_site_s_text_as_text() {
  ListingModel model;
  const std::vector<std::string> names = {"<b>重要</b> Projects", "Tom &amp; Jerry.avi", "a  b",
                                          "<img src=\"http://127.0.0.1:1/x\">"};
  for (const std::string& name : names)
    model.append({ListingRow{"1", name, "http://h/file/1", "1 KB", "0"}});
  for (int row = 0; row < model.rowCount(); ++row) {
    const QString shown = model.index(row, 1).data().toString();
    const QString tooltip = model.index(row, 1).data(Qt::ToolTipRole).toString();
    // Qt renders a tooltip as HTML when it looks like markup; this one is, and reads as the text.
    QVERIFY(Qt::mightBeRichText(tooltip));
    QTextDocument document;
    document.setHtml(tooltip);
    QCOMPARE(document.toPlainText(), shown);
  }
}

QUELMARV_QT_TEST_MAIN(ProgramStartTest)
#include "program_start_test.moc"
