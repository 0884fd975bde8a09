// quelmarv_app_bench [--repeat N]: prints the program's speed figures against their targets.
//   main window built and shown            target < 150 ms
//   5,000 parsed rows into the list        target < 50 ms
//   BM_PasteToRows100ms: parse clicked to rows shown, the site answering after 100 ms
//                                          target < 115 ms
// Exit status 0 when every figure meets its target, 1 otherwise.

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/app_shell.h"
#include "app/main_window.h"
#include "site/listing_parser.h"
#include "site/site_base.h"
#include "text/encoding.h"
#include "tools/standin-site/demo_tree.h"
#include "tools/standin-site/standin_site.h"

namespace {

using Millis = double;

Millis elapsed_ms(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

Millis median(std::vector<Millis> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool report(const char* what, Millis first, Millis typical, Millis worst, Millis target) {
  const bool ok = typical < target;  // the worst run shows machine noise as well
  std::printf("%-44s first %8.2f ms  median %8.2f ms  worst %8.2f ms  target < %.0f ms  %s\n", what,
              first, typical, worst, target, ok ? "ok" : "MISSED");
  return ok;
}

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Building the main window (with its shell) and showing it until it has painted.
bool bench_main_window(int repeat) {
  std::vector<Millis> times;
  for (int i = 0; i < repeat; ++i) {
    quelmarv::AppState state;
    QElapsedTimer timer;
    timer.start();
    {
      quelmarv::AppShell shell(state, {});
      shell.main_window().show();
      shell.main_window().repaint();
      settle();
      times.push_back(elapsed_ms(timer));
      shell.main_window().hide();
    }
  }
  return report("main window built and shown", times.front(), median(times),
                *std::max_element(times.begin(), times.end()), 150);
}

// 5,000 rows of a parsed listing page appended to the list and painted.
bool bench_big_listing(int repeat) {
  const quelmarv::standin::DemoFolder* big = quelmarv::standin::find_folder("/u/big");
  const std::string page = quelmarv::standin::listing_page(*big, "http://127.0.0.1:8970");
  quelmarv::PatternMatcher matcher;
  const std::vector<quelmarv::ListingRow> rows =
      quelmarv::parse_listing(matcher, page, "http://127.0.0.1:8970/u/big");
  if (rows.size() != 5000) {
    std::printf("the big listing parsed into %zu rows, not 5000\n", rows.size());
    return false;
  }
  quelmarv::AppState state;
  quelmarv::AppShell shell(state, {});
  quelmarv::MainWindow& window = shell.main_window();
  window.show();
  settle();
  auto* list = window.findChild<QTableView*>(QStringLiteral("超级列表框1"));
  std::vector<Millis> times;
  for (int i = 0; i < repeat; ++i) {
    window.clear_rows();
    settle();
    QElapsedTimer timer;
    timer.start();
    window.append_rows(rows);
    list->viewport()->repaint();
    settle();
    times.push_back(elapsed_ms(timer));
  }
  return report("5,000 parsed rows into the list", times.front(), median(times),
                *std::max_element(times.begin(), times.end()), 50);
}

// BM_PasteToRows100ms: from the parse button's click to the rows shown, with the site answering
// each request after 100 ms. One round trip is the floor.
bool bench_paste_to_rows(int repeat) {
  quelmarv::standin::StandinSite site{quelmarv::standin::StandinOptions{.delay_ms = 100}};
  quelmarv::set_site_base(site.base());
  quelmarv::AppState state;
  quelmarv::AppShell shell(state, {});
  quelmarv::MainWindow& window = shell.main_window();
  window.show();
  settle();
  auto* link_box = window.findChild<QLineEdit*>(QStringLiteral("编辑框_链接"));
  auto* parse = window.findChild<QPushButton*>(QStringLiteral("按钮_解析"));
  link_box->setText(QString::fromStdString(site.share_link(quelmarv::standin::kDemoUser)));
  std::vector<Millis> times;
  for (int i = 0; i < repeat; ++i) {
    window.clear_rows();
    window.show_status(QString());
    settle();
    QElapsedTimer timer;
    timer.start();
    parse->click();
    while (window.listing().rowCount() == 0 && elapsed_ms(timer) < 5000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    times.push_back(elapsed_ms(timer));
    // The button comes back with the rows; wait for it before the next click.
    while (!parse->isEnabled() && elapsed_ms(timer) < 5000) QCoreApplication::processEvents();
  }
  return report("BM_PasteToRows100ms", times.front(), median(times),
                *std::max_element(times.begin(), times.end()), 115);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  int repeat = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  bool ok = bench_main_window(repeat);
  ok = bench_big_listing(repeat) && ok;
  ok = bench_paste_to_rows(repeat) && ok;
  return ok ? 0 : 1;
}
