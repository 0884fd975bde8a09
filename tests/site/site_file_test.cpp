#include "site/site_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quelmarv {
namespace {

// A link is a file link by its path alone, and the ID is the path's text after its last "file/"
// (in any case): a query or a fragment that names another page, even another "/file/", changes
// neither.
TEST(SiteFileTest, FileLinkAndIdComeFromThePathAlone) {
  const struct {
    std::string link;
    bool is_file_link;
    std::optional<std::string> id;
  } cases[] = {
      {"http://127.0.0.1:9/file/1003", true, "1003"},
      {"http://127.0.0.1:9/file/1003?from=/u/profile/abc", true, "1003"},
      {"http://127.0.0.1:9/file/1003#/file/", true, "1003"},
      {"http://127.0.0.1:9/file/1003?next=/file/77#/file/88", true, "1003"},
      {"http://127.0.0.1:9/file/1003 来自分享\r\n", true, "1003"},
      {"  http://127.0.0.1:9/file/1003", true, "1003"},
      {"http://127.0.0.1:9/u/profile/file/1005", true, "1005"},
      {"http://127.0.0.1:9/file/old/FILE/1006", true, "1006"},
      {"http://127.0.0.1:9/file/" + std::string(250, '7'), true, std::string(200, '7')},
      {"/file/1007", true, "1007"},  // a row's link as the page wrote it
      // "/file/" only in the query or the fragment: a folder link, with no ID.
      {"http://127.0.0.1:9/u/demo?back=/file/1003", false, std::nullopt},
      {"http://127.0.0.1:9/u/demo#/file/1003", false, std::nullopt},
      // The host is no part of the path.
      {"http://file/1003", false, std::nullopt},
      {"http://127.0.0.1:9/file/", true, std::nullopt},
      {"http://127.0.0.1:9/file/?id=1003", true, std::nullopt},
      {"http://127.0.0.1:9/FILE/1003", false, "1003"},  // the marker keeps its case
  };
  PatternMatcher matcher;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(is_file_link(c.link), c.is_file_link);
    EXPECT_EQ(file_id_of(matcher, c.link), c.id);
  }
}

}  // namespace
}  // namespace quelmarv
