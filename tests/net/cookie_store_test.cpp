/*
 * Exercises the shared cookie store through web_access against local servers. It checks that a
 * response's cookies go with later requests, also from another thread, and that a cookie without a
 * Path is kept once per host. It checks that caller-given cookies stand in for the store on one
 * request only, and that Set-Cookie lines change and expire stored cookies. It also covers how
 * cookie_header_for matches domain, path and secure, and how merge_cookie_lines treats a
 * concurrent change. The store outlives each test, so the fixture empties it before and after
 * every test.
 */
#include "net/cookie_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "net/web_access.h"
#include "tests/net/local_servers.h"

namespace quelmarv {
namespace {

using testing::LocalHttpServer;
using testing::RawRecordingServer;

// The cookies of a Cookie header's value, in alphabetical order.
std::vector<std::string> sorted_cookies(const std::string& header) {
  // Splits at each "; " so tests can compare cookies whatever order the store emits them in. For
  // "b=1; a=1": the first find gives 3, so "b=1" is taken and begin becomes 5. The next find
  // fails, so end is 8 and "a=1" is taken. Sorting yields {"a=1", "b=1"}. An empty header skips
  // the loop and yields no cookies.
  std::vector<std::string> cookies;
  for (std::size_t begin = 0; begin < header.size();) {
    // find returns npos after the last separator; min clamps it to the header's size so the last
    // cookie runs to the end.
    const std::size_t end = std::min(header.find("; ", begin), header.size());
    cookies.push_back(header.substr(begin, end - begin));
    begin = end + 2;
  }
  std::sort(cookies.begin(), cookies.end());
  return cookies;
}

using Cookies = std::vector<std::string>;

class CookieStoreTest : public ::testing::Test {
 protected:
  // Starting empty keeps a previous test's cookies from reaching this test's requests.
  void SetUp() override { clear_cookie_store(); }
  void TearDown() override { clear_cookie_store(); }
};

// The site's own flow: the file page sets a session cookie without a Path, and the form post
// to another path, made from another thread, must carry it.
TEST_F(CookieStoreTest, CookieSetByOneResponseGoesWithTheNextRequestFromAnotherThread) {
  LocalHttpServer site;
  site.server.Get("/file/abc", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "PHPSESSID=s1; HttpOnly");
    res.set_content("page", "text/html");
  });
  site.server.Post("/guest_login.php", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("cookie:" + req.get_header_value("Cookie"), "text/plain");
  });
  site.start();

  EXPECT_EQ(web_access(site.url("/file/abc")), "page");
  Bytes answer;
  // The thread is joined at once, so the request runs on a thread other than the one that stored
  // the cookie, yet the test still waits for its answer.
  std::jthread([&] {
    answer = web_access(site.url("/guest_login.php"), {.method = 1, .post_data = Bytes("x=1")});
  }).join();
  EXPECT_EQ(answer, "cookie:PHPSESSID=s1");
}

// The site may renew the session from the login form, at another directory than the file
// page that set it: the file page must then get the new value only.
TEST_F(CookieStoreTest, CookieWithoutPathHasOneCopyForTheWholeHost) {
  LocalHttpServer site;
  site.server.Get("/file/abc", [](const httplib::Request& req, httplib::Response& res) {
    // The cookie is set only on a visit without one, so the last visit's echo shows just what the
    // store sent.
    if (!req.has_header("Cookie")) res.set_header("Set-Cookie", "sid=s1");
    res.set_content("cookie:" + req.get_header_value("Cookie"), "text/plain");
  });
  site.server.Post("/login.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=s2");
  });
  site.start();

  web_access(site.url("/file/abc"));
  web_access(site.url("/login.php"), {.method = 1, .post_data = Bytes("x=1")});
  EXPECT_EQ(web_access(site.url("/file/abc")), "cookie:sid=s2");
  // A single stored line shows the renewal replaced the first copy rather than adding one for
  // another path.
  EXPECT_EQ(stored_cookie_lines().size(), 1u);
}

TEST_F(CookieStoreTest, CallerCookiesReplaceTheStoreForThatRequestOnly) {
  // Put in the store for the host the recording server is reached at, so a request that falls back
  // to the store would carry it.
  store_cookie_for_host("127.0.0.1", "old", "1");
  RawRecordingServer server(
      "HTTP/1.1 200 OK\r\nSet-Cookie: fresh=2; path=/\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\nok");

  GbkText response_cookies;
  // The caller supplies its own cookie string and asks for the response's cookies, which come back
  // as name=value followed by a semicolon.
  web_access(server.url("/a"), {.cookies = "mine=1", .response_cookies = &response_cookies});
  EXPECT_EQ(response_cookies, "fresh=2;");
  web_access(server.url("/b"));

  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].ends_with("\r\nCookie: mine=1\r\n\r\n")) << requests[0];
  EXPECT_EQ(requests[0].find("old=1"), std::string::npos);
  // The store kept its own cookie and took the one the caller's request was answered with.
  const std::size_t cookie_line = requests[1].find("\r\nCookie: ");
  ASSERT_NE(cookie_line, std::string::npos) << requests[1];
  // Cuts from the "\r\nCookie: " match to the next CRLF; searching from two bytes on skips the
  // match's own leading CRLF.
  const std::string line =
      requests[1].substr(cookie_line, requests[1].find("\r\n", cookie_line + 2) - cookie_line);
  EXPECT_NE(line.find("old=1"), std::string::npos) << line;
  EXPECT_NE(line.find("fresh=2"), std::string::npos) << line;
  EXPECT_EQ(line.find("mine=1"), std::string::npos) << line;
}

TEST_F(CookieStoreTest, ResponsesChangeAndExpireStoredCookies) {
  LocalHttpServer site;
  site.server.Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "a=1; path=/");
    res.set_header("Set-Cookie", "b=1; path=/");
  });
  site.server.Get("/change", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "a=2; path=/");
    // An expiry date in the past removes b, so only a is left.
    res.set_header("Set-Cookie", "b=; path=/; expires=Thu, 01 Jan 1970 00:00:01 GMT");
  });
  site.start();

  web_access(site.url("/set"));
  EXPECT_EQ(sorted_cookies(cookie_header_for(site.url("/"))), (Cookies{"a=1", "b=1"}));
  web_access(site.url("/change"));
  EXPECT_EQ(cookie_header_for(site.url("/")), "a=2");
  EXPECT_EQ(stored_cookie_lines().size(), 1u);
}

TEST_F(CookieStoreTest, HeaderForAnAddressMatchesDomainPathAndSecure) {
  store_cookie_for_host("example.com", "host_only", "1");
  store_cookie_for_host("example.com", "in_x", "2; path=/x");
  store_cookie_for_host("www.example.com", "family", "3; domain=example.com");
  store_cookie_for_host("example.com", "safe", "4; secure");
  store_cookie_for_host("example.com", "foreign", "5; domain=other.org");  // not its to set
  store_cookie_for_host("example.com", "gone", "6; max-age=0");

  const std::vector<std::pair<std::string, Cookies>> cases = {
      {"http://example.com/", {"family=3", "host_only=1"}},
      {"http://example.com/x/y", {"family=3", "host_only=1", "in_x=2"}},
      {"https://example.com/", {"family=3", "host_only=1", "safe=4"}},
      {"http://sub.example.com/", {"family=3"}},
      {"http://other.org/", {}},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(sorted_cookies(cookie_header_for(url)), expected) << url;
  }
}

TEST_F(CookieStoreTest, MergeKeepsWhatAnotherRequestChangedMeanwhile) {
  store_cookie_for_host("example.com", "a", "1");
  // A snapshot of the store as this request would have begun with it.
  const std::vector<std::string> loaded = stored_cookie_lines();
  ASSERT_EQ(loaded.size(), 1u);
  store_cookie_for_host("example.com", "a", "2");  // another request, while this one runs
  merge_cookie_lines(loaded, {});                  // this one's handle dropped "a"
  // The removal of a line that another request has since replaced must not take the newer value
  // away.
  EXPECT_EQ(cookie_header_for("http://example.com/"), "a=2");
}

}  // namespace
}  // namespace quelmarv
