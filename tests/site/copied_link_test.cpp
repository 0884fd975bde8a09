#include "site/copied_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quelmarv {
namespace {

constexpr std::string_view kSite = "http://127.0.0.1:8970";

TEST(CopiedLinkTest, TakesOneShareOrFileLinkOfTheSiteAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8970/u/demo", "http://127.0.0.1:8970/u/demo"},
      {"http://127.0.0.1:8970/file/10001", "http://127.0.0.1:8970/file/10001"},
      // Blanks around it, full-width spaces included, are what a copy from a page brings.
      {"  http://127.0.0.1:8970/u/demo/d/1\r\n", "http://127.0.0.1:8970/u/demo/d/1"},
      {"\u3000http://127.0.0.1:8970/file/10002\t", "http://127.0.0.1:8970/file/10002"},
      {"HTTP://127.0.0.1:8970/u/demo", "HTTP://127.0.0.1:8970/u/demo"},
      {"http://127.0.0.1:8970/u/%E6%BC%94", "http://127.0.0.1:8970/u/%E6%BC%94"},
      // The site's home page, other sites, other schemes.
      {"http://127.0.0.1:8970/", std::nullopt},
      {"http://127.0.0.1:8970", std::nullopt},
      {"http://127.0.0.1:8971/u/demo", std::nullopt},
      {"https://127.0.0.1:8970/u/demo", std::nullopt},
      {"http://example.com/file/10001", std::nullopt},
      {"ftp://127.0.0.1:8970/u/demo", std::nullopt},
      {"127.0.0.1:8970/u/demo", std::nullopt},
      // More than one link, or words around it.
      {"http://127.0.0.1:8970/u/demo http://127.0.0.1:8970/u/x", std::nullopt},
      {"http://127.0.0.1:8970/u/demo\nhttp://127.0.0.1:8970/u/x", std::nullopt},
      {"see http://127.0.0.1:8970/u/demo", std::nullopt},
      {"http://127.0.0.1:8970/u/de\u3000mo", std::nullopt},
      // User information: the real host is another one.
      {"http://127.0.0.1:8970@127.0.0.2/u/demo", std::nullopt},
      {"http://user@127.0.0.1:8970/u/demo", std::nullopt},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"http://127.0.0.1:8970/u/" + std::string(5000, 'a'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(copied_share_link(c.text, kSite), c.link) << c.text;
}

}  // namespace
}  // namespace quelmarv
