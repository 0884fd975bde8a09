#include "net/url_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmarv {
namespace {

// Links in a page resolve as a browser resolves them; a path that only looks like a host name
// stays on the page's host.
TEST(UrlParts, LinksResolveAgainstTheirPageAndKeepTheirOrigin) {
  const struct {
    std::string_view reference;
    std::string_view resolved;
    std::string_view origin;
  } cases[] = {
      {"/u/demo/d/1", "http://a.test:81/u/demo/d/1", "http://a.test:81"},
      {"d/2?x=1", "http://a.test:81/u/demo/d/2?x=1", "http://a.test:81"},
      {"../x", "http://a.test:81/u/x", "http://a.test:81"},
      {".evil.net/x", "http://a.test:81/u/demo/.evil.net/x", "http://a.test:81"},
      {"//evil.net/x", "http://evil.net/x", "http://evil.net"},
      {"HTTPS://B.test:443/q", "https://B.test:443/q", "https://b.test"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> resolved =
        resolve_url("http://a.test:81/u/demo/", c.reference);
    ASSERT_TRUE(resolved.has_value()) << c.reference;
    EXPECT_EQ(*resolved, c.resolved) << c.reference;
    EXPECT_EQ(url_origin(*resolved), std::optional<std::string>(c.origin)) << c.reference;
  }
  EXPECT_EQ(resolve_url("not an address", "/x"), std::nullopt);
  EXPECT_EQ(url_origin("ftp://a.test/x"), std::nullopt);
}

TEST(UrlParts, NormaliseTrimsAndAddsTheScheme) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host/a", "http://host/a"},
      {"http://host/a", "http://host/a"},
      {"https://host/a", "https://host/a"},
      {"HTTP://host/a", "http://host/a"},
      {"Https://host/a", "https://host/a"},
      {" \t http://host/a \r\n", "http://host/a"},
      {"　http://host/a　 ", "http://host/a"},
      {"http://host/a b", "http://host/a b"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(normalise_url(given), expected) << given;
  }
}

struct ParseCase {
  std::string url;
  bool is_secure;
  std::string host;
  int port;
  std::string path;
  std::string query;
  std::string wire;
};

TEST(UrlParts, WebAddressesAreTakenApartAndEncodedForTheWire) {
  const std::vector<ParseCase> cases = {
      {"http://Host:8080/a/b?c=d", false, "host", 8080, "/a/b", "c=d", "http://Host:8080/a/b?c=d"},
      {"http://host", false, "host", 80, "/", "", "http://host/"},
      {"https://host/x", true, "host", 443, "/x", "", "https://host/x"},
      {"HTTPS://host:8443/x", true, "host", 8443, "/x", "", "https://host:8443/x"},
      // A query right after the host belongs to the path; a fragment never goes out.
      {"http://host?x=1", false, "host", 80, "/", "x=1", "http://host/?x=1"},
      {"http://host/p#top", false, "host", 80, "/p", "", "http://host/p"},
      // A second address in the query changes nothing about the first.
      {"http://host/go?to=https://other:9/y", false, "host", 80, "/go", "to=https://other:9/y",
       "http://host/go?to=https://other:9/y"},
      // Non-ASCII text and spaces go out as percent-encoded UTF-8; escapes stay as written.
      {"http://host/目录 一?名=中", false, "host", 80, "/%E7%9B%AE%E5%BD%95%20%E4%B8%80",
       "%E5%90%8D=%E4%B8%AD", "http://host/%E7%9B%AE%E5%BD%95%20%E4%B8%80?%E5%90%8D=%E4%B8%AD"},
      {"http://host/폴더 ✓/Ünï", false, "host", 80, "/%ED%8F%B4%EB%8D%94%20%E2%9C%93/%C3%9Cn%C3%AF",
       "", "http://host/%ED%8F%B4%EB%8D%94%20%E2%9C%93/%C3%9Cn%C3%AF"},
      {"http://host/already%20escaped", false, "host", 80, "/already%20escaped", "",
       "http://host/already%20escaped"},
      {"http://[::1]:81/x", false, "[::1]", 81, "/x", "", "http://[::1]:81/x"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<WebUrl> url = parse_web_url(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->is_secure, c.is_secure);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->wire, c.wire);
  }
}

TEST(UrlParts, RefusesWhatIsNotAWebAddressOrCarriesUserInformation) {
  const std::vector<std::string> refused = {
      "",
      "host/a",  // no scheme: normalise_url comes first
      "ftp://host/a",
      "file:///etc/passwd",
      "http://",
      "http://host:99999/",
      "http://host:0/",
      // The host is what follows the "@": these never count as 127.0.0.1.
      "http://127.0.0.1:18974@127.0.0.2:9/steal",
      "http://user@host/",
      "http://user:secret@host/",
      "http://:@host/",
      "http://hôst/",
      "http://[::1%25eth0]/",
      "http://[::%25.\x98\xd1]/",  // the zone came back raw: found by fuzzing
      std::string("http://host/\0x", 13),
  };
  for (const std::string& url : refused) {
    UrlRefusal why;
    EXPECT_FALSE(parse_web_url(url, &why).has_value()) << url;
    EXPECT_FALSE(why.reason.empty()) << url;
  }
  EXPECT_TRUE(has_user_info("http://127.0.0.1:18974@127.0.0.2:9/steal"));
  EXPECT_TRUE(has_user_info("ftp://anonymous:me@host/file"));
  EXPECT_FALSE(has_user_info("http://host/a@b?c=d@e"));
  EXPECT_FALSE(has_user_info("ftp://host/file"));
}

}  // namespace
}  // namespace quelmarv
