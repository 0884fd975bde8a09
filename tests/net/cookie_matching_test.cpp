#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/cookie_jar.h"
#include "net/curl_handle.h"
#include "net/http_engine.h"
#include "net/web_access.h"
#include "tests/net/local_servers.h"
#include "tests/net/test_certificates.h"

namespace quelmarv {
namespace {

using testing::LocalHttpServer;
using testing::RawRecordingServer;
using Cookies = std::vector<std::string>;

// The cookies of a Cookie header's value, in their order.
Cookies cookies_of(const std::string& header) {
  Cookies cookies;
  for (std::size_t begin = 0; begin < header.size();) {
    const std::size_t end = std::min(header.find("; ", begin), header.size());
    cookies.push_back(header.substr(begin, end - begin));
    begin = end + 2;
  }
  return cookies;
}

Cookies sorted(Cookies cookies) {
  std::sort(cookies.begin(), cookies.end());
  return cookies;
}

class CookieJarTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_cookie_store(); }
  void TearDown() override { clear_cookie_store(); }
};

// The site's own flow: the file page sets a session cookie without a Path, and the form post
// to another path, made from another thread, must carry it.
TEST_F(CookieJarTest, CookieWithoutPathSetByAPageGoesWithAPostElsewhereOnTheHost) {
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
  std::jthread([&] {
    answer = web_access(site.url("/guest_login.php"), {.method = 1, .post_data = Bytes("x=1")});
  }).join();
  EXPECT_EQ(answer, "cookie:PHPSESSID=s1");
  EXPECT_EQ(cookie_header_for(site.url("/elsewhere")), "PHPSESSID=s1");
}

// The site may renew the session from the login form, at another directory than the file
// page that set it: the file page must then get the new value only.
TEST_F(CookieJarTest, CookieWithoutPathHasOneCopyForTheWholeHost) {
  LocalHttpServer site;
  site.server.Get("/file/abc", [](const httplib::Request& req, httplib::Response& res) {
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
  EXPECT_EQ(stored_cookie_lines().size(), 1u);
}

TEST_F(CookieJarTest, CallerCookiesReplaceTheJarForThatRequestOnly) {
  http_engine().add_cookie_lines({"127.0.0.1\tFALSE\t/\tFALSE\t0\told\t1"});
  RawRecordingServer server(
      "HTTP/1.1 200 OK\r\nSet-Cookie: fresh=2; path=/\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\nok");

  std::string response_cookies;
  web_access(server.url("/a"), {.cookies = "mine=1", .response_cookies = &response_cookies});
  EXPECT_EQ(response_cookies, "fresh=2;");
  web_access(server.url("/b"));

  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].ends_with("\r\nCookie: mine=1\r\n\r\n")) << requests[0];
  EXPECT_EQ(requests[0].find("old=1"), std::string::npos);
  // The jar kept its own cookie and took the one the caller's request was answered with.
  const std::size_t at = requests[1].find("\r\nCookie: ");
  ASSERT_NE(at, std::string::npos) << requests[1];
  const std::string line = requests[1].substr(at + 10, requests[1].find("\r\n", at + 2) - at - 10);
  EXPECT_EQ(sorted(cookies_of(line)), (Cookies{"fresh=2", "old=1"}));
}

TEST_F(CookieJarTest, AnswersChangeAndExpireCookies) {
  LocalHttpServer site;
  site.server.Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "a=1; path=/");
    res.set_header("Set-Cookie", "b=1; path=/");
    res.set_header("Set-Cookie", "c=1");
  });
  // An expiry followed by another cookie in the same answer counts as much as a last one.
  site.server.Get("/change", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "b=; path=/; expires=Thu, 01 Jan 1970 00:00:01 GMT");
    res.set_header("Set-Cookie", "a=2; path=/");
    res.set_header("Set-Cookie", "c=; Max-Age=0");
  });
  site.start();

  web_access(site.url("/set"));
  EXPECT_EQ(sorted(cookies_of(cookie_header_for(site.url("/")))), (Cookies{"a=1", "b=1", "c=1"}));
  web_access(site.url("/change"));
  EXPECT_EQ(cookie_header_for(site.url("/")), "a=2");
  EXPECT_EQ(stored_cookie_lines().size(), 1u);
}

// A hand-off's Cookie line for an address: chosen from the jar as libcurl itself chooses for
// a request to that address. libcurl's choice is recorded by a server that every host name
// leads to; the jar holds the same lines.
TEST_F(CookieJarTest, CookieLineForAnAddressIsWhatLibcurlSends) {
  const std::vector<std::string> named = {
      "example.com\tFALSE\t/\tFALSE\t0\thost_only\t1",
      ".example.com\tTRUE\t/\tFALSE\t4102444800\tfamily\t2",
      "example.com\tFALSE\t/x\tFALSE\t4102444800\tin_x\t3",
      "example.com\tFALSE\t/x/y\tFALSE\t4102444800\tin_xy\t4",
      "example.com\tFALSE\t/x/\tFALSE\t4102444800\tslashed\t5",
      "example.com\tFALSE\t/\tTRUE\t4102444800\tsafe\t6",
      "example.com\tFALSE\t/\tFALSE\t1000000000\tgone\t7",
      "#HttpOnly_example.com\tFALSE\t/\tFALSE\t4102444800\tscriptless\t8",
      ".sub.example.com\tTRUE\t/\tFALSE\t4102444800\tdeep\t9",
      "sub.example.com\tFALSE\t/\tFALSE\t4102444800\tsub_only\t10",
      "other.org\tFALSE\t/\tFALSE\t4102444800\tforeign\t11",
      "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tloopback\t12",
      // A domain cookie reaches an IP address only when it names that very address.
      ".0.0.1\tTRUE\t/\tFALSE\t4102444800\tip_suffix\t13",
      ".1\tTRUE\t/\tFALSE\t4102444800\tlast_octet\t14",
      ".127.0.0.1\tTRUE\t/\tFALSE\t4102444800\tip_wide\t15",
      // Loopback counts as secure, as it does for libcurl and browsers.
      "127.0.0.1\tFALSE\t/\tTRUE\t4102444800\tloopback_secure\t16",
  };
  // More cookies for one host than a line carries, and larger ones than fit in it.
  std::vector<std::string> jar = named;
  std::map<std::string, std::size_t> path_length = {
      {"host_only", 1},  {"family", 1},  {"in_x", 2},           {"in_xy", 4},
      {"slashed", 2},    {"safe", 1},    {"scriptless", 1},     {"deep", 1},
      {"sub_only", 1},   {"foreign", 1}, {"loopback", 1},       {"ip_suffix", 1},
      {"last_octet", 1}, {"ip_wide", 1}, {"loopback_secure", 1}};
  for (int i = 0; i < 170; ++i) {
    jar.push_back("many.example\tFALSE\t/\tFALSE\t0\tm" + std::to_string(i) + "\t1");
    path_length["m" + std::to_string(i)] = 1;
  }
  for (int i = 0; i < 10; ++i) {
    jar.push_back("big.example\tFALSE\t/\tFALSE\t0\tbig" + std::to_string(i) + "\t" +
                  std::string(1000, 'v'));
    path_length["big" + std::to_string(i)] = 1;
  }
  const std::vector<std::string> addresses = {
      "http://example.com/",        "http://EXAMPLE.com/",          "http://example.com/x",
      "http://example.com/x/",      "http://example.com/x/y/z?q=1", "http://example.com/xy",
      "http://example.com/X",       "https://example.com/",         "http://sub.example.com/",
      "http://a.sub.example.com/p", "http://badexample.com/",       "http://other.org/x",
      "http://127.0.0.1/",          "http://many.example/",         "http://big.example/",
  };

  testing::TestCertificate certificate("DNS:example.com");
  ASSERT_TRUE(certificate.made()) << "the openssl program is needed";
  std::mutex mutex;
  std::string recorded;
  const auto record = [&](const httplib::Request& req, httplib::Response& res) {
    const std::scoped_lock lock(mutex);
    recorded = req.get_header_value("Cookie");
    res.set_content("ok", "text/plain");
  };
  LocalHttpServer plain;
  plain.server.Get(".*", record);
  plain.start();
  httplib::SSLServer secure(certificate.cert.c_str(), certificate.key.c_str());
  testing::prepare(secure);
  secure.Get(".*", record);
  const int secure_port = secure.bind_to_any_port("127.0.0.1");
  std::jthread serving([&] { secure.listen_after_bind(); });

  http_engine().add_cookie_lines(jar);
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    const CurlEasy curl(curl_easy_init());
    ASSERT_TRUE(curl);
    curl_easy_setopt(curl.get(), CURLOPT_COOKIEFILE, "");
    for (const std::string& line : jar)
      curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, line.c_str());
    const int port = address.starts_with("https:") ? secure_port : plain.port();
    CurlSlist connect_to;
    ASSERT_TRUE(append_to(connect_to, "::127.0.0.1:" + std::to_string(port)));
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, certificate.cert.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    std::string libcurl_line;
    {
      const std::scoped_lock lock(mutex);
      libcurl_line = std::exchange(recorded, {});
    }

    const Cookies ours = cookies_of(cookie_header_for(address));
    EXPECT_EQ(ours, cookies_of(libcurl_line));
    // Longer paths first.
    for (std::size_t i = 1; i < ours.size(); ++i) {
      const std::string before = ours[i - 1].substr(0, ours[i - 1].find('='));
      const std::string after = ours[i].substr(0, ours[i].find('='));
      EXPECT_GE(path_length.at(before), path_length.at(after)) << before << " " << after;
    }
  }

  // An address with user information gets no cookies, whatever host it seems to name.
  EXPECT_EQ(cookie_header_for("http://example.com@127.0.0.1/"), "");
  EXPECT_EQ(cookie_header_for("http://127.0.0.1:1@example.com/"), "");
  EXPECT_EQ(cookie_header_for("http://127.0.0.1/"), "loopback_secure=16; loopback=12; ip_wide=15");
  EXPECT_EQ(cookies_of(cookie_header_for("http://many.example/")).size(), kCookiesPerLine);

  while (!secure.is_running()) std::this_thread::yield();
  secure.stop();
}

// A walk of many pages, each setting new cookies without a Path: the jar keeps the newest
// kCookiesPerDomain of the host, and each request carries a bounded line of them.
TEST_F(CookieJarTest, JarKeepsTheNewestCookiesOfAHostWithinItsLimit) {
  constexpr int kPages = 2000;
  constexpr int kPerPage = 20;
  LocalHttpServer site;
  std::mutex mutex;
  std::string last_cookie_line;
  site.server.Get(R"(/deep/(\d+)/page)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string page = req.matches[1];
    for (int i = 0; i < kPerPage; ++i) {
      res.set_header("Set-Cookie", "p" + page + "c" + std::to_string(i) + "=" + page);
    }
    const std::scoped_lock lock(mutex);
    last_cookie_line = req.get_header_value("Cookie");
  });
  site.start();
  for (int page = 0; page < kPages; ++page) {
    HttpRequest request;
    request.url = site.url("/deep/" + std::to_string(page) + "/page");
    ASSERT_TRUE(http_engine().submit(request).result.get().ok());
  }

  Cookies kept;
  for (const std::string& line : stored_cookie_lines()) {
    const std::optional<JarCookie> cookie = parse_jar_line(line);
    ASSERT_TRUE(cookie) << line;
    EXPECT_EQ(cookie->domain, "127.0.0.1");
    EXPECT_EQ(cookie->path, "/");  // kept for the whole host
    kept.push_back(cookie->name);
  }
  Cookies newest;
  for (int page = kPages - kCookiesPerDomain / kPerPage; page < kPages; ++page) {
    for (int i = 0; i < kPerPage; ++i)
      newest.push_back("p" + std::to_string(page) + "c" + std::to_string(i));
  }
  EXPECT_EQ(sorted(kept), sorted(newest));
  const std::scoped_lock lock(mutex);
  EXPECT_EQ(cookies_of(last_cookie_line).size(), kCookiesPerLine);
}

TEST(CookieJarLimits, DomainDropsTheCookieSetLongestAgoAndRefusesOversizedOnes) {
  CookieJar jar;
  const auto cookie = [](std::string domain, std::string name, std::string value = "v") {
    return JarCookie{.domain = std::move(domain),
                     .path = "/",
                     .name = std::move(name),
                     .value = std::move(value)};
  };
  for (std::size_t i = 0; i < kCookiesPerDomain; ++i)
    jar.set(cookie("a.test", "c" + std::to_string(i)), 0);
  jar.set(cookie("b.test", "other"), 0);
  jar.set(cookie("a.test", "c0", "again"), 0);  // set again: now the newest of its domain
  jar.set(cookie("a.test", "fresh"), 0);        // one too many: c1 goes
  jar.set(cookie("a.test", std::string(kCookieSizeLimit - 5, 'n'), "12345"), 0);  // too large
  jar.set(cookie("c.test", std::string(kCookieSizeLimit - 4, 'n'), "1234"), 0);   // just fits

  std::map<std::string, Cookies> by_domain;
  for (const std::string& line : jar.lines(0)) {
    const std::optional<JarCookie> c = parse_jar_line(line);
    ASSERT_TRUE(c);
    by_domain[c->domain].push_back(c->name + "=" + c->value);
  }
  const Cookies& a = by_domain["a.test"];
  EXPECT_EQ(a.size(), kCookiesPerDomain);
  EXPECT_EQ(std::count(a.begin(), a.end(), "c1=v"), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "c0=again"), 1);
  EXPECT_EQ(std::count(a.begin(), a.end(), "fresh=v"), 1);
  EXPECT_EQ(by_domain["b.test"], Cookies{"other=v"});
  EXPECT_EQ(by_domain["c.test"].size(), 1u);
}

// The Cookie line is bounded as libcurl bounds its own: counting each cookie's "name=value" but
// not the "; " between them, a cookie that would bring the count to kCookieLineLimit is left out.
TEST(CookieJarLimits, CookieLineStopsAtItsLimitExactly) {
  const WebUrl address = *parse_web_url("http://site.test/");
  const std::string first(4093, 'a');  // "a=" and 4093 bytes: 4095
  const struct {
    std::size_t second_value;  // "b=" and this many bytes, sent first (it was set later)
    std::size_t cookies;
  } cases[] = {{4092, 2}, {4093, 1}};
  ASSERT_EQ(kCookieLineLimit, 4095u + 2 + 4093);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_value);
    CookieJar jar;
    jar.set({.domain = "site.test", .path = "/", .name = "a", .value = first}, 0);
    jar.set({.domain = "site.test",
             .path = "/",
             .name = "b",
             .value = std::string(c.second_value, 'b')},
            0);
    const Cookies sent = cookies_of(jar.header_for(address, 0));
    ASSERT_EQ(sent.size(), c.cookies);
    EXPECT_EQ(sent[0], "b=" + std::string(c.second_value, 'b'));
  }
}

// An answer over plain HTTP may neither replace nor shadow a Secure cookie.
TEST(CookieJarLimits, PlainAnswerLeavesASecureCookieAlone) {
  CookieJar jar;
  const WebUrl secure = *parse_web_url("https://site.test/x");
  jar.set({.domain = "site.test", .path = "/", .is_secure = true, .name = "s", .value = "1"}, 0);
  jar.set({.domain = "site.test", .path = "/x", .name = "s", .value = "2"}, 0, false);
  EXPECT_EQ(jar.header_for(secure, 0), "s=1");
  jar.set({.domain = "site.test", .path = "/", .name = "s", .value = "3"}, 0, true);
  EXPECT_EQ(jar.header_for(secure, 0), "s=3");
}

}  // namespace
}  // namespace quelmarv
