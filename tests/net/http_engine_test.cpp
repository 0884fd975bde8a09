#include "net/http_engine.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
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

HttpResult fetch(HttpRequest request) {
  return http_engine().submit(std::move(request)).result.get();
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

std::string error_text(const HttpResult& result) {
  return std::string(error_kind_name(result.error)) + ": " + result.message;
}

// What a hostile or broken server does once it has read the request.
struct LimitCase {
  std::string name;
  ScriptedServer::Behaviour behave;
  ErrorKind expected;
};

void trickle(int connection, const std::atomic<bool>& stopping) {
  if (!ScriptedServer::send_all(connection, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"))
    return;
  while (!stopping && ScriptedServer::send_all(connection, "x")) {
    std::this_thread::sleep_for(100ms);  // the server's pace, ten bytes a second
  }
}

void endless(int connection, const std::atomic<bool>& stopping, std::string_view head,
             std::string_view piece) {
  if (!ScriptedServer::send_all(connection, head)) return;
  while (!stopping && ScriptedServer::send_all(connection, piece)) {
  }
}

TEST(HttpEngineLimits, HostileAnswersFailWithTheirKindSoonAfterTheLimit) {
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
  const std::string block(0x4000, 'b');
  const std::vector<LimitCase> cases = {
      {"a Content-Length over the limit",
       [](int c, const std::atomic<bool>&) {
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
      {"a trickle", trickle, ErrorKind::kTooSlow},
      {"silence after the request",
       [](int, const std::atomic<bool>& s) {
         while (!s) std::this_thread::sleep_for(10ms);
       },
       ErrorKind::kTooSlow},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.behave);
    HttpRequest request = get(server.url("/x"));
    request.size_limit = std::size_t{1} << 20;
    request.low_speed_window = 1s;
    const Clock::time_point start = Clock::now();
    const HttpResult result = fetch(request);
    EXPECT_EQ(result.error, c.expected) << error_text(result);
    EXPECT_TRUE(result.body.empty());
    // The low-speed window is one second; every other limit is crossed at once.
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

TEST(HttpEngineLimits, DeadlineConnectAndStatusFailuresHaveTheirKinds) {
  LocalHttpServer http;
  Gate gate;
  http.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  http.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page", "text/plain");
  });
  http.start();

  HttpRequest stalled = get(http.url("/stall"));
  stalled.timeout = 300ms;
  EXPECT_EQ(fetch(stalled).error, ErrorKind::kTimeout);
  gate.open();

  EXPECT_EQ(fetch(get(testing::base_url(testing::unused_port()) + "/x")).error,
            ErrorKind::kConnect);

  // A 404 is an answer unless the request says otherwise.
  HttpResult answer = fetch(get(http.url("/missing")));
  EXPECT_TRUE(answer.ok()) << error_text(answer);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "no such page");
  HttpRequest strict = get(http.url("/missing"));
  strict.http_error_fails = true;
  const HttpResult refused = fetch(strict);
  EXPECT_EQ(refused.error, ErrorKind::kHttp);
  EXPECT_EQ(refused.status, 404);  // the failure keeps the answer's status

  for (const std::string& url :
       std::vector<std::string>{"ftp://127.0.0.1/x", "not an address",
                                "http://a@127.0.0.1:" + std::to_string(http.port())}) {
    EXPECT_EQ(fetch(get(url)).error, ErrorKind::kBadUrl) << url;
  }
}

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
  EXPECT_EQ(result.final_url, http.url("/hello"));
}

TEST_F(HttpEngineServed, CancellingEndsTheTransferAtOnce) {
  PendingRequest pending = http_engine().submit(get(http.url("/stall")));
  gate.wait_for_held(1);
  pending.handle.cancel();
  ASSERT_EQ(pending.result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.result.get().error, ErrorKind::kCancelled);
  EXPECT_FALSE(gate.is_open());  // ended by the cancel, not by an answer
  pending.handle.cancel();       // a second cancel does nothing
  EXPECT_TRUE(fetch(get(http.url("/hello"))).ok());
}

// Holds every request unanswered until the server stops.
void hold(int connection, const std::atomic<bool>& stopping) {
  while (!stopping) std::this_thread::sleep_for(5ms);
  ScriptedServer::send_all(connection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpEngineShutdown, CancelsEverythingAndRefusesLaterRequests) {
  ScriptedServer server(hold);
  HttpEngine engine;
  std::vector<std::future<HttpResult>> results;
  for (int i = 0; i < 4; ++i) results.push_back(engine.submit(get(server.url("/x"))).result);
  server.wait_for_connections(4);
  engine.shutdown();  // returns without waiting for the server, which never answers
  for (auto& result : results) EXPECT_EQ(result.get().error, ErrorKind::kCancelled);
  EXPECT_EQ(engine.submit(get(server.url("/x"))).result.get().error, ErrorKind::kCancelled);
  EXPECT_EQ(engine.in_flight(), 0u);
}

int thread_count() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return count;
}

TEST(HttpEngineThreads, ManyRequestsInFlightRunOnTheOneEngineThread) {
  ScriptedServer server(hold);
  http_engine();  // started
  std::vector<PendingRequest> pending;
  pending.reserve(64);
  // Counted once the server's acceptor runs; each connection's handler adds one thread of the
  // server's own, which is subtracted.
  const int before = thread_count();
  for (int i = 0; i < 64; ++i) pending.push_back(http_engine().submit(get(server.url("/x"))));
  server.wait_for_connections(64);
  const int server_handlers = 64;
  EXPECT_EQ(thread_count() - server_handlers, before);
  EXPECT_EQ(http_engine().in_flight(), 64u);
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
  http.server.Post("/post", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/seen", 303);
  });
  http.server.Post("/post307", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/seen", 307);
  });
  http.server.Post("/seen", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("POST " + req.body, "text/plain");
  });
  http.server.Get("/seen", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("GET type=" + req.get_header_value("Content-Type") +
                        " length=" + req.get_header_value("Content-Length") +
                        " cookie=" + req.get_header_value("Cookie"),
                    "text/plain");
  });
  http.server.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/seen"));
  });
  http.server.Get(
      "/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  http.start();

  HttpRequest post = get(http.url("/post"));
  post.is_post = true;
  post.body = "a=1";
  post.header_lines = {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 3",
                       "Cookie: mine=1"};
  EXPECT_EQ(fetch(post).body, "GET type= length= cookie=mine=1");
  post.url = http.url("/post307");
  EXPECT_EQ(fetch(post).body, "POST a=1");

  // The caller's Cookie and Referer lines were meant for the first host only.
  HttpRequest away = get(http.url("/away"));
  away.header_lines = {"Cookie: mine=1", "Referer: " + http.url("/")};
  const HttpResult moved = fetch(away);
  EXPECT_EQ(moved.body, "cookie= referer=");
  EXPECT_EQ(moved.final_url, other.url("/seen"));

  HttpRequest loop = get(http.url("/loop"));
  const HttpResult looped = fetch(loop);
  EXPECT_EQ(looped.error, ErrorKind::kOther);
  EXPECT_NE(looped.message.find("redirects"), std::string::npos) << looped.message;
  loop.follow_redirects = false;
  EXPECT_EQ(fetch(loop).status, 302);
}

TEST(HttpEngineTls, VerifiesTheServerWithTheGivenCaAndNeverFallsBackToHttp) {
  testing::TestCertificate certificate;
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
