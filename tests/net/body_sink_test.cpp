// A request whose final body goes to a receiver instead of the result.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_engine.h"
#include "tests/net/local_servers.h"

namespace quelmarv {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using testing::ScriptedServer;

// Keeps what it is given; says stop at the head or after `stop_after_pieces` pieces.
class RecordingSink final : public BodySink {
 public:
  // When set, on_head answers false, which the stopping test expects to end the transfer before
  // any piece arrives, so pieces stays 0.
  bool stops_at_head = false;
  int stop_after_pieces = -1;  // never
  bool stops_at_tick = false;

  std::vector<ResponseHead> heads;
  std::string body;
  int pieces = 0;
  int ticks = 0;

  bool on_head(const ResponseHead& head) override {
    heads.push_back(head);
    return !stops_at_head;
  }
  SinkAnswer on_data(const char* data, std::size_t size) override {
    body.append(data, size);
    // The piece is appended before the count is compared, so the piece that says stop is still
    // kept in body. With stop_after_pieces = 3, the first two calls answer kTaken and the third
    // answers kStop. The default -1 never matches, because the count only rises from 1.
    return ++pieces != stop_after_pieces ? SinkAnswer::kTaken : SinkAnswer::kStop;
  }
  bool on_tick() override {
    ++ticks;
    return !stops_at_tick;
  }
};

// Submits to the shared http_engine() and blocks on the result future. The optional adjust
// callback changes the request after url and sink are set, so one test can change the timeout or
// size limit without building the request itself.
HttpResult fetch_into(const std::shared_ptr<RecordingSink>& sink, std::string url,
                      void (*adjust)(HttpRequest&) = nullptr) {
  HttpRequest request;
  request.url = std::move(url);
  request.sink = sink;
  if (adjust != nullptr) adjust(request);
  return http_engine().submit(std::move(request)).result.get();
}

std::string error_text(const HttpResult& result) {
  return std::string(error_kind_name(result.error)) + ": " + result.message;
}

// Bytes that differ from piece to piece, so that a lost or repeated piece shows.
std::string counting_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term shifts the pattern every 251 bytes, so equal-looking runs do not repeat at a
  // short period. For example, byte 0 is 0 and byte 251 is (1757 + 1) & 0xFF = 222.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST(HttpEngineSink, TakesOnlyTheLastHopsBodyWithoutTheSizeLimit) {
  const std::string big = counting_bytes(std::size_t{3} << 20);
  // The last answer comes after an interim one, whose head the sink must not see either.
  ScriptedServer last([&](int c, const std::atomic<bool>&) {
    // One write holds an interim 100 head and then the final 200 head and body, so the sink must
    // skip the interim head and see only the final one.
    ScriptedServer::send_all(c,
                             "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                             "HTTP/1.1 200 OK\r\nContent-Length: " +
                                 std::to_string(big.size()) + "\r\nX-Last: 1\r\n\r\n" + big);
  });
  LocalHttpServer http;
  http.server.Get("/first", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/second");
    res.set_content("the first hop's body", "text/plain");
  });
  http.server.Get("/second", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(last.url("/file"), 307);
    res.set_content("the second hop's body", "text/plain");
  });
  http.start();

  auto sink = std::make_shared<RecordingSink>();
  // A limit smaller than any hop's body would fail a request without a sink.
  const HttpResult result =
      fetch_into(sink, http.url("/first"), [](HttpRequest& r) { r.size_limit = 1024; });
  ASSERT_TRUE(result.ok()) << error_text(result);
  EXPECT_EQ(result.status, 200);
  // The body went to the sink, so the result itself carries none.
  EXPECT_TRUE(result.body.empty());
  EXPECT_EQ(result.final_url, last.url("/file"));
  ASSERT_EQ(sink->heads.size(), 1u);
  const ResponseHead& head = sink->heads.front();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.final_url, last.url("/file"));
  EXPECT_TRUE(head.raw_headers.starts_with("HTTP/1.1 200 OK\r\n")) << head.raw_headers;
  EXPECT_TRUE(std::any_of(head.headers.begin(), head.headers.end(),
                          [](const HeaderField& f) { return f.name == "X-Last"; }));
  EXPECT_EQ(sink->body.size(), big.size());
  EXPECT_TRUE(sink->body == big) << "the body differs";
}

TEST(HttpEngineSink, StoppingEndsTheTransferAsStoppedByTheReceiver) {
  const std::string big = counting_bytes(std::size_t{8} << 20);
  LocalHttpServer http;
  http.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  http.start();
  struct Case {
    const char* name;
    bool stops_at_head;
    int stop_after_pieces;
    int pieces;
  };
  // Stopping at the head gives 0 pieces; stopping at piece n gives exactly n, because the engine
  // must offer nothing after kStop.
  for (const Case& c : {Case{"at the head", true, -1, 0}, Case{"at the first piece", false, 1, 1},
                        Case{"at the third piece", false, 3, 3}}) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<RecordingSink>();
    sink->stops_at_head = c.stops_at_head;
    sink->stop_after_pieces = c.stop_after_pieces;
    const HttpResult result = fetch_into(sink, http.url("/big"));
    EXPECT_EQ(result.error, ErrorKind::kCancelled);
    EXPECT_EQ(result.message, "stopped by the receiver");
    // A cancelled result still reports the status from the head it read.
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(sink->heads.size(), 1u);
    EXPECT_EQ(sink->pieces, c.pieces);  // nothing more after the stop
    EXPECT_LT(sink->body.size(), big.size());
  }
  // The engine goes on with the next request.
  auto sink = std::make_shared<RecordingSink>();
  // Each case above was cancelled partway, and a full request on the same shared engine must still
  // complete.
  EXPECT_TRUE(fetch_into(sink, http.url("/big")).ok());
  EXPECT_EQ(sink->body.size(), big.size());
}

// Without a deadline a request still ends when the answer stalls; meanwhile the sink gets its
// ticks, and one that says stop ends the request at once.
TEST(HttpEngineSink, StalledAnswerWithoutDeadlineFailsAsTooSlow) {
  ScriptedServer stalling([](int c, const std::atomic<bool>& stopping) {
    // Promises 100000 bytes but sends only "abc", then keeps sending empty writes every 10 ms
    // until the server stops or a send fails, so the connection stays open with no data flowing.
    if (!ScriptedServer::send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")) {
      return;
    }
    while (!stopping && ScriptedServer::send_all(c, "")) std::this_thread::sleep_for(10ms);
  });
  const auto no_deadline = [](HttpRequest& r) {
    // A zero timeout is the no-deadline case; only the 1-second low-speed window can end the
    // request, which gives the "for 1 s" in the expected message.
    r.timeout = 0ms;
    r.low_speed_window = 1s;
  };
  auto sink = std::make_shared<RecordingSink>();
  const HttpResult result = fetch_into(sink, stalling.url("/x"), no_deadline);
  EXPECT_EQ(result.error, ErrorKind::kTooSlow) << error_text(result);
  EXPECT_EQ(result.message, "too slow: under 1024 bytes/s for 1 s");
  EXPECT_EQ(sink->heads.size(), 1u);
  EXPECT_EQ(sink->body, "abc");
  EXPECT_GE(sink->ticks, 1);

  auto stopping = std::make_shared<RecordingSink>();
  stopping->stops_at_tick = true;
  const HttpResult stopped = fetch_into(stopping, stalling.url("/x"), no_deadline);
  EXPECT_EQ(stopped.error, ErrorKind::kCancelled) << error_text(stopped);
  EXPECT_EQ(stopped.message, "stopped by the receiver");
  // The first tick answers stop, so no second tick may come.
  EXPECT_EQ(stopping->ticks, 1);
}

// Pauses at every fourth piece until the test resumes it.
class PausingSink final : public BodySink {
 public:
  bool on_head(const ResponseHead&) override { return true; }
  SinkAnswer on_data(const char* data, std::size_t size) override {
    const std::scoped_lock lock(mutex);
    // A piece offered again after a resume clears the pause and is taken. pieces does not count it
    // again, so the pause pattern goes by fresh pieces only.
    if (is_paused) {
      is_paused = false;
      ++goes_on;
      changed.notify_all();
    } else if (pieces++ % 4 == 0) {
      is_paused = true;
      ++pauses;
      changed.notify_all();
      return SinkAnswer::kPause;
    }
    body.append(data, size);
    return SinkAnswer::kTaken;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool is_paused = false;
  bool has_ended = false;
  int pieces = 0;
  int pauses = 0;
  int goes_on = 0;  // pieces offered again after a pause
  std::string body;
};

TEST(HttpEngineSink, APausedTransferGoesOnWholeAfterResumeAndNeverCountsAsStalled) {
  const std::string big = counting_bytes(std::size_t{4} << 20);
  LocalHttpServer http;
  http.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  http.start();
  HttpEngine engine;
  auto sink = std::make_shared<PausingSink>();
  HttpRequest request;
  request.url = http.url("/big");
  request.timeout = 0ms;
  request.low_speed_window = 1s;
  request.sink = sink;
  std::promise<HttpResult> ended;
  // The completion callback sets has_ended under the mutex, so the waits in the loop below wake
  // when the transfer ends, not only when it pauses.
  const RequestHandle handle = engine.submit(std::move(request), [&](HttpResult result) {
    ended.set_value(std::move(result));
    const std::scoped_lock lock(sink->mutex);
    sink->has_ended = true;
    sink->changed.notify_all();
  });
  bool is_first = true;
  for (;;) {
    std::unique_lock lock(sink->mutex);
    sink->changed.wait(lock, [&] { return sink->has_ended || sink->is_paused; });
    // The first pause is held for longer than the low-speed window: a stall abort would end
    // the transfer meanwhile.
    if (is_first) sink->changed.wait_for(lock, 2500ms, [&] { return sink->has_ended; });
    if (sink->has_ended) break;
    is_first = false;
    const int pause = sink->pauses;
    // The lock is released before resume, so that on_data, which takes the same mutex, can run to
    // offer the held piece again.
    lock.unlock();
    handle.resume();
    lock.lock();
    // Waits until the held piece has been offered again (goes_on catches up with pauses), so the
    // next wake is for a new pause and not the same one.
    sink->changed.wait(lock, [&] { return sink->has_ended || sink->goes_on == pause; });
  }
  const HttpResult result = ended.get_future().get();
  ASSERT_TRUE(result.ok()) << error_text(result);
  // More than one pause shows that resuming and pausing repeat within one transfer.
  EXPECT_GT(sink->pauses, 1);
  EXPECT_TRUE(sink->body == big) << "the body differs";
}

TEST(HttpEngineTasks, PostedTasksRunOnTheEngineThreadUntilItStops) {
  HttpEngine engine;
  std::promise<bool> ran;
  // post answers true when the task is accepted; the task records whether it ran on the engine's
  // own thread.
  ASSERT_TRUE(engine.post([&] { ran.set_value(engine.is_engine_thread()); }));
  EXPECT_TRUE(ran.get_future().get());
  engine.shutdown();
  bool ran_late = false;
  // After shutdown, post refuses the task and the task never runs.
  EXPECT_FALSE(engine.post([&] { ran_late = true; }));
  EXPECT_FALSE(ran_late);
}

}  // namespace
}  // namespace quelmarv
