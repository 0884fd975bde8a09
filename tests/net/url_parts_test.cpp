#include "net/url_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmarv {
namespace {

struct UrlCase {
  std::string url;
  std::string host;
  std::string path;
  int port;
};

TEST(UrlParts, HostPathAndPort) {
  const std::vector<UrlCase> cases = {
      {"http://Host:8080/a/b?c=d", "host", "/a/b?c=d", 8080},
      {"http://host", "host", "/", 80},
      {"http://host/a", "host", "/a", 80},
      {"http://host:81", "host", "/", 81},
      {"http://host:/a", "host", "/a", 0},
      {"https://host/x", "host", "/x", 443},
      // A port written in an https address is the one to use.
      {"https://host:8443/x", "host", "/x", 8443},
      // A query right after the host belongs to the path, not to the host.
      {"http://host?x=1", "host", "/?x=1", 80},
      {"http://host#top", "host", "/#top", 80},
      // A second address in the query changes nothing about the first.
      {"http://host/go?to=https://other:9/y", "host", "/go?to=https://other:9/y", 80},
      // A host whose name occurs inside the scheme.
      {"http://t/a", "t", "/a", 80},
      {"HTTP://Host/A", "host", "/A", 80},
      {"HTTPS://host/x", "host", "/x", 443},
      {"http://host:12ab/x", "host", "/x", 12},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_host(c.url), c.host);
    EXPECT_EQ(url_path(c.url), c.path);
    EXPECT_EQ(url_port(c.url), c.port);
  }
}

TEST(UrlParts, OnlyTheOwnSchemeMakesAnAddressSecure) {
  EXPECT_TRUE(url_is_secure("https://host/"));
  EXPECT_TRUE(url_is_secure("HTTPS://host/"));
  EXPECT_FALSE(url_is_secure("http://host/?back=https://other/"));
  EXPECT_FALSE(url_is_secure("host/https://"));
}

TEST(UrlParts, NormaliseTrimsAndAddsTheScheme) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host/a", "http://host/a"},
      {"http://host/a", "http://host/a"},
      {"https://host/a", "https://host/a"},
      {"HTTP://host/a", "http://host/a"},
      {"Https://host/a", "https://host/a"},
      {" \t http://host/a \r\n", "http://host/a"},
      {"\xA1\xA1http://host/a\xA1\xA1", "http://host/a"},
      // The last two bytes look like a full-width space but are the second half of one
      // character and a stray lead byte.
      {"http://host/\xB0\xA1\xA1", "http://host/\xB0\xA1\xA1"},
      {"http://host/a b", "http://host/a b"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(normalise_url(given), expected) << given;
  }
}

TEST(UrlParts, WireAddressIsUtf8WithEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://host/a/b?c=d", "http://host/a/b?c=d"},
      {"http://Host:8080/x", "http://host:8080/x"},
      {"http://host:/x", "http://host/x"},
      {"https://host:8443/x", "https://host:8443/x"},
      {"http://host?x=1", "http://host/?x=1"},
      // UTF-8 text beyond ASCII goes out percent-encoded byte for byte.
      {"http://host/d/中文?n=中", "http://host/d/%E4%B8%AD%E6%96%87?n=%E4%B8%AD"},
      {"http://host/폴더 ✓/🎬", "http://host/%ED%8F%B4%EB%8D%94%20%E2%9C%93/%F0%9F%8E%AC"},
      {"http://host/a b", "http://host/a%20b"},
      {"http://host/already%20escaped%E4", "http://host/already%20escaped%E4"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(wire_url(given), expected) << given;
  }
}

}  // namespace
}  // namespace quelmarv
