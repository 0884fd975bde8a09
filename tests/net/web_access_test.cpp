#include "net/web_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_engine.h"
#include "tests/net/local_servers.h"

namespace quelmarv {
namespace {

using testing::Gate;
using testing::LocalHttpServer;
using testing::RawRecordingServer;

const std::string kAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";

struct WireCase {
  std::string name;
  std::string path;
  WebAccessOptions options;
  // The request as it must arrive after "Host: ...\r\n"; "{url}" stands for the address.
  std::string expected_after_host;
};

std::string expand(std::string text, const std::string& url) {
  for (std::size_t at = text.find("{url}"); at != std::string::npos; at = text.find("{url}")) {
    text.replace(at, 5, url);
  }
  return text;
}

TEST(WebAccessWire, RequestCarriesExactlyTheBuiltHeaders) {
  const std::string agent = std::string("User-Agent: ") + kDefaultUserAgent + "\r\n";
  const std::vector<WireCase> cases = {
      {"plain GET",
       "/p?q=1",
       {},
       agent + kAccept + "Referer: {url}\r\nAccept-Language: zh-cn\r\n\r\n"},
      {"POST with data",
       "/login",
       {.method = 1, .post_data = Bytes("a=1&b=2")},
       agent + kAccept +
           "Referer: {url}\r\nAccept-Language: zh-cn\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2"},
      {"POST without data",
       "/login",
       {.method = 1},
       agent + kAccept + "Referer: {url}\r\nAccept-Language: zh-cn\r\nContent-Length: 0\r\n\r\n"},
      {"an https address in the query",
       "/go?to=https://elsewhere/",
       {},
       agent + kAccept + "Referer: {url}\r\nAccept-Language: zh-cn\r\n\r\n"},
      {"method 2 is a GET",
       "/x",
       {.method = 2},
       agent + kAccept + "Referer: {url}\r\nAccept-Language: zh-cn\r\n\r\n"},
      {"RefererNo",
       "/x",
       {.extra_headers = "RefererNo\r\nX-Test: 1\r\n"},
       agent + "X-Test: 1\r\n" + kAccept + "Accept-Language: zh-cn\r\n\r\n"},
      {"caller Referer",
       "/x",
       {.extra_headers = "Referer: http://elsewhere/\r\n"},
       agent + "Referer: http://elsewhere/\r\n" + kAccept + "Accept-Language: zh-cn\r\n\r\n"},
      {"caller Accept-Language",
       "/x",
       {.extra_headers = "Accept-Language: en\r\n"},
       agent + "Accept-Language: en\r\nReferer: {url}\r\n\r\n"},
      {"caller User-Agent",
       "/x",
       {.extra_headers = "User-Agent: Tester/1\r\n"},
       "User-Agent: Tester/1\r\n" + kAccept + "Referer: {url}\r\nAccept-Language: zh-cn\r\n\r\n"},
      {"caller Content-Length",
       "/x",
       {.method = 1, .extra_headers = "Content-Length: 3\r\n", .post_data = Bytes("a=1")},
       agent + "Content-Length: 3\r\n" + kAccept +
           "Referer: {url}\r\nAccept-Language: zh-cn\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n\r\na=1"},
      {"caller cookies come last",
       "/x",
       {.cookies = "a=1; b=2"},
       agent + kAccept + "Referer: {url}\r\nAccept-Language: zh-cn\r\nCookie: a=1; b=2\r\n\r\n"},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawRecordingServer server;
    const std::string url = server.url(c.path);
    EXPECT_EQ(web_access(url, c.options), "ok");
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string method = c.options.method == 1 ? "POST " : "GET ";
    EXPECT_EQ(requests[0], method + c.path +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                               "\r\n" + expand(c.expected_after_host, url));
  }
}

TEST(WebAccessWire, ChineseAddressGoesAsEscapedUtf8) {
  RawRecordingServer server;
  web_access(server.url("/目录 一?名=中"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with(
      "GET /%E7%9B%AE%E5%BD%95%20%E4%B8%80?%E5%90%8D=%E4%B8%AD HTTP/1.1\r\n"));
}

TEST(WebAccessWire, LineEndsInTheAddressCannotAddHeaders) {
  RawRecordingServer server;
  web_access(server.url("/a\r\nX-Injected: 1\r\n/b"));
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_TRUE(request.starts_with("GET /a%0D%0AX-Injected:%201%0D%0A/b HTTP/1.1\r\n")) << request;
  EXPECT_EQ(request.find("\r\nX-Injected"), std::string::npos) << request;
}

TEST(WebAccessWire, HttpsAddressSpeaksTlsToTheWrittenPort) {
  RawRecordingServer server;
  // The answer is plain HTTP, not a TLS handshake: the request fails and gives nothing.
  EXPECT_EQ(web_access("https://127.0.0.1:" + std::to_string(server.port()) + "/x"), "");
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, 1), "\x16");  // a TLS handshake record
}

TEST(WebAccessWire, ProxyReceivesPlainHttpRequests) {
  RawRecordingServer proxy;
  // The environment's bypass list does not apply: the given proxy serves every host.
  const char* const old_no_proxy = std::getenv("no_proxy");
  const std::string saved = old_no_proxy != nullptr ? old_no_proxy : "";
  setenv("no_proxy", "*", 1);
  const Bytes body = web_access("http://quelmarv.invalid/x",
                                {.proxy = "127.0.0.1:" + std::to_string(proxy.port())});
  if (old_no_proxy != nullptr) {
    setenv("no_proxy", saved.c_str(), 1);
  } else {
    unsetenv("no_proxy");
  }
  EXPECT_EQ(body, "ok");
  ASSERT_EQ(proxy.requests().size(), 1u);
  const std::string request = proxy.requests()[0];
  EXPECT_TRUE(
      request.starts_with("GET http://quelmarv.invalid/x HTTP/1.1\r\n"
                          "Host: quelmarv.invalid\r\n"))
      << request;
  EXPECT_EQ(request.find("Proxy-Connection"), std::string::npos) << request;
}

TEST(WebAccess, BlankAddressGivesEmptyResultAtOnce) {
  for (const std::string url : {"", "   ", "　 　", " \t\r\n"}) {
    std::string headers = "untouched";
    EXPECT_EQ(web_access(url, {.response_headers = &headers}), "");
    EXPECT_EQ(headers, "untouched");
  }
}

class WebAccessServed : public ::testing::Test {
 protected:
  void SetUp() override {
    http.server.Get("/text", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    http.server.Get("/cookies", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "lang=zh; path=/");
      res.set_header("Set-Cookie", "theme=dark; expires=Fri, 01 Jan 2100 00:00:00 GMT");
      res.set_header("X-Long", std::string(3000, 'x'));
      res.set_content("c", "text/plain");
    });
    http.server.Get(
        "/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
    http.server.Post(
        "/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
    http.server.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + (req.has_header("Content-Length") ? " with length" : ""),
                      "text/plain");
    });
    http.server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait();
      res.set_content("late", "text/plain");
    });
    http.start();
  }
  void TearDown() override {
    gate.open();
    cancel_all_requests();
  }

  Gate gate;
  LocalHttpServer http;
  std::string body;
};

TEST_F(WebAccessServed, LargeBodyWithZeroBytesComesBackWhole) {
  body.resize(std::size_t{5} * 1024 * 1024);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  EXPECT_EQ(web_access(http.url("/text")), body);
  EXPECT_EQ(web_access(http.url("/text"), {.decoding = 3}), body);
}

TEST_F(WebAccessServed, BodyOverTheCallersSizeLimitIsAFailure) {
  body.assign(std::size_t{5} * 1024 * 1024, 'p');
  EXPECT_EQ(web_access(http.url("/text"), {.size_limit = kPictureSizeLimit}), "");
  EXPECT_EQ(web_access(http.url("/text"), {.size_limit = body.size()}), body);
}

TEST_F(WebAccessServed, DecodingGivesUtf8Text) {
  struct Case {
    std::optional<int> decoding;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {1, "폴더 ✓ Ünïcödé 中文 😀", "폴더 ✓ Ünïcödé 中文 😀"},
      {1, std::string("ab\0cd", 5), "ab"},
      {1,
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                            // an invalid byte becomes U+FFFD
      {2, "\xB0\xEA\xBB\x79", "国语"},  // BIG5 "國語", made simplified
      {std::nullopt, std::string("\xE4\xB8\xAD\0", 4), std::string("\xE4\xB8\xAD\0", 4)},
  };
  for (const Case& c : cases) {
    body = c.body;
    EXPECT_EQ(web_access(http.url("/text"), {.decoding = c.decoding}), c.expected);
  }
}

TEST_F(WebAccessServed, OutputsHoldRawHeadersAndResponseCookies) {
  std::string headers;
  std::string cookies;
  EXPECT_EQ(web_access(http.url("/cookies"),
                       {.response_headers = &headers, .response_cookies = &cookies}),
            "c");
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
  EXPECT_TRUE(headers.ends_with("\r\n\r\n"));
  // Longer than any fixed buffer: the headers come back whole, cookies included.
  EXPECT_NE(headers.find("X-Long: " + std::string(3000, 'x') + "\r\n"), std::string::npos);
  EXPECT_NE(headers.find("Set-Cookie: lang=zh; path=/\r\n"), std::string::npos);
  EXPECT_EQ(cookies, "lang=zh;theme=dark;");
}

TEST_F(WebAccessServed, RedirectsAreFollowedUnlessTurnedOff) {
  EXPECT_EQ(web_access(http.url("/from")), "GET");
  std::string headers;
  web_access(http.url("/from"), {.response_headers = &headers, .allow_redirect = false});
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 302")) << headers;
  // A POST answered with 302 goes on as a GET, without the body's Content-Length.
  EXPECT_EQ(web_access(http.url("/from"), {.method = 1, .post_data = Bytes("a=1")}), "GET");
}

TEST_F(WebAccessServed, StalledServerTimesOutAndTheTransferEnds) {
  std::string headers = "untouched";
  const Bytes result =
      web_access(http.url("/stall"), {.timeout_seconds = 1, .response_headers = &headers});
  EXPECT_EQ(result, kTimeoutMessage);
  EXPECT_EQ(headers, "untouched");
  // The transfer ended at the deadline, not with an answer: the server still holds it.
  EXPECT_EQ(requests_in_flight(), 0u);
  EXPECT_FALSE(gate.is_open());
}

TEST_F(WebAccessServed, RequestsOfSeveralThreadsRunSideBySide) {
  body = "quick";
  // Idle workers from earlier requests must not make the stalled request hold up the other.
  for (int i = 0; i < 3; ++i) web_access(http.url("/text"));
  Bytes stalled;
  std::jthread other([&] { stalled = web_access(http.url("/stall"), {.timeout_seconds = 30}); });
  gate.wait_for_held(1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(web_access(http.url("/text")), "quick");
  EXPECT_FALSE(gate.is_open());
  gate.open();
  other.join();
  EXPECT_EQ(stalled, "late");
}

TEST(WebAccess, TimeOutMessageIsTheSitesTextInUtf8) {
  EXPECT_EQ(kTimeoutMessage,
            "\xE8\xB6\x85\xE6\x97\xB6\xE8\xBF\x94\xE5\x9B\x9E\xEF\xBC\x8C"  // 超时返回，
            "指定网站不能访问，或者你的网络出现问题，你可以把参数中的"
            "\xEF\xBC\x82超时返回\xEF\xBC\x82的值设置长一些。");  // full-width quotes
}

TEST(WebAccess, AddressWithUserInformationIsNeverRequested) {
  RawRecordingServer server;
  const std::string port = std::to_string(server.port());
  std::string headers = "untouched";
  EXPECT_EQ(web_access("http://127.0.0.1:" + port + "@127.0.0.1:" + port + "/steal",
                       {.response_headers = &headers}),
            "");
  EXPECT_EQ(headers, "untouched");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WebAccessServed, TimeOutOfZeroOrLessEndsAtTheFirstCheck) {
  body = "\xE4\xB8\xAD";
  for (const double seconds : {0.0, -1.0, 0.0004}) {
    std::string cookies = "untouched";
    EXPECT_EQ(web_access(http.url("/text"),
                         {.timeout_seconds = seconds, .decoding = 1, .response_cookies = &cookies}),
              kTimeoutMessage);
    EXPECT_EQ(cookies, "untouched");
  }
}

TEST(WebAccess, UnreachablePortGivesEmptyResult) {
  std::string headers = "untouched";
  std::string cookies = "untouched";
  EXPECT_EQ(web_access(testing::base_url(testing::unused_port()) + "/x",
                       {.response_headers = &headers, .response_cookies = &cookies}),
            "");
  // No answer came: the outputs are left as they were.
  EXPECT_EQ(headers, "untouched");
  EXPECT_EQ(cookies, "untouched");
}

TEST(WebAccess, HeaderLinesEndInCrLfWhateverTheServerSends) {
  RawRecordingServer server(
      "HTTP/1.1 200 OK\nSet-Cookie: a=1; Max-Age=0\nSet-Cookie: b=2; max-age=0\n"
      "Content-Length: 2\nConnection: close\n\nok");
  std::string headers;
  std::string cookies;
  EXPECT_EQ(
      web_access(server.url("/x"), {.response_headers = &headers, .response_cookies = &cookies}),
      "ok");
  EXPECT_EQ(headers,
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Max-Age=0\r\nSet-Cookie: b=2; max-age=0\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(cookies, "a=1;b=2;");
}

TEST(WebAccess, TransferBrokenPartWayGivesEmptyResult) {
  RawRecordingServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly some");
  EXPECT_EQ(web_access(server.url("/x")), "");
}

}  // namespace
}  // namespace quelmarv
