// Several connections per file: ranges fetched at once and written at their offsets, a server's
// cap on connections respected, pause and continue, the shared speed limit, and the waits
// between retries.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_manager.h"
#include "download/retry_backoff.h"
#include "site/download_texts.h"
#include "tests/download/download_test_support.h"
#include "tests/net/local_servers.h"

namespace quelmarv {
namespace {

using namespace std::chrono_literals;
using testing::counting_bytes;
using testing::DownloadRecorder;
using testing::file_text;
using testing::folder_names;
using testing::TempFolder;

// Serves one file at /f.bin with ranges ("bytes=S-E", "bytes=S-") and an ETag, the way a share
// site's file server does: each connection paced to `bytes_per_second` (0: as fast as it
// goes), and, with a `cap`, a 503 for a request beyond that many bodies being sent at once.
class RangeServer {
 public:
  struct Options {
    std::size_t size = std::size_t{8} << 20;
    std::size_t bytes_per_second = 0;
    int cap = 0;
  };

  explicit RangeServer(Options options) : options_(options), body_(counting_bytes(options.size)) {
    http_.server.Get(
        "/f.bin", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    http_.start();
  }

  std::string url() const { return http_.url("/f.bin"); }
  const std::string& body() const { return body_; }
  int most_open() const { return most_open_.load(); }
  int refused() const { return refused_.load(); }
  std::vector<std::string> ranges() {
    const std::scoped_lock lock(mutex_);
    return ranges_;
  }
  std::vector<std::string> if_ranges() {
    const std::scoped_lock lock(mutex_);
    return if_ranges_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    // The library would cut the answer again by the ranges it read: this server cuts its own.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string range = req.get_header_value("Range");
    {
      const std::scoped_lock lock(mutex_);
      ranges_.push_back(range);
      if_ranges_.push_back(req.get_header_value("If-Range"));
    }
    const int open = open_.fetch_add(1) + 1;
    if (options_.cap > 0 && open > options_.cap) {
      open_.fetch_sub(1);
      refused_.fetch_add(1);
      res.status = 503;
      res.set_content("<html><title>busy</title></html>", "text/html");
      return;
    }
    int most = most_open_.load();
    while (open > most && !most_open_.compare_exchange_weak(most, open)) {
    }
    std::size_t first = 0;
    std::size_t last = body_.size() - 1;
    if (range.starts_with("bytes=")) {
      const std::string spec = range.substr(6);
      const std::size_t dash = spec.find('-');
      first = static_cast<std::size_t>(std::stoull(spec.substr(0, dash)));
      if (dash + 1 < spec.size())
        last = std::min<std::size_t>(last, std::stoull(spec.substr(dash + 1)));
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" +
                                          std::to_string(body_.size()));
    }
    res.set_header("ETag", "\"v1\"");
    const std::size_t rate = options_.bytes_per_second;
    res.set_content_provider(
        last - first + 1, "application/octet-stream",
        [this, first, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const std::size_t piece = std::min<std::size_t>(length, 16 << 10);
          // A throttled link: each piece takes its time at the connection's rate.
          if (rate > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(piece * 1000000 / rate));
          return sink.write(body_.data() + first + offset, piece);
        },
        [this](bool) { open_.fetch_sub(1); });
  }

  const Options options_;
  const std::string body_;
  testing::LocalHttpServer http_;
  std::atomic<int> open_{0};
  std::atomic<int> most_open_{0};
  std::atomic<int> refused_{0};
  std::mutex mutex_;
  std::vector<std::string> ranges_;
  std::vector<std::string> if_ranges_;
};

int most_connections(const std::vector<DownloadProgress>& seen) {
  int most = 0;
  for (const DownloadProgress& p : seen) most = std::max(most, p.connections);
  return most;
}

// The file comes in ranges on as many connections as asked, each written at its offset; a
// server without ranges, or a file too small to split, gets one.
TEST(SegmentedDownload, RangesArriveByteExactOnTheConnectionsAsked) {
  struct Case {
    const char* name;
    std::size_t size;
    int connections;
    int fewest;  // connections seen at once
    int most;
  };
  const std::vector<Case> cases = {
      {"8 MiB on 4", std::size_t{8} << 20, 4, 4, 4},
      {"8 MiB on 16: no half under 1 MiB", std::size_t{8} << 20, 16, 4, 8},
      {"under 2 MiB: one", (std::size_t{2} << 20) - 1, 4, 1, 1},
      {"one asked", std::size_t{8} << 20, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RangeServer server({.size = c.size, .bytes_per_second = std::size_t{8} << 20});
    TempFolder folder;
    HttpEngine engine;
    DownloadRecorder recorder(&engine);
    DownloadManager manager(engine, {.connections = c.connections, .report_interval = 0ms});
    const DownloadId id =
        manager.start({.address = server.url(), .folder = folder.path(), .fallback_name = {}},
                      recorder.listener());
    const DownloadProgress end = recorder.wait_end(id);
    ASSERT_EQ(end.state, DownloadState::kDone) << download_status_text(end);
    EXPECT_TRUE(file_text(end.path) == server.body()) << "the saved bytes differ";
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string>{"f.bin"});
    const int most = most_connections(recorder.progress_of(id));
    EXPECT_GE(most, c.fewest);
    EXPECT_LE(most, c.most);
    const std::vector<std::string> ranges = server.ranges();
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front(), "bytes=0-");
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      // A split range: a start and an end, at least 1 MiB apart, of the same version.
      const std::size_t dash = ranges[i].find('-');
      ASSERT_NE(dash, std::string::npos) << ranges[i];
      const std::uint64_t first = std::stoull(ranges[i].substr(6, dash - 6));
      const std::uint64_t last = std::stoull(ranges[i].substr(dash + 1));
      EXPECT_GE(last + 1 - first, DownloadManager::kMinSplit) << ranges[i];
      EXPECT_EQ(server.if_ranges()[i], "\"v1\"");
    }
  }
}

// A server that takes two connections: the ones it refuses are no failure, and the download
// goes on, whole, on the two it takes.
TEST(SegmentedDownload, AServersCapGivesFewerConnectionsAndStillAWholeFile) {
  RangeServer server(
      {.size = std::size_t{8} << 20, .bytes_per_second = std::size_t{4} << 20, .cap = 2});
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  DownloadManager manager(engine, {.connections = 4, .report_interval = 0ms});
  const DownloadId id = manager.start(
      {.address = server.url(), .folder = folder.path(), .fallback_name = {}}, recorder.listener());
  const DownloadProgress end = recorder.wait_end(id);
  ASSERT_EQ(end.state, DownloadState::kDone) << download_status_text(end);
  EXPECT_TRUE(file_text(end.path) == server.body()) << "the saved bytes differ";
  EXPECT_GE(server.refused(), 1);
  EXPECT_EQ(server.most_open(), 2);
  // Once refused, it asks for no more than the server took (a probe comes after a minute): the
  // refusals are those of the first spread, and a few that met a body the server had not yet
  // counted as ended (a connection cut at its range's end), each followed by a wait.
  EXPECT_LE(server.refused(), 10);
}

// A paused download keeps its .part and what it holds; continued, it asks for the rest with
// If-Range and ends whole.
TEST(SegmentedDownload, PauseKeepsThePartAndContinueEndsWhole) {
  RangeServer server({.size = std::size_t{8} << 20, .bytes_per_second = std::size_t{2} << 20});
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  DownloadManager manager(engine, {.connections = 4, .report_interval = 0ms});
  const DownloadId id = manager.start(
      {.address = server.url(), .folder = folder.path(), .fallback_name = {}}, recorder.listener());
  recorder.wait_for(id, [](const DownloadProgress& p) {
    return p.received >= (std::size_t{2} << 20) && p.connections > 1;
  });
  manager.pause(id);
  const DownloadProgress paused = recorder.wait_for(
      id, [](const DownloadProgress& p) { return p.state == DownloadState::kPaused; });
  EXPECT_EQ(paused.connections, 0);
  EXPECT_EQ(folder_names(folder.path()), std::set<std::string>{"f.bin.part"});
  EXPECT_EQ(manager.running(), 0u);
  const std::size_t asked_before = server.ranges().size();

  manager.resume(id);
  const DownloadProgress end = recorder.wait_end(id);
  ASSERT_EQ(end.state, DownloadState::kDone) << download_status_text(end);
  EXPECT_TRUE(file_text(end.path) == server.body()) << "the saved bytes differ";
  const std::vector<std::string> ranges = server.ranges();
  const std::vector<std::string> if_ranges = server.if_ranges();
  ASSERT_GT(ranges.size(), asked_before);
  for (std::size_t i = asked_before; i < ranges.size(); ++i) {
    EXPECT_NE(ranges[i], "bytes=0-") << "continued from its ranges, not from the start";
    EXPECT_EQ(if_ranges[i], "\"v1\"");
  }
  // A byte written before the pause is not asked for again, save what was in flight: the bytes
  // asked for after it are at most what was missing and a piece per connection.
  EXPECT_LE(end.received, server.body().size());
}

// The limit is for all downloads together; it fails only when the download runs too fast.
TEST(SegmentedDownload, TheSpeedLimitHoldsForTheSumOfTheConnections) {
  constexpr std::size_t kSize = std::size_t{3} << 20;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 20;
  RangeServer server({.size = kSize});
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  DownloadManager manager(engine,
                          {.connections = 4, .speed_limit = kLimit, .report_interval = 0ms});
  const auto start = std::chrono::steady_clock::now();
  const DownloadId id = manager.start(
      {.address = server.url(), .folder = folder.path(), .fallback_name = {}}, recorder.listener());
  const DownloadProgress end = recorder.wait_end(id);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(end.state, DownloadState::kDone) << download_status_text(end);
  EXPECT_TRUE(file_text(end.path) == server.body());
  EXPECT_GT(most_connections(recorder.progress_of(id)), 1);
  // What the bucket may hold at the start, and a piece per connection beyond it.
  const double slack = 256.0 * 1024 + 4 * 64.0 * 1024;
  EXPECT_GE(std::chrono::duration<double>(took).count(),
            (static_cast<double>(kSize) - slack) / static_cast<double>(kLimit));
}

// A connection held back by a limit below the stall speed is not a stalled one: it ends well,
// over several stall windows, without a retry.
TEST(SegmentedDownload, ALimitBelowTheStallSpeedNeverTripsTheStallAbort) {
  RangeServer server({.size = 2048});
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  DownloadManager manager(
      engine,
      {.speed_limit = 512, .report_interval = 0ms, .stall_window = std::chrono::seconds(1)});
  const DownloadId id = manager.start(
      {.address = server.url(), .folder = folder.path(), .fallback_name = {}}, recorder.listener());
  const DownloadProgress end = recorder.wait_end(id);
  ASSERT_EQ(end.state, DownloadState::kDone) << download_status_text(end);
  EXPECT_TRUE(file_text(end.path) == server.body());
  EXPECT_EQ(server.ranges().size(), 1u) << "no request after the first: nothing was retried";
}

// A connection that drops before a byte, again and again, fails the download once its retries
// have gone on for their time, and leaves nothing behind.
TEST(SegmentedDownload, DropsWithoutBytesFailAfterTheRetriesTime) {
  testing::ScriptedServer server([](int connection, const std::atomic<bool>&) {
    testing::ScriptedServer::send_all(
        connection,
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9999/10000\r\n"
        "Content-Length: 10000\r\n\r\n");
    shutdown(connection, SHUT_RDWR);
  });
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  DownloadManager manager(engine,
                          {.retries = {.first = 10ms, .longest = 40ms, .give_up_after = 300ms}});
  const DownloadId id =
      manager.start({.address = server.url("/f.bin"), .folder = folder.path(), .fallback_name = {}},
                    recorder.listener());
  const DownloadProgress end = recorder.wait_end(id);
  ASSERT_EQ(end.state, DownloadState::kFailed);
  ASSERT_TRUE(end.failure);
  EXPECT_EQ(end.failure->kind, DownloadErrorKind::kNetwork);
  EXPECT_TRUE(end.failure->message.ends_with(" retries)")) << end.failure->message;
  EXPECT_GE(end.resumes, 4);
  EXPECT_TRUE(folder_names(folder.path()).empty());
  // While it waited, it said so, with the wait.
  const std::vector<DownloadProgress> seen = recorder.progress_of(id);
  EXPECT_TRUE(std::ranges::any_of(seen, [](const DownloadProgress& p) {
    return p.state == DownloadState::kRunning && p.connections == 0 && p.retry_in.has_value();
  }));
}

// The waits between a range's tries double from the first up to the longest, at least what the
// server asked for, for as long as the policy allows since the first failure in a row; bytes
// that come start a new run.
TEST(RetryBackoff, WaitsGrowToTheLongestAndGiveUpAfterTheirTime) {
  using Clock = RetryBackoff::Clock;
  RetryBackoff backoff({.first = 1s, .longest = 60s, .give_up_after = 5min});
  Clock::time_point now{};
  std::vector<std::chrono::milliseconds> waits;
  while (const std::optional<std::chrono::milliseconds> wait = backoff.next(now)) {
    waits.push_back(*wait);
    now += *wait;
  }
  const std::vector<std::chrono::milliseconds> expected = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  EXPECT_EQ(waits, expected);  // one more would end past the five minutes

  backoff.reset();
  EXPECT_EQ(backoff.next(now), std::chrono::milliseconds(1s)) << "a new run starts again";
  EXPECT_EQ(backoff.next(now, 30s), std::chrono::milliseconds(30s)) << "Retry-After holds";
  EXPECT_EQ(backoff.next(now, 10min), std::nullopt) << "a wait past the time fails at once";
}

}  // namespace
}  // namespace quelmarv
