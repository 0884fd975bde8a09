/*
 * Tests the HTTP engine, which takes requests through submit and gives back a future result and a
 * cancel handle. Most tests go through the shared http_engine() and block on the future. Tests
 * that shut an engine down, capture its error output or post timers build their own HttpEngine, so
 * the shared one stays untouched. Local servers play each part: LocalHttpServer routes httplib
 * handlers, ScriptedServer runs a behaviour on a raw connection until its stopping flag is set,
 * and RawRecordingServer records what arrives. A Gate holds a handler until the test opens it. The
 * checks cover size, header and speed limits, error kinds and messages, interim answers,
 * cancelling, throwing handlers, shutdown, timers, thread use, redirects, schemes and TLS
 * verification.
 */
#include "net/http_engine.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/net/local_servers.h"
#include "tests/net/test_certificates.h"

namespace quelmarv {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LocalHttpServer;
using testing::RawRecordingServer;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Submits to the shared engine and blocks until the result is ready.
HttpResult fetch(HttpRequest request) {
  return http_engine().submit(std::move(request)).result.get();
}

// A request with only the address set; every other field keeps its default.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Kind and message together, for the failure text of an expectation.
std::string error_text(const HttpResult& result) {
  return std::string(error_kind_name(result.error)) + ": " + result.message;
}

// What a hostile or broken server does once it has read the request.
struct LimitCase {
  std::string name;
  // Runs on the accepted connection; its flag turns true once the server is stopping.
  ScriptedServer::Behaviour behave;
  ErrorKind expected;
};

// Promises a 100000-byte body but drips one byte at a time. That stays under the 1024 bytes/s
// floor the engine names in its message. It stops when the server stops or a send fails because
// the client has gone.
void trickle(int connection, const std::atomic<bool>& stopping) {
  if (!ScriptedServer::send_all(connection, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"))
    return;
  while (!stopping && ScriptedServer::send_all(connection, "x")) {
    std::this_thread::sleep_for(100ms);  // the server's pace, ten bytes a second
  }
}

// Sends the head, then repeats the piece with no pause until the server stops or the client hangs
// up after crossing its limit.
void endless(int connection, const std::atomic<bool>& stopping, std::string_view head,
             std::string_view piece) {
  if (!ScriptedServer::send_all(connection, head)) return;
  while (!stopping && ScriptedServer::send_all(connection, piece)) {
  }
}

// A 200 answer with 700 header lines of 100 bytes each, every one starting with `start`.
void send_head(int connection, std::string_view start) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  // start, then 98 minus its length of filler, then CRLF, gives 100 bytes. 700 lines are 70,000
  // bytes, over the 64 KiB (65,536-byte) header limit.
  const std::string line = std::string(start) + std::string(98 - start.size(), 'h') + "\r\n";
  for (int i = 0; i < 700; ++i) head += line;
  ScriptedServer::send_all(connection, head + "Content-Length: 2\r\n\r\nok");
}

TEST(HttpEngineLimits, HostileAnswersFailWithTheirKindSoonAfterTheLimit) {
  // "4000" is the hex chunk-size line for 0x4000 (16384) bytes of data, so each piece is one
  // well-formed chunk.
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
  const std::string block(0x4000, 'b');
  const std::vector<LimitCase> cases = {
      {"a Content-Length over the limit",
       [](int c, const std::atomic<bool>&) {
         // A declared length of 2^30 bytes is far over the 1 MiB limit set below, so the answer
         // can be refused from its header before any body arrives.
         ScriptedServer::send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\nxx");
       },
       ErrorKind::kTooLarge},
      {"an endless chunked body",
       [&](int c, const std::atomic<bool>& s) {
         endless(c, s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk);
       },
       ErrorKind::kTooLarge},
      {"an endless body ended by closing",
       [&](int c, const std::atomic<bool>& s) {
         endless(c, s, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", block);
       },
       ErrorKind::kTooLarge},
      {"an endless header block",
       [](int c, const std::atomic<bool>& s) {
         endless(c, s, "HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(100, 'h') + "\r\n");
       },
       ErrorKind::kTooLarge},
      // 70 KB of header lines, then a body: the block is over the limit however its lines read,
      // also when they look like the status line of a new response.
      {"70 KB of header lines", [](int c, const std::atomic<bool>&) { send_head(c, "X: "); },
       ErrorKind::kTooLarge},
      {"70 KB of header lines that begin as a status line",
       [](int c, const std::atomic<bool>&) { send_head(c, "HTTP/1.1: "); }, ErrorKind::kTooLarge},
      {"a trickle", trickle, ErrorKind::kTooSlow},
      {"silence after the request",
       [](int, const std::atomic<bool>& s) {
         while (!s) std::this_thread::sleep_for(10ms);
       },
       ErrorKind::kTooSlow},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so one case's connection cannot linger into the next.
    ScriptedServer server(c.behave);
    HttpRequest request = get(server.url("/x"));
    // 1 << 20 bytes is 1 MiB.
    request.size_limit = std::size_t{1} << 20;
    request.low_speed_window = 1s;
    const Clock::time_point start = Clock::now();
    const HttpResult result = fetch(request);
    EXPECT_EQ(result.error, c.expected) << error_text(result);
    // A failed request hands back no partial body.
    EXPECT_TRUE(result.body.empty());
    // The low-speed window is one second; every other limit is crossed at once.
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

// A host name that cannot resolve, without a question to any name server: a label longer than
// DNS allows (63 bytes) keeps the system's resolver from even building the query, and the
// reserved ".invalid" domain would answer no one should it get that far.
const std::string kUnresolvableHost = std::string(64, 'q') + ".invalid";

// A failure of one request: what it was sent to and how, and what the user is told.
struct FailureCase {
  std::string name;
  std::string url;
  // Changes the request before it is sent; left empty where the defaults serve.
  std::function<void(HttpRequest&)> adjust;
  ErrorKind kind;
  std::string message;
  bool message_is_prefix = false;  // the rest is libcurl's own text
};

TEST(HttpEngineFailures, EachFailureNamesItsCauseWithItsFigures) {
  LocalHttpServer http;
  // Holds the /stall handler so the timeout case gets no answer; it is opened after the cases so
  // the server can stop.
  Gate gate;
  http.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  http.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page", "text/plain");
  });
  http.server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("oops", "text/plain");
  });
  http.start();
  ScriptedServer endless_body([](int c, const std::atomic<bool>& s) {
    endless(c, s, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(0x4000, 'b'));
  });
  ScriptedServer endless_headers([](int c, const std::atomic<bool>& s) {
    endless(c, s, "HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(100, 'h') + "\r\n");
  });
  ScriptedServer trickling(trickle);
  ScriptedServer bare_status([](int c, const std::atomic<bool>&) {
    // The status line has a code but no reason phrase, so the message must end at the code.
    ScriptedServer::send_all(c, "HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n");
  });
  testing::TestCertificate certificate;
  // The certificate is made by running the openssl program; without it the TLS case cannot run.
  ASSERT_TRUE(certificate.made()) << "the openssl program is needed";
  // The test's own certificate is never given as ca_file here, so the client cannot verify it and
  // fails in the handshake.
  httplib::SSLServer tls(certificate.cert.c_str(), certificate.key.c_str());
  testing::prepare(tls);
  tls.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("never seen", "text/plain");
  });
  // Binds first to learn the port, so the address can be built before listening starts on its own
  // thread.
  const int tls_port = tls.bind_to_any_port("127.0.0.1");
  std::jthread tls_serving([&] { tls.listen_after_bind(); });

  // With http_error_fails set, a 4xx or 5xx status counts as a failure instead of an answer.
  const auto strict = [](HttpRequest& r) { r.http_error_fails = true; };
  const std::vector<FailureCase> cases = {
      {"nothing listens",
       testing::base_url(testing::unused_port()) + "/x",
       {},
       ErrorKind::kConnect,
       "connection refused"},
      {"a 404", http.url("/missing"), strict, ErrorKind::kHttp, "HTTP 404 Not Found"},
      {"a 500", http.url("/broken"), strict, ErrorKind::kHttp, "HTTP 500 Internal Server Error"},
      {"a status without a reason phrase", bare_status.url("/x"), strict, ErrorKind::kHttp,
       "HTTP 503"},
      {"no answer in time", http.url("/stall"), [](HttpRequest& r) { r.timeout = 300ms; },
       ErrorKind::kTimeout, "timed out after 0.3 s"},
      {"an endless answer", endless_body.url("/x"),
       [](HttpRequest& r) { r.size_limit = std::size_t{1} << 20; }, ErrorKind::kTooLarge,
       "answer too large: over 1 MiB"},
      {"an endless header block",
       endless_headers.url("/x"),
       {},
       ErrorKind::kTooLarge,
       "header block too large: over 64 KiB"},
      {"a trickle", trickling.url("/x"), [](HttpRequest& r) { r.low_speed_window = 1s; },
       ErrorKind::kTooSlow, "too slow: under 1024 bytes/s for 1 s"},
      {"an untrusted certificate",
       "https://127.0.0.1:" + std::to_string(tls_port) + "/x",
       {},
       ErrorKind::kTls,
       "TLS failure: SSL certificate problem: ",
       true},
      {"a host that does not resolve",
       "http://" + kUnresolvableHost + "/x",
       {},
       ErrorKind::kHostNotFound,
       "host not found: " + kUnresolvableHost},
      {"another scheme",
       "ftp://127.0.0.1/x",
       {},
       ErrorKind::kBadUrl,
       "bad address: only http and https addresses are requested, not ftp"},
      {"not an address",
       "not an address",
       {},
       ErrorKind::kBadUrl,
       "bad address: not a valid address"},
      {"user information",
       "http://a@127.0.0.1:" + std::to_string(http.port()),
       {},
       ErrorKind::kBadUrl,
       "bad address: the address carries user information"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = get(c.url);
    // Only cases that need a setting change it; the others send the plain request.
    if (c.adjust) c.adjust(request);
    const HttpResult result = fetch(request);
    EXPECT_EQ(result.error, c.kind) << error_text(result);
    // For the TLS case only the engine's prefix is fixed, and some of libcurl's text must follow
    // it.
    if (c.message_is_prefix) {
      EXPECT_TRUE(result.message.starts_with(c.message)) << result.message;
      EXPECT_GT(result.message.size(), c.message.size()) << result.message;
    } else {
      EXPECT_EQ(result.message, c.message);
    }
    EXPECT_TRUE(result.body.empty());
  }
  gate.open();

  // A 404 is an answer unless the request says otherwise; a failed one keeps its status.
  HttpResult answer = fetch(get(http.url("/missing")));
  EXPECT_TRUE(answer.ok()) << error_text(answer);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "no such page");
  HttpRequest strict_request = get(http.url("/missing"));
  strict_request.http_error_fails = true;
  // The failed request still reports the status that made it fail.
  EXPECT_EQ(fetch(strict_request).status, 404);

  while (!tls.is_running()) std::this_thread::yield();
  // The loop above waits until the TLS thread is listening, so stop reaches a running server and
  // the thread's join at scope end can return.
  tls.stop();
}

TEST(HttpEngineFailures, KindsHaveStableMachineNames) {
  // These strings are the names a machine reads, so each kind is pinned to its exact text.
  const std::vector<std::pair<ErrorKind, std::string_view>> names = {
      {ErrorKind::kNone, "none"},
      {ErrorKind::kTimeout, "timeout"},
      {ErrorKind::kTooLarge, "too-large"},
      {ErrorKind::kTooSlow, "too-slow"},
      {ErrorKind::kConnect, "connect"},
      {ErrorKind::kHostNotFound, "host-not-found"},
      {ErrorKind::kTls, "tls"},
      {ErrorKind::kCancelled, "cancelled"},
      {ErrorKind::kBadUrl, "bad-url"},
      {ErrorKind::kHttp, "http"},
      {ErrorKind::kOther, "other"},
  };
  for (const auto& [kind, name] : names) EXPECT_EQ(error_kind_name(kind), name);
}

// The header limit is per response: an interim (1xx) answer's block does not count against
// the real answer's, and only the real one is kept.
TEST(HttpEngineLimits, HeaderLimitStartsAgainForTheAnswerAfterAnInterimOne) {
  // "X-Filler: " (10) + 88 + CRLF (2) = 100 bytes; 400 lines make each half 40,000 bytes. Counted
  // together, the two blocks' 80,000 bytes would cross 64 KiB; each alone does not.
  const std::string filler = "X-Filler: " + std::string(88, 'f') + "\r\n";  // 100 bytes
  std::string half;
  for (int i = 0; i < 400; ++i) half += filler;  // 40 KB
  ScriptedServer server([&](int c, const std::atomic<bool>&) {
    ScriptedServer::send_all(c, "HTTP/1.1 100 Continue\r\n" + half + "\r\nHTTP/1.1 200 OK\r\n" +
                                    half + "Content-Length: 2\r\n\r\nok");
  });
  const HttpResult result = fetch(get(server.url("/x")));
  ASSERT_TRUE(result.ok()) << error_text(result);
  EXPECT_EQ(result.body, "ok");
  // The kept headers begin with the 200 status line, so the interim block was dropped.
  EXPECT_TRUE(result.raw_headers.starts_with("HTTP/1.1 200 OK\r\n" + filler));
  EXPECT_EQ(result.raw_headers.find("100 Continue"), std::string::npos);
}

// gate is declared before http, so it is destroyed after the server whose handler may be waiting
// on it.
class HttpEngineServed : public ::testing::Test {
 protected:
  void SetUp() override {
    http.server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "42");
      res.set_content("hello", "text/plain");
    });
    http.server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait();
      res.set_content("late", "text/plain");
    });
    http.start();
  }
  // Releases any handler still held at /stall, so the server can shut down.
  void TearDown() override { gate.open(); }

  Gate gate;
  LocalHttpServer http;
};

TEST_F(HttpEngineServed, ResultCarriesStatusHeadersAndBody) {
  const HttpResult result = fetch(get(http.url("/hello")));
  ASSERT_TRUE(result.ok()) << error_text(result);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "hello");
  EXPECT_TRUE(result.raw_headers.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(std::any_of(result.headers.begin(), result.headers.end(), [](const HeaderField& f) {
    return f.name == "X-Answer" && f.value == "42";
  }));
  // With no redirect, the final address is the one requested.
  EXPECT_EQ(result.final_url, http.url("/hello"));
}

TEST_F(HttpEngineServed, CancellingEndsTheTransferAtOnce) {
  PendingRequest pending = http_engine().submit(get(http.url("/stall")));
  // Waits until the handler is held at the gate, so the request has reached the server before it
  // is cancelled.
  gate.wait_for_held(1);
  pending.handle.cancel();
  // The ten-second bound turns a cancel that never ends the transfer into a failure instead of a
  // hang.
  ASSERT_EQ(pending.result.wait_for(10s), std::future_status::ready);
  const HttpResult cancelled = pending.result.get();
  EXPECT_EQ(cancelled.error, ErrorKind::kCancelled);
  EXPECT_EQ(cancelled.message, "cancelled");
  EXPECT_FALSE(gate.is_open());  // ended by the cancel, not by an answer
  pending.handle.cancel();       // a second cancel does nothing
  // The shared engine keeps serving after a cancelled transfer.
  EXPECT_TRUE(fetch(get(http.url("/hello"))).ok());
}

// A handler that throws is named on standard error and the engine serves on.
TEST_F(HttpEngineServed, HandlerThatThrowsIsReportedAndTheEngineServesOn) {
  struct Thrower {
    std::function<void()> raise;
    std::string reported;
  };
  const std::vector<Thrower> throwers = {
      {[] { throw std::runtime_error("boom"); },
       "quelmarv: engine: an answer handler threw: boom\n"},
      {[] { throw 42; },
       "quelmarv: engine: an answer handler threw: an exception of unknown type\n"},
  };
  // A private engine, so the captured error output holds only this engine's report.
  HttpEngine engine;
  for (const Thrower& thrower : throwers) {
    ::testing::internal::CaptureStderr();
    std::promise<void> reached;
    // The handler signals that it has been reached, then throws.
    engine.submit(get(http.url("/hello")), [&](const HttpResult&) {
      reached.set_value();
      thrower.raise();
    });
    reached.get_future().wait();
    // Submitted once the handler runs: the engine takes it up only after that handler is done.
    const HttpResult next = engine.submit(get(http.url("/hello"))).result.get();
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(next.ok()) << error_text(next);
    EXPECT_EQ(next.body, "hello");
    // A std::exception is reported with its what() text; anything else with a fixed phrase.
    EXPECT_EQ(reported, thrower.reported);
  }
}

// Holds every request unanswered until the server stops.
void hold(int connection, const std::atomic<bool>& stopping) {
  while (!stopping) std::this_thread::sleep_for(5ms);
  // The answer comes only after the server starts stopping, by which time the tests have cancelled
  // every request.
  ScriptedServer::send_all(connection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpEngineShutdown, CancelsEverythingAndRefusesLaterRequests) {
  ScriptedServer server(hold);
  HttpEngine engine;
  std::vector<std::future<HttpResult>> results;
  for (int i = 0; i < 4; ++i) results.push_back(engine.submit(get(server.url("/x"))).result);
  // All four connections must be open, so every request is in flight when the engine shuts down.
  server.wait_for_connections(4);
  engine.shutdown();  // returns without waiting for the server, which never answers
  for (auto& result : results) EXPECT_EQ(result.get().error, ErrorKind::kCancelled);
  // After shutdown, a new request is refused at once as cancelled rather than sent.
  EXPECT_EQ(engine.submit(get(server.url("/x"))).result.get().error, ErrorKind::kCancelled);
  EXPECT_EQ(engine.in_flight(), 0u);
}

// Timers run on the engine thread in the order of their times, never before them, and those
// still waiting when the engine stops never run.
TEST(HttpEngineTimers, RunInTimeOrderNotBeforeTheirTimeAndNeverAfterShutdown) {
  // A private engine, so shutting it down leaves the shared one running.
  HttpEngine engine;
  std::mutex mutex;
  std::vector<std::pair<int, std::chrono::steady_clock::duration>> ran;
  std::promise<void> both;
  const auto start = std::chrono::steady_clock::now();
  // Records which timer ran and how long after the start, and checks it ran on the engine's own
  // thread.
  const auto note = [&](int which) {
    const std::scoped_lock lock(mutex);
    EXPECT_TRUE(engine.is_engine_thread());
    ran.emplace_back(which, std::chrono::steady_clock::now() - start);
    // The promise is set only when the second timer has run.
    if (ran.size() == 2) both.set_value();
  };
  ASSERT_TRUE(engine.post_after(60ms, [&] { note(60); }));
  ASSERT_TRUE(engine.post_after(20ms, [&] { note(20); }));
  // An hour-long timer is still waiting at shutdown, so it must never run.
  ASSERT_TRUE(engine.post_after(std::chrono::hours(1), [&] { note(0); }));
  both.get_future().wait();
  engine.shutdown();
  const std::scoped_lock lock(mutex);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].first, 20);
  EXPECT_GE(ran[0].second, 20ms);
  EXPECT_EQ(ran[1].first, 60);
  EXPECT_GE(ran[1].second, 60ms);
  // Once the engine has stopped, a timer can no longer be posted.
  EXPECT_FALSE(engine.post_after(1ms, [] {}));
}

// Counts the entries of /proc/self/task, one per thread of this process, skipping the "." and ".."
// entries.
int thread_count() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return count;
}

TEST(HttpEngineThreads, ManyRequestsInFlightRunOnTheOneEngineThread) {
  ScriptedServer server(hold);
  // Starts the shared engine first, so its thread is already in the count taken before the
  // requests.
  http_engine();  // started
  std::vector<PendingRequest> pending;
  pending.reserve(64);
  // Counted once the server's acceptor runs; each connection's handler adds one thread of the
  // server's own, which is subtracted.
  const int before = thread_count();
  for (int i = 0; i < 64; ++i) pending.push_back(http_engine().submit(get(server.url("/x"))));
  server.wait_for_connections(64);
  const int server_handlers = 64;
  // The 64 requests added no thread beyond the server's 64 connection handlers, so they all share
  // the one engine thread.
  EXPECT_EQ(thread_count() - server_handlers, before);
  EXPECT_EQ(http_engine().in_flight(), 64u);
  // Each request is cancelled, so every held connection ends and the server can stop.
  for (PendingRequest& p : pending) p.handle.cancel();
  for (PendingRequest& p : pending) EXPECT_EQ(p.result.get().error, ErrorKind::kCancelled);
}

TEST(HttpEngineRedirects, HopsKeepTheRulesOfMethodHostAndLimit) {
  LocalHttpServer other;
  other.server.Get("/seen", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        "cookie=" + req.get_header_value("Cookie") + " referer=" + req.get_header_value("Referer"),
        "text/plain");
  });
  other.start();
  LocalHttpServer http;
  // /post/N answers with a redirect to /seen whose status is N.
  http.server.Post(R"(/post/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/seen", std::stoi(req.matches[1]));
  });
  http.server.Post("/seen", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("POST " + req.body + " type=" + req.get_header_value("Content-Type") +
                        " length=" + req.get_header_value("Content-Length"),
                    "text/plain");
  });
  // The GET echo has no space between the body and "type=", so an empty body reads "GET type=".
  http.server.Get("/seen", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("GET " + req.body + "type=" + req.get_header_value("Content-Type") +
                        " length=" + req.get_header_value("Content-Length") +
                        " cookie=" + req.get_header_value("Cookie"),
                    "text/plain");
  });
  // /hop/N leads on through N redirects.
  http.server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(left - 1));
    }
  });
  http.server.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/seen"));
  });
  // Redirects to itself, so following it never ends.
  http.server.Get(
      "/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  http.start();

  // 301, 302 and 303 turn a POST into a GET without its body and the body's lines; 307 and
  // 308 keep it whole.
  const std::string as_get = "GET type= length= cookie=mine=1";
  const std::string as_post = "POST a=1 type=application/x-www-form-urlencoded length=3";
  for (const auto& [status, expected] : std::vector<std::pair<int, std::string>>{
           {301, as_get}, {302, as_get}, {303, as_get}, {307, as_post}, {308, as_post}}) {
    HttpRequest post = get(http.url("/post/" + std::to_string(status)));
    post.is_post = true;
    post.body = "a=1";
    post.header_lines = {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 3",
                         "Cookie: mine=1"};
    EXPECT_EQ(fetch(post).body, expected) << status;
  }

  // The caller's Cookie and Referer lines were meant for the first host only.
  HttpRequest away = get(http.url("/away"));
  // The redirect leads to another host, and both lines must be dropped there.
  away.header_lines = {"Cookie: mine=1", "Referer: " + http.url("/")};
  const HttpResult moved = fetch(away);
  EXPECT_EQ(moved.body, "cookie= referer=");
  EXPECT_EQ(moved.final_url, other.url("/seen"));

  HttpRequest loop = get(http.url("/loop"));
  const HttpResult looped = fetch(loop);
  EXPECT_EQ(looped.error, ErrorKind::kOther);
  EXPECT_EQ(looped.message, "too many redirects (over 10)");
  loop.follow_redirects = false;
  // Without following, the result is the redirect itself, for which set_redirect's default status
  // is 302.
  EXPECT_EQ(fetch(loop).status, 302);

  // Ten hops are allowed, the eleventh is not.
  const HttpResult ten = fetch(get(http.url("/hop/10")));
  EXPECT_TRUE(ten.ok()) << error_text(ten);
  EXPECT_EQ(ten.body, "arrived");
  const HttpResult eleven = fetch(get(http.url("/hop/11")));
  EXPECT_EQ(eleven.error, ErrorKind::kOther);
  EXPECT_EQ(eleven.message, "too many redirects (over 10)");
}

TEST(HttpEngineRedirects, OtherSchemesAreRefusedWithoutTrafficAsAddressOrRedirect) {
  // Any request in one of these schemes that got through would show up here.
  RawRecordingServer listener;  // where a request of another scheme would land
  LocalHttpServer http;
  http.server.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("where"));
  });
  http.start();
  const std::string port = std::to_string(listener.port());
  for (const std::string scheme :
       {"gopher", "dict", "ldap", "smb", "telnet", "tftp", "scp", "imap", "file", "ftp"}) {
    SCOPED_TRACE(scheme);
    // A file address has no host or port, so it names a local path instead.
    const std::string target =
        scheme == "file" ? "file:///etc/hostname" : scheme + "://127.0.0.1:" + port + "/x";
    const std::string why = "only http and https addresses are requested, not " + scheme;
    const HttpResult direct = fetch(get(target));
    EXPECT_EQ(direct.error, ErrorKind::kBadUrl);
    EXPECT_EQ(direct.message, "bad address: " + why);
    // The same address given as a redirect target must be refused with the redirect named in the
    // message.
    const HttpResult redirected = fetch(get(http.url("/to?where=" + target)));
    EXPECT_EQ(redirected.error, ErrorKind::kBadUrl);
    EXPECT_EQ(redirected.message, "bad address in a redirect: " + why);
  }
  // No scheme, direct or redirected, sent a byte to the listener.
  EXPECT_TRUE(listener.requests().empty());
}

TEST(HttpEngineTls, VerifiesTheServerWithTheGivenCaAndNeverFallsBackToHttp) {
  testing::TestCertificate certificate;
  // A second, unrelated certificate; trusting only it must fail verification of the server.
  testing::TestCertificate stranger;
  ASSERT_TRUE(certificate.made() && stranger.made()) << "the openssl program is needed";
  LocalHttpServer plain;
  plain.server.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain", "text/plain");
  });
  plain.start();
  httplib::SSLServer server(certificate.cert.c_str(), certificate.key.c_str());
  testing::prepare(server);
  server.Get("/secret", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("over tls", "text/plain");
  });
  server.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/x"));
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::jthread serving([&] { server.listen_after_bind(); });
  const std::string base = "https://127.0.0.1:" + std::to_string(port);

  HttpRequest request = get(base + "/secret");
  request.ca_file = certificate.cert;
  const HttpResult ok = fetch(request);
  EXPECT_TRUE(ok.ok()) << error_text(ok);
  EXPECT_EQ(ok.body, "over tls");

  request.ca_file = stranger.cert;
  EXPECT_EQ(fetch(request).error, ErrorKind::kTls);

  // /down redirects from https to a plain http address, and that hop must fail rather than fetch
  // the page.
  request.url = base + "/down";
  request.ca_file = certificate.cert;
  const HttpResult down = fetch(request);
  EXPECT_FALSE(down.ok());
  EXPECT_NE(down.body, "plain");

  while (!server.is_running()) std::this_thread::yield();
  server.stop();
}

}  // namespace
}  // namespace quelmarv
