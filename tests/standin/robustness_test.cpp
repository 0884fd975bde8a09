/*
 * Hits a StandinSite with malformed raw requests and broken login bodies, checks that a cap on
 * sessions evicts the oldest, and runs many visitors through the login flow on separate threads.
 * After the abuse the site must still serve a listing with rows. Raw answers, when any arrive,
 * must start with an HTTP/1.1 status line.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/standin/standin_test_support.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv::standin {
namespace {

using testing::Visitor;

TEST(StandinRobustness, MalformedRequestsLeaveTheSiteServing) {
  StandinSite site({.fixed_code = "K7PX"});
  const std::string host = "Host: 127.0.0.1\r\n";
  // Each request strikes one parser edge. Among them are binary junk, a bare method, an unknown
  // version and method, a 200000-byte path, a header without a colon, a cookie of 100000
  // semicolons, bad percent escapes, repeated query keys, an impossible range, and Content-Length
  // too large, negative or longer than the body. The last one is a malformed chunk. The first
  // string is built with an explicit length so its embedded NUL bytes are kept.
  const std::vector<std::string> requests = {
      std::string("\0\0\0\xff\xfe garbage\r\n\r\n", 18),
      "GET\r\n\r\n",
      "GET /u/demo HTTP/9.9\r\n\r\n",
      "BREW /u/demo HTTP/1.1\r\n" + host + "\r\n",
      "GET /" + std::string(200000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
      "GET /u/demo HTTP/1.1\r\n" + host + "X-No-Colon\r\n\r\n",
      "GET /u/demo HTTP/1.1\r\n" + host + "Cookie: " + std::string(100000, ';') + "\r\n\r\n",
      "GET /u/%zz%00%ff HTTP/1.1\r\n" + host + "\r\n",
      "GET /file/%00%ff?%% HTTP/1.1\r\n" + host + "\r\n",
      "GET /download// HTTP/1.1\r\n" + host + "\r\n",
      "GET /download/10001/%ff HTTP/1.1\r\n" + host + "Range: bytes=9999999-1\r\n\r\n",
      "GET /captcha.php?type=gif&type=png&t HTTP/1.1\r\n" + host + "Cookie: =;PHPSESSID\r\n\r\n",
      "POST /guest_loginV2.php HTTP/1.1\r\n" + host + "Content-Length: 99999999\r\n\r\nfile_id",
      "POST /guest_loginV2.php HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n",
      "POST /guest_loginV2.php HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nfile",
      "POST /guest_loginV2.php HTTP/1.1\r\n" + host +
          "Transfer-Encoding: chunked\r\n\r\nzz\r\nnot a chunk\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 60));
    const std::string answer = testing::exchange_raw(site.port(), request);
    // An empty answer passes, because the site may simply close a connection it refuses.
    if (!answer.empty()) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << answer.substr(0, 80);
    }
  }

  // Login bodies that lack a field or name nothing: the wrong-code page, never a crash.
  Visitor visitor(site.base());
  ASSERT_TRUE(visitor.load_captcha("10001"));
  httplib::Client client(site.base());
  const httplib::Headers cookie = {{"Cookie", std::string(kSessionCookie) + "=" + visitor.session}};
  // Each body lacks a field, leaves a value empty, appends an escaped NUL to the code, or doubles
  // the '=' in each pair. None may pass the login or crash the site.
  for (const char* body : {"", "file_id=10001", "randcode=K7PX", "&&&===", "file_id=&randcode=",
                           "file_id=10001&randcode=K7PX%00", "file_id==10001&randcode==K7PX"}) {
    SCOPED_TRACE(body);
    auto res = client.Post("/guest_loginV2.php", cookie, body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("验证码输入错误"), std::string::npos);
  }

  // The site must still serve the demo listing, with rows, after everything above.
  auto after = client.Get("/u/demo");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_FALSE(testing::read_listing(after->body).empty());
}

TEST(StandinRobustness, OldestSessionsGoWhenTheCapIsReached) {
  // Five sessions are made with a cap of three. The oldest, first, must be gone: its login with
  // the right code gets the wrong-code page, while the newest still logs in.
  StandinSite site({.fixed_code = "K7PX", .max_sessions = 3});
  Visitor first(site.base());
  ASSERT_TRUE(first.load_captcha("10001"));
  std::vector<std::unique_ptr<Visitor>> later;
  for (int i = 0; i < 4; ++i) {
    later.push_back(std::make_unique<Visitor>(site.base()));
    ASSERT_TRUE(later.back()->load_captcha("10001"));
  }
  EXPECT_LE(site.session_count(), 3U);

  auto evicted = first.login("10001", "K7PX");
  ASSERT_TRUE(evicted);
  EXPECT_NE(evicted->body.find("验证码输入错误"), std::string::npos);
  auto newest = later.back()->login("10001", "K7PX");
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->body.find("验证码输入错误"), std::string::npos);

  // A visitor whose session is gone gets a new cookie with its next file page.
  const std::string old_session = first.session;
  ASSERT_TRUE(first.get("/file/10001"));
  // get() stores the new session id from the answer's Set-Cookie through keep_cookie.
  EXPECT_NE(first.session, old_session);
}

// Visitors on many threads walk file page, captcha, login and download at once; every one must
// get its own code accepted and its file served.
TEST(StandinRobustness, ConcurrentVisitorsKeepTheirOwnSessions) {
  // Eight threads each own a Visitor and run three rounds. File ids cycle through 10001 to 10005
  // by v % 5, so threads share files but never sessions. current_code reads each session's own
  // captcha code, so no fixed code is configured.
  StandinSite site;
  constexpr int kVisitors = 8;
  constexpr int kRounds = 3;
  // Atomic because every thread increments it.
  std::atomic<int> failures{0};
  {
    // The jthreads join when this scope ends, before failures is read.
    std::vector<std::jthread> threads;
    for (int v = 0; v < kVisitors; ++v) {
      threads.emplace_back([&site, &failures, v] {
        const std::string file_id = std::to_string(10001 + v % 5);
        Visitor visitor(site.base());
        for (int round = 0; round < kRounds; ++round) {
          auto captcha = visitor.load_captcha(file_id);
          const std::string code = site.current_code(visitor.session);
          auto answer = visitor.login(file_id, code);
          if (!captcha || captcha->status != 200 || !answer ||
              answer->body.find("验证码输入错误") != std::string::npos) {
            ++failures;
            continue;
          }
          if (file_id == kLargeFileId) continue;  // its bytes are checked elsewhere
          auto file = visitor.get(site.download_link(file_id).substr(site.base().size()));
          if (!file || file->status != 200 || file->body != file_content(file_id)) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace quelmarv::standin
