// quelmarv_app_bench [--repeat N]: prints the program's speed figures against their targets.
//   main window built and shown            target < 150 ms
//   5,000 parsed rows into the list        target < 25 ms
//   BM_PasteToRows100ms: parse clicked to rows shown, the site answering after 100 ms
//                                          target < 115 ms
//   BM_ExpandTree50Folders20ms: a 50-folder tree expanded into the list, each page 20 ms late
//                                          target: the command line's walk of the same tree
//                                          (BM_Tree50Folders20ms, measured here too) + 10%
//   longest gap of a 10 ms timer during that expansion
//                                          target: the same timer's gap idle + 50 ms
//   longest gap of that timer during hostile answers: a walk of pages as large as a walk reads,
//   full of new folders; a 16 MiB listing page of minimal rows
//                                          target: the same timer's gap idle + 50 ms
//   longest gap of that timer while 3 downloads of 50 MB run into the download list
//                                          target: the same timer's gap idle + 50 ms
//   longest gap of that timer while 3 files download over 4 connections each, every
//   connection throttled to 4 MiB/s by the site, for a 2-second window
//                                          target: the same timer's gap idle + 16 ms
//   the same 3 downloads on a disk slowed to 50 ms a write (the writer's test hook):
//     longest gap of that timer            target: the same timer's gap idle + 16 ms
//     a site page fetched meanwhile through the same engine
//                                          target: <= 1.2x the same fetch with none running
// Exit status 0 when every figure meets its target, 1 otherwise.

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/app_shell.h"
#include "app/download_list.h"
#include "app/main_window.h"
#include "net/http_engine.h"
#include "site/engine_page_fetcher.h"
#include "site/folder_tree.h"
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
    QElapsedTimer timer;
    timer.start();
    {
      quelmarv::AppShell shell({});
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
  quelmarv::AppShell shell({});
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
                *std::max_element(times.begin(), times.end()), 25);
}

// BM_PasteToRows100ms: from the parse button's click to the rows shown, with the site answering
// each request after 100 ms. One round trip is the floor.
bool bench_paste_to_rows(int repeat) {
  quelmarv::standin::StandinSite site{quelmarv::standin::StandinOptions{.delay_ms = 100}};
  quelmarv::set_site_base(site.base());
  quelmarv::AppShell shell({});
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

// The longest gap between the ticks of a 10 ms timer on the GUI thread while it is measured.
class TickGaps {
 public:
  TickGaps() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ >= 0) longest_ = std::max(longest_, static_cast<double>(now - last_) / 1e6);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  Millis longest() const { return longest_; }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = -1;
  Millis longest_ = 0;
};

void print_runs(const std::vector<Millis>& runs) {
  std::printf("  runs");
  for (const Millis run : runs) std::printf(" %.1f", run);
  std::printf("\n");
}

// BM_ExpandTree50Folders20ms: 展开全部子文件夹 on the stand-in's 50-folder tree, each page 20 ms
// late, from the click to the files in the list; against the command line's walk of the same
// tree (BM_Tree50Folders20ms in quelmarv_bench), run here on the same site so that the two
// figures meet on the same machine at the same time. During each expansion a 10 ms timer
// measures the GUI thread's longest stall; the same timer in an idle event loop shows what the
// machine itself allows.
bool bench_expand_tree(int repeat) {
  quelmarv::standin::StandinSite site{
      quelmarv::standin::StandinOptions{.delay_ms = 20, .test_trees = true}};
  quelmarv::set_site_base(site.base());
  const std::string link = site.share_link("tree");

  std::vector<Millis> walks;
  for (int i = 0; i < repeat; ++i) {
    quelmarv::EnginePageFetcher fetcher;
    quelmarv::FolderTreeWalk walk(fetcher, quelmarv::FolderTreeOptions{.jobs = 4});
    auto walked = std::make_shared<std::promise<std::size_t>>();
    std::future<std::size_t> folders = walked->get_future();
    QElapsedTimer timer;
    timer.start();
    walk.start(link, nullptr, [walked](quelmarv::FolderTree tree) {
      walked->set_value(tree.failures.empty() ? tree.folders.size() : 0);
    });
    if (folders.get() != 50) {
      std::printf("the command line's walk did not list the 50 folders\n");
      return false;
    }
    walks.push_back(elapsed_ms(timer));
  }

  quelmarv::AppShell shell({});
  quelmarv::MainWindow& window = shell.main_window();
  window.show();
  settle();
  window.findChild<QLineEdit*>(QStringLiteral("编辑框_链接"))
      ->setText(QString::fromStdString(link));
  std::vector<Millis> times;
  std::vector<Millis> gaps;
  std::vector<Millis> idle_gaps;
  for (int i = 0; i < repeat; ++i) {
    window.clear_rows();
    settle();
    TickGaps busy;
    QElapsedTimer timer;
    timer.start();
    window.expand_top_folder();
    while (window.is_expanding() && elapsed_ms(timer) < 5000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    times.push_back(elapsed_ms(timer));
    gaps.push_back(busy.longest());
    if (window.listing().rowCount() != 50) {
      std::printf("the expansion listed %d files, not 50\n", window.listing().rowCount());
      return false;
    }
    // As long again with nothing to do.
    TickGaps idle;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(times.back()), &loop, &QEventLoop::quit);
    loop.exec();
    idle_gaps.push_back(idle.longest());
  }

  const Millis walk = median(walks);
  std::printf("%-44s first %8.2f ms  median %8.2f ms  worst %8.2f ms  (the reference)\n",
              "BM_Tree50Folders20ms (the command line)", walks.front(), walk,
              *std::max_element(walks.begin(), walks.end()));
  const bool fast = report("BM_ExpandTree50Folders20ms", times.front(), median(times),
                           *std::max_element(times.begin(), times.end()), walk * 1.1);
  const Millis idle = median(idle_gaps);
  const Millis busy = median(gaps);
  const bool responsive = busy <= idle + 50;
  std::printf("%-44s longest gap: median run %6.2f ms  target <= %.0f ms  %s\n",
              "10 ms timer during the expansion", busy, idle + 50, responsive ? "ok" : "MISSED");
  print_runs(gaps);
  std::printf("%-44s longest gap: median run %6.2f ms\n", "  the same timer idle", idle);
  print_runs(idle_gaps);
  return fast && responsive;
}

// The GUI thread's longest stall while the window takes what a hostile site sends.
bool bench_hostile_gaps(int repeat) {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  const auto row = [](const std::string& link) {
    return "<a href=\"" + link + "\">x</a> &nbsp;\n";
  };
  const auto full_page = [&row](const std::string& prefix, std::size_t size) {
    std::string page;
    page.reserve(size);
    for (int i = 0; page.size() + 64 < size; ++i) page += row(prefix + "/" + std::to_string(i));
    return page;
  };
  const std::string listing = full_page("/d/l", 16u << 20);
  server.Get(R"(/u/listing)", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(listing, "text/html");
  });
  server.Get(R"(/u/walk(/.*)?)", [&](const httplib::Request& request, httplib::Response& response) {
    response.set_content(full_page(request.path, 4u << 20), "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  bool ok = true;
  {
    quelmarv::AppShell shell({});
    quelmarv::MainWindow& window = shell.main_window();
    window.show();
    settle();
    auto* link_box = window.findChild<QLineEdit*>(QStringLiteral("编辑框_链接"));
    auto* parse = window.findChild<QPushButton*>(QStringLiteral("按钮_解析"));
    for (const bool is_walk : {true, false}) {
      std::vector<Millis> gaps;
      std::vector<Millis> idle_gaps;
      for (int i = 0; i < repeat; ++i) {
        window.clear_rows();
        settle();
        link_box->setText(QString::fromStdString(base + (is_walk ? "/u/walk" : "/u/listing")));
        TickGaps busy;
        QElapsedTimer timer;
        timer.start();
        if (is_walk) {
          window.expand_top_folder();
        } else {
          parse->click();
        }
        const auto running = [&] { return is_walk ? window.is_expanding() : !parse->isEnabled(); };
        while (running() && elapsed_ms(timer) < 60000)
          QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        gaps.push_back(busy.longest());
        const Millis took = elapsed_ms(timer);
        TickGaps idle;
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(took), &loop, &QEventLoop::quit);
        loop.exec();
        idle_gaps.push_back(idle.longest());
      }
      const Millis busy = median(gaps);
      const Millis idle = median(idle_gaps);
      const bool responsive = busy <= idle + 50;
      std::printf(
          "%-44s longest gap: median run %6.2f ms  target <= %.0f ms  %s\n",
          is_walk ? "10 ms timer during a hostile walk" : "10 ms timer during a 16 MiB listing",
          busy, idle + 50, responsive ? "ok" : "MISSED");
      print_runs(gaps);
      ok = ok && responsive;
    }
  }
  server.stop();
  serving.join();
  return ok;
}

// The GUI thread's longest stall while three big files download at once into the download
// list (the list shown, each report repainting its row), against the same timer idle.
bool bench_download_gaps(int repeat) {
  quelmarv::standin::StandinSite site{quelmarv::standin::StandinOptions{.open_downloads = true}};
  const std::string address = site.download_link(quelmarv::standin::kLargeFileId);
  const std::uint64_t size = *quelmarv::standin::file_size(quelmarv::standin::kLargeFileId);
  quelmarv::AppShell shell({});
  quelmarv::MainWindow& window = shell.main_window();
  window.show();
  settle();
  quelmarv::DownloadList& downloads = shell.downloads();
  std::vector<Millis> gaps;
  std::vector<Millis> idle_gaps;
  std::vector<Millis> times;
  for (int i = 0; i < repeat; ++i) {
    QTemporaryDir folder;
    downloads.set_folder(folder.path().toStdString());
    TickGaps busy;
    QElapsedTimer timer;
    timer.start();
    std::vector<quelmarv::DownloadKey> keys;
    for (int n = 0; n < 3; ++n) keys.push_back(downloads.start(address, site.base(), {}));
    const auto ended = [&] {
      for (const quelmarv::DownloadKey key : keys) {
        if (!downloads.entry(key)->has_ended()) return false;
      }
      return true;
    };
    while (!ended() && elapsed_ms(timer) < 120000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    gaps.push_back(busy.longest());
    times.push_back(elapsed_ms(timer));
    for (const quelmarv::DownloadKey key : keys) {
      const quelmarv::DownloadEntry& entry = *downloads.entry(key);
      if (entry.state != quelmarv::DownloadState::kDone || entry.received != size) {
        std::printf("a download did not end whole: %s\n", entry.cause.c_str());
        return false;
      }
      downloads.remove(key);
    }
    TickGaps idle;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(times.back()), &loop, &QEventLoop::quit);
    loop.exec();
    idle_gaps.push_back(idle.longest());
  }
  const Millis busy = median(gaps);
  const Millis idle = median(idle_gaps);
  const bool responsive = busy <= idle + 50;
  std::printf("%-44s longest gap: median run %6.2f ms  target <= %.0f ms  %s\n",
              "10 ms timer during 3 downloads of 50 MB", busy, idle + 50,
              responsive ? "ok" : "MISSED");
  print_runs(gaps);
  std::printf("%-44s longest gap: median run %6.2f ms\n", "  the same timer idle", idle);
  print_runs(idle_gaps);
  std::printf("%-44s median %8.2f ms for 150 MB\n", "  the 3 downloads took", median(times));
  return responsive;
}

// Cancels the downloads a measurement ran beside, waits for their ends and takes their rows
// away; false (and why) when one had ended before it was measured.
bool cancel_measured(quelmarv::DownloadList& downloads,
                     const std::vector<quelmarv::DownloadKey>& keys) {
  for (const quelmarv::DownloadKey key : keys) {
    if (downloads.entry(key)->has_ended()) {
      std::printf("a download ended before it was measured: %s\n",
                  downloads.entry(key)->cause.c_str());
      return false;
    }
    downloads.cancel(key);
  }
  const auto ended = [&] {
    for (const quelmarv::DownloadKey key : keys) {
      if (!downloads.entry(key)->has_ended()) return false;
    }
    return true;
  };
  while (!ended()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  for (const quelmarv::DownloadKey key : keys) downloads.remove(key);
  return true;
}

// The GUI thread's longest stall while three files download over four connections each (the
// list's default), against the same timer idle. The site throttles every connection, as share
// sites do, so that all twelve run through the measured window; the files are too large to end
// within it and are cancelled after it.
bool bench_segmented_gaps(int repeat) {
  constexpr std::uint64_t kRate = std::uint64_t{4} << 20;
  constexpr int kWindowMs = 2000;
  quelmarv::standin::StandinSite site{
      quelmarv::standin::StandinOptions{.open_downloads = true,
                                        .generated_file_size = std::uint64_t{1} << 30,
                                        .rate_per_connection = kRate}};
  const std::string address = site.download_link(quelmarv::standin::kGeneratedFileId);
  quelmarv::AppShell shell({});
  quelmarv::MainWindow& window = shell.main_window();
  window.show();
  settle();
  quelmarv::DownloadList& downloads = shell.downloads();
  const auto run_for = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  std::vector<Millis> gaps;
  std::vector<Millis> idle_gaps;
  std::vector<int> open;
  for (int i = 0; i < repeat; ++i) {
    QTemporaryDir folder;
    downloads.set_folder(folder.path().toStdString());
    std::vector<quelmarv::DownloadKey> keys;
    for (int n = 0; n < 3; ++n) keys.push_back(downloads.start(address, site.base(), {}));
    // Measured once all three have bytes coming.
    QElapsedTimer timer;
    timer.start();
    const auto all_receiving = [&] {
      for (const quelmarv::DownloadKey key : keys) {
        if (downloads.entry(key)->received < (std::uint64_t{1} << 20)) return false;
      }
      return true;
    };
    while (!all_receiving() && elapsed_ms(timer) < 60000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    {
      TickGaps busy;
      run_for(kWindowMs);
      gaps.push_back(busy.longest());
    }
    open.push_back(site.all_open_downloads());
    if (!cancel_measured(downloads, keys)) return false;
    TickGaps idle;
    run_for(kWindowMs);
    idle_gaps.push_back(idle.longest());
  }
  const Millis busy = median(gaps);
  const Millis idle = median(idle_gaps);
  const bool responsive = busy <= idle + 16;
  std::printf("%-44s longest gap: median run %6.2f ms  target <= %.0f ms  %s\n",
              "10 ms timer, 3 files x 4 connections", busy, idle + 16,
              responsive ? "ok" : "MISSED");
  print_runs(gaps);
  std::printf("%-44s longest gap: median run %6.2f ms\n", "  the same timer idle", idle);
  print_runs(idle_gaps);
  std::printf("%-44s", "  connections open at the window's end");
  for (const int count : open) std::printf(" %d", count);
  std::printf("\n");
  return responsive;
}

// The download core keeps the disk off the network thread and the GUI thread: with the writer
// slowed to 50 ms a write and three downloads running, the GUI thread's longest stall stays near
// idle, and a page fetched through the same engine is as quick as with nothing running.
bool bench_slow_disk(int repeat) {
  using namespace std::chrono_literals;
  quelmarv::standin::StandinSite site{quelmarv::standin::StandinOptions{.open_downloads = true}};
  const std::string address = site.download_link(quelmarv::standin::kLargeFileId);
  const std::string page = site.share_link("demo");
  quelmarv::AppShell shell({});
  quelmarv::MainWindow& window = shell.main_window();
  window.show();
  settle();
  quelmarv::DownloadList& downloads = shell.downloads();
  downloads.set_writer_options({.queue_limit = std::size_t{4} << 20, .write_delay = 50ms});
  // The median of 20 fetches of the page, one every 100 ms from a thread of their own as the
  // flows do, while the GUI thread runs its event loop for those two seconds.
  const auto fetch_page = [&] {
    auto fetched = std::async(std::launch::async, [&] {
      std::vector<Millis> times;
      for (int n = 0; n < 20; ++n) {
        if (n > 0) std::this_thread::sleep_for(100ms);  // pacing, not waiting for anything
        quelmarv::HttpRequest request;
        request.url = page;
        QElapsedTimer timer;
        timer.start();
        const quelmarv::HttpResult result =
            quelmarv::http_engine().submit(std::move(request)).result.get();
        if (!result.ok()) return Millis{-1};
        times.push_back(elapsed_ms(timer));
      }
      return median(times);
    });
    while (fetched.wait_for(0s) != std::future_status::ready) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return fetched.get();
  };
  std::vector<Millis> gaps;
  std::vector<Millis> idle_gaps;
  std::vector<Millis> busy_fetches;
  std::vector<Millis> idle_fetches;
  for (int i = 0; i < repeat; ++i) {
    QTemporaryDir folder;
    downloads.set_folder(folder.path().toStdString());
    {
      TickGaps idle;
      idle_fetches.push_back(fetch_page());
      idle_gaps.push_back(idle.longest());
    }
    std::vector<quelmarv::DownloadKey> keys;
    for (int n = 0; n < 3; ++n) keys.push_back(downloads.start(address, site.base(), {}));
    // Measured once all three write: their buffers are full and their transfers pausing.
    QElapsedTimer timer;
    timer.start();
    const auto all_writing = [&] {
      for (const quelmarv::DownloadKey key : keys) {
        if (downloads.entry(key)->received < (std::uint64_t{4} << 20)) return false;
      }
      return true;
    };
    while (!all_writing() && elapsed_ms(timer) < 60000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    {
      TickGaps busy;
      busy_fetches.push_back(fetch_page());
      gaps.push_back(busy.longest());
    }
    if (!cancel_measured(downloads, keys)) return false;
  }
  const Millis busy = median(gaps);
  const Millis idle = median(idle_gaps);
  const Millis busy_fetch = median(busy_fetches);
  const Millis idle_fetch = median(idle_fetches);
  const bool responsive = busy <= idle + 16;
  const bool quick = idle_fetch > 0 && busy_fetch > 0 && busy_fetch <= idle_fetch * 1.2;
  std::printf("%-44s longest gap: median run %6.2f ms  target <= %.0f ms  %s\n",
              "10 ms timer, 3 downloads, 50 ms a write", busy, idle + 16,
              responsive ? "ok" : "MISSED");
  print_runs(gaps);
  std::printf("%-44s longest gap: median run %6.2f ms\n", "  the same timer idle", idle);
  print_runs(idle_gaps);
  std::printf("%-44s median %6.2f ms, %6.2f ms with none running: %.2fx  target <= 1.2x  %s\n",
              "a site page meanwhile", busy_fetch, idle_fetch,
              idle_fetch > 0 ? busy_fetch / idle_fetch : 0.0, quick ? "ok" : "MISSED");
  return responsive && quick;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int repeat = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  bool ok = bench_main_window(repeat);
  ok = bench_big_listing(repeat) && ok;
  ok = bench_paste_to_rows(repeat) && ok;
  ok = bench_expand_tree(repeat) && ok;
  ok = bench_hostile_gaps(std::min(repeat, 3)) && ok;
  ok = bench_download_gaps(std::min(repeat, 5)) && ok;
  ok = bench_segmented_gaps(std::min(repeat, 5)) && ok;
  ok = bench_slow_disk(std::min(repeat, 5)) && ok;
  return ok ? 0 : 1;
}
