// quelmarv_app_bench [--repeat N]: prints the program's speed figures against their targets.
//   main window built and shown            target < 150 ms
//   5,000 parsed rows into the list        target < 50 ms
//   longest gap of a 10 ms timer while web_access waits 1 s on the GUI thread   target <= 30 ms
// Exit status 0 when every figure meets its target, 1 otherwise.

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/app_shell.h"
#include "app/main_window.h"
#include "app/qt_request_waiter.h"
#include "net/web_access.h"
#include "site/listing_parser.h"
#include "site/site_base.h"
#include "text/encoding.h"
#include "tools/standin-site/demo_tree.h"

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
  const std::vector<quelmarv::ListingRow> rows = quelmarv::parse_listing(matcher, page);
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

// A 10 ms timer on the GUI thread while web_access waits there for an answer that takes 1 s.
// Each run gives the timer's longest gap; the figure is the median run, since on a shared
// machine a run can lose the processor to other work for a while.
bool bench_timer_during_fetch(int runs) {
  httplib::Server server;
  server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the slow site being measured
    response.set_content("done", "text/plain");
  });
  server.Get("/fast", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ready", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::jthread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The request engine's one-time start-up (libcurl, the cookie store) is not what is measured.
  quelmarv::web_access(base + "/fast");

  quelmarv::QtRequestWaiter waiter;
  quelmarv::ScopedRequestWaiter installed(waiter);
  std::vector<Millis> gaps;
  std::vector<Millis> baseline;
  bool answered = true;
  for (int run = 0; run < 2 * runs; ++run) {
    QElapsedTimer clock;
    qint64 last = -1;
    Millis worst_gap = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      if (last >= 0) worst_gap = std::max(worst_gap, static_cast<double>(now - last) / 1e6);
      last = now;
    });
    clock.start();
    timer.start();
    if (run % 2 == 0) {
      answered = quelmarv::web_access(base + "/slow") == "done" && answered;
      gaps.push_back(worst_gap);
    } else {
      // The same second in a plain event loop: what the machine itself allows.
      QEventLoop loop;
      QTimer::singleShot(1000, &loop, &QEventLoop::quit);
      loop.exec();
      baseline.push_back(worst_gap);
    }
    timer.stop();
  }
  server.stop();
  const Millis typical = median(gaps);
  const bool ok = answered && typical <= 30;
  std::printf("%-44s longest gap: median run %6.2f ms  runs",
              "10 ms timer while web_access waits 1 s", typical);
  for (const Millis gap : gaps) std::printf(" %.1f", gap);
  std::printf("  target <= 30 ms  %s\n", ok ? "ok" : "MISSED");
  std::printf("%-44s longest gap: median run %6.2f ms  runs",
              "  the same timer in a plain event loop", median(baseline));
  for (const Millis gap : baseline) std::printf(" %.1f", gap);
  std::printf("\n");
  return ok;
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
  ok = bench_timer_during_fetch(5) && ok;
  return ok ? 0 : 1;
}
