// The folder-tree walk against the stand-in site's trees, with fetchers that answer on the
// calling thread, on the engine thread and later from the test (as the window's does).

#include "site/folder_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "download/download_folder.h"
#include "site/engine_page_fetcher.h"
#include "tests/site/local_server.h"
#include "tests/site/site_fakes.h"
#include "text/html_text.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using testing::HeldPageFetcher;

std::vector<std::string> paths_of(const FolderTree& tree) {
  std::vector<std::string> paths;
  for (const TreeFolder& folder : tree.folders) paths.push_back(tree.path(folder));
  return paths;
}

// Walks `link` with a fetcher that answers at once or on the engine thread.
FolderTree walk(PageFetcher& fetcher, const std::string& link, FolderTreeOptions options = {}) {
  return walk_folder_tree(fetcher, link, options);
}

class FolderTreeTest : public ::testing::Test {
 protected:
  standin::StandinSite site_{standin::StandinOptions{.test_trees = true}};
};

// Every folder once, in tree order, each with the rows the site lists for it (sub-folder pages
// come percent-escaped), whichever thread the answers come on.
TEST_F(FolderTreeTest, WalksTheWholeTreeWhicheverThreadAnswers) {
  const std::vector<std::pair<std::string, std::string>> demo_folders = {
      {"/", "/u/demo"},
      {"/文档", "/u/demo/d/1"},
      {"/文档/2024", "/u/demo/d/5"},
      {"/文档/2024/第一季度", "/u/demo/d/7"},
      {"/文档/2024/第一季度/深层 & 更深", "/u/demo/d/8"},
      {"/文档/Archive", "/u/demo/d/6"},
      {"/Photos & Videos", "/u/demo/d/2"},
      {"/重要 Projects", "/u/demo/d/3"},
      {"/空文件夹", "/u/demo/d/4"},
      {"/폴더 ✓", "/u/demo/d/폴더 ✓"},
  };
  WaitingPageFetcher waiting;
  EnginePageFetcher engine;
  for (PageFetcher* fetcher : std::vector<PageFetcher*>{&waiting, &engine}) {
    const FolderTree tree = walk(*fetcher, site_.share_link(standin::kDemoUser));
    EXPECT_TRUE(tree.failures.empty());
    ASSERT_EQ(tree.folders.size(), demo_folders.size());
    for (std::size_t i = 0; i < demo_folders.size(); ++i) {
      const TreeFolder& folder = tree.folders[i];
      EXPECT_EQ(tree.path(folder), demo_folders[i].first);
      const auto entries = standin::listed_entries(site_.base(), demo_folders[i].second);
      ASSERT_EQ(folder.rows.size(), entries->size()) << tree.path(folder);
      for (std::size_t r = 0; r < entries->size(); ++r) {
        EXPECT_EQ(folder.rows[r].name(), html_text((*entries)[r].label)) << tree.path(folder);
      }
    }

    const FolderTree big = walk(*fetcher, site_.share_link("tree"), {.jobs = 3});
    EXPECT_EQ(big.folders.size(), 50u);
    EXPECT_EQ(paths_of(big)[1], "/分支 1");
    EXPECT_EQ(paths_of(big)[2], "/分支 1/叶 1-1");
    EXPECT_EQ(paths_of(big).back(), "/分支 7/叶 7-6");
  }
}

// Answers handed over later on the test's thread: never more than `jobs` pages in flight, and
// `done` once at the end.
TEST_F(FolderTreeTest, KeepsAtMostJobsPagesInFlight) {
  HeldPageFetcher fetcher;
  FolderTreeWalk walker(fetcher, {.jobs = 3});
  std::optional<FolderTree> result;
  int done_calls = 0;
  std::vector<std::size_t> progress;
  walker.start(
      site_.share_link("tree"), [&progress](std::size_t listed) { progress.push_back(listed); },
      [&](FolderTree tree) {
        ++done_calls;
        result = std::move(tree);
      });
  std::size_t most_held = 0;
  while (fetcher.held() > 0) {
    most_held = std::max(most_held, fetcher.held());
    fetcher.release_oldest();
  }
  EXPECT_EQ(most_held, 3u);
  ASSERT_EQ(done_calls, 1);
  EXPECT_EQ(result->folders.size(), 50u);
  ASSERT_EQ(progress.size(), 50u);
  EXPECT_EQ(progress.back(), 50u);
}

TEST_F(FolderTreeTest, CycleFailingFolderAndDepthLimit) {
  WaitingPageFetcher fetcher;
  const std::string link = site_.share_link("cycle");
  struct Case {
    int depth;
    std::vector<std::string> paths;
    std::size_t beyond_depth;
    std::size_t failures;
  };
  const std::vector<Case> cases = {
      // b's links back to the shared folder and to a end there; the missing folder is reported.
      {32, {"/", "/甲 a", "/甲 a/乙 b", R"(/..\/逃逸)"}, 0, 1},
      {1, {"/", "/甲 a", R"(/..\/逃逸)"}, 1, 1},
      {0, {"/"}, 3, 0},
  };
  for (const Case& c : cases) {
    const FolderTree tree = walk(fetcher, link, {.depth = c.depth});
    EXPECT_EQ(paths_of(tree), c.paths) << c.depth;
    EXPECT_EQ(tree.beyond_depth, c.beyond_depth) << c.depth;
    ASSERT_EQ(tree.failures.size(), c.failures) << c.depth;
    if (c.failures > 0) {
      EXPECT_EQ(tree.path(tree.failures[0]), "/坏 broken");
      EXPECT_EQ(tree.failures[0].kind, TreeFailureKind::kFailed);
      EXPECT_EQ(tree.failures[0].address, site_.base() + "/u/cycle/d/broken");
      ASSERT_TRUE(tree.failures[0].cause.has_value());
      EXPECT_EQ(tree.failures[0].cause->kind, ErrorKind::kHttp);
      EXPECT_EQ(tree.failures[0].cause->http_status, 404);
    }
  }
  const FolderTree hidden = walk(fetcher, site_.share_link(standin::kPrivateUser));
  EXPECT_TRUE(hidden.folders.empty());
  ASSERT_EQ(hidden.failures.size(), 1u);
  EXPECT_EQ(hidden.failures[0].kind, TreeFailureKind::kNotShared);
  EXPECT_FALSE(hidden.failures[0].cause.has_value());
}

TEST_F(FolderTreeTest, CancelEndsAtOnceAndDropsLaterAnswers) {
  HeldPageFetcher fetcher;
  FolderTreeWalk walker(fetcher, {.jobs = 2});
  int done_calls = 0;
  std::optional<FolderTree> result;
  walker.start(site_.share_link("tree"), nullptr, [&](FolderTree tree) {
    ++done_calls;
    result = std::move(tree);
  });
  fetcher.release_oldest();  // the shared folder: its sub-folders are asked for
  ASSERT_EQ(fetcher.held(), 2u);
  walker.cancel();
  ASSERT_EQ(done_calls, 1);
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(paths_of(*result), std::vector<std::string>{"/"});
  while (fetcher.held() > 0) fetcher.release_oldest();
  EXPECT_EQ(done_calls, 1);
  EXPECT_EQ(fetcher.held(), 0u);
}

// Answers every page at once with what `page_for` makes of its address: a hostile site
// without a socket. Notes every address asked for.
class MadePageFetcher final : public PageFetcher {
 public:
  explicit MadePageFetcher(std::function<std::string(const std::string& url)> page_for)
      : page_for_(std::move(page_for)) {}
  void fetch(SiteRequest request, Done done) override {
    asked_.push_back(request.url);
    done({.body = page_for_(request.url), .failure = std::nullopt});
  }
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  std::function<std::string(const std::string&)> page_for_;
  std::vector<std::string> asked_;
};

// A listing line for a folder named `name` at `link`.
std::string folder_line(const std::string& link, const std::string& name) {
  return "<a href=\"" + link + "\">" + name +
         "</a> &nbsp;\t<td align=\"center\" class=\"td_line\">-</td>\r\n";
}

constexpr char kSite[] = "http://share.test";

// What a hostile site can make a walk hold is bounded by what the walk shows, not by what the
// site sends: names are cut, folders past the limit and links off the site are counted before
// anything of them is kept.
TEST(HostileTreeTest, ANameOfAMegabyteAboveTwoThousandFolders) {
  const std::string huge_name(1 << 20, 'n');
  MadePageFetcher fetcher([&](const std::string& url) {
    if (url.ends_with("/u/top")) return folder_line("/d/big", huge_name);
    if (!url.ends_with("/d/big")) return std::string("<html></html>");
    std::string page;
    for (int i = 0; i < 2000; ++i) page += folder_line("/d/big/" + std::to_string(i), "子");
    return page;
  });
  const FolderTree tree = walk_folder_tree(fetcher, std::string(kSite) + "/u/top");
  ASSERT_EQ(tree.folders.size(), 2002u);
  for (const TreeFolder& folder : tree.folders) EXPECT_LE(folder.name.size(), kMaxTreeNameBytes);
  const std::string leaf = tree.path(tree.folders.back());
  EXPECT_EQ(leaf, "/" + std::string(kMaxTreeNameBytes, 'n') + "/子");
  EXPECT_EQ(tree.parts(tree.folders.size() - 1).size(), 2u);
}

// Folders whose names differ, if only past the part a tree keeps or in what a folder on disk
// may not hold, each have a folder of their own on disk.
TEST(HostileTreeTest, FoldersNamedApartStayApartOnDisk) {
  const std::string long_name(1100, 'n');
  const std::vector<std::string> names = {
      "..", "__", "&amp;#46;&amp;#46;", ".", "_", long_name + "a", long_name + "b"};
  MadePageFetcher fetcher([&](const std::string& url) {
    std::string page;
    if (!url.ends_with("/u/top")) return page;
    for (std::size_t i = 0; i < names.size(); ++i)
      page += folder_line("/d/" + std::to_string(i), names[i]);
    return page;
  });
  const FolderTree tree = walk_folder_tree(fetcher, std::string(kSite) + "/u/top");
  ASSERT_EQ(tree.folders.size(), names.size() + 1);
  // The two long names look alike in the tree, not on disk.
  EXPECT_EQ(tree.folders[6].name, tree.folders[7].name);
  std::set<std::string> on_disk;
  for (std::size_t i = 1; i < tree.folders.size(); ++i) {
    const std::vector<std::string> parts = tree.disk_parts(i);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], safe_path_part(html_text(names[i - 1])));
    EXPECT_TRUE(on_disk.insert(parts[0]).second) << parts[0];
  }
}

TEST(HostileTreeTest, NewLinksPastTheFolderLimitAreCountedNotFetched) {
  int page = 0;
  MadePageFetcher fetcher([&](const std::string&) {
    std::string listing;
    for (int i = 0; i < 1000; ++i)
      listing += folder_line("/d/" + std::to_string(page) + "-" + std::to_string(i), "f");
    ++page;
    return listing;
  });
  const FolderTree tree =
      walk_folder_tree(fetcher, std::string(kSite) + "/u/top", {.max_folders = 100});
  EXPECT_EQ(tree.folders.size(), 100u);
  EXPECT_EQ(fetcher.asked().size(), 100u);
  // Every page's thousand links: the first page's 99 that fit, and all the others.
  EXPECT_EQ(tree.beyond_limit, 100u * 1000u - 99u);
}

// The folder limit at its exact value, on pages of a few rows each (the row and byte limits
// are far): the shared folder counts as one, and every folder row past the limit is counted.
TEST(HostileTreeTest, FolderLimitHoldsAtItsExactValue) {
  MadePageFetcher fetcher([](const std::string& url) {
    std::string page;
    if (!url.ends_with("/u/top")) return page;
    for (int i = 0; i < 10; ++i) page += folder_line("/d/" + std::to_string(i), "f");
    return page;
  });
  const struct {
    std::size_t max_folders;
    std::size_t folders;
    std::size_t beyond_limit;
  } cases[] = {{5, 5, 6}, {10, 10, 1}, {11, 11, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_folders);
    const FolderTree tree =
        walk_folder_tree(fetcher, std::string(kSite) + "/u/top", {.max_folders = c.max_folders});
    EXPECT_EQ(tree.folders.size(), c.folders);
    EXPECT_EQ(tree.beyond_limit, c.beyond_limit);
    EXPECT_EQ(tree.rows_left_out, 0u);
  }
}

// A chain of folders, each page of the same size: once the pages read reach the walk's read
// cap, no further page is asked for, however little the walk keeps.
TEST(HostileTreeTest, ReadCapStopsTheWalkWhenItIsReached) {
  constexpr std::size_t kPageBytes = 1000;
  MadePageFetcher fetcher([](const std::string& url) {
    const std::size_t slash = url.rfind('/');
    const int next = url.ends_with("/u/top") ? 1 : std::stoi(url.substr(slash + 1)) + 1;
    std::string page = folder_line("/d/" + std::to_string(next), "f");
    page.resize(kPageBytes, ' ');
    return page;
  });
  const struct {
    std::size_t max_read_bytes;
    std::size_t pages;
  } cases[] = {{3 * kPageBytes, 3}, {3 * kPageBytes + 1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_read_bytes);
    const std::size_t asked_before = fetcher.asked().size();
    const FolderTree tree = walk_folder_tree(fetcher, std::string(kSite) + "/u/top",
                                             {.max_read_bytes = c.max_read_bytes});
    EXPECT_EQ(fetcher.asked().size() - asked_before, c.pages);
    EXPECT_EQ(tree.folders.size(), c.pages);
    EXPECT_EQ(tree.beyond_limit, 1u);  // the last page's folder
  }
}

// A folder's name is kept with its folder, and counts toward the kept bytes as much as its row
// does: twenty folders of long names fill a budget their rows alone would not.
TEST(HostileTreeTest, FolderNamesCountTowardTheKeptBytes) {
  MadePageFetcher fetcher([](const std::string& url) {
    std::string page;
    if (!url.ends_with("/u/top")) return page;
    for (int i = 0; i < 20; ++i)
      page += folder_line("/d/" + std::to_string(i), std::string(1000, static_cast<char>('a' + i)));
    return page;
  });
  // Each folder keeps about 1.1 KB for its row and 1.3 KB for its name, its name on disk and its
  // address: 48 KB in all, 28 KB without the names.
  const FolderTree tree =
      walk_folder_tree(fetcher, std::string(kSite) + "/u/top", {.max_bytes = 38000});
  ASSERT_FALSE(tree.folders.empty());
  EXPECT_GT(tree.rows_left_out, 0u);
  EXPECT_EQ(tree.folders[0].rows.size() + tree.rows_left_out, 20u);
}

// A folder page of exactly the walk's page limit is listed; one byte more fails that folder
// alone, as too large.
TEST(HostileTreeTest, FolderPageLimitIsFourMebibytes) {
  const auto padded = [](std::size_t size) {
    std::string page = "<a href=\"/file/1\" target=\"_blank\">a.txt</a>&nbsp;\r\n";
    page.resize(size, ' ');
    return page;
  };
  testing::LocalServer server([&](httplib::Server& routes) {
    routes.Get("/u/top", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(folder_line("/d/fits", "fits") + folder_line("/d/over", "over"),
                           "text/html");
    });
    routes.Get("/d/fits", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(padded(kTreePageSizeLimit), "text/html");
    });
    routes.Get("/d/over", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(padded(kTreePageSizeLimit + 1), "text/html");
    });
  });
  ASSERT_EQ(kTreePageSizeLimit, std::size_t{4} << 20);
  EnginePageFetcher engine;
  const FolderTree tree = walk_folder_tree(engine, server.base() + "/u/top");
  EXPECT_EQ(paths_of(tree), (std::vector<std::string>{"/", "/fits"}));
  ASSERT_EQ(tree.folders.size(), 2u);
  EXPECT_EQ(tree.folders[1].rows.size(), 1u);
  ASSERT_EQ(tree.failures.size(), 1u);
  EXPECT_EQ(tree.path(tree.failures[0]), "/over");
  ASSERT_TRUE(tree.failures[0].cause.has_value());
  EXPECT_EQ(tree.failures[0].cause->kind, ErrorKind::kTooLarge);
}

TEST(HostileTreeTest, LinksOffTheSiteAreCountedAndNeverFetched) {
  MadePageFetcher fetcher([](const std::string&) {
    std::string page;
    for (int i = 0; i < 100000; ++i)
      page += folder_line("http://elsewhere.test/d/" + std::to_string(i), "x");
    return page;
  });
  const FolderTree tree = walk_folder_tree(fetcher, std::string(kSite) + "/u/top");
  EXPECT_EQ(tree.off_site, 100000u);
  EXPECT_EQ(fetcher.asked(), std::vector<std::string>{std::string(kSite) + "/u/top"});
  ASSERT_EQ(tree.folders.size(), 1u);
  EXPECT_TRUE(tree.folders[0].rows.empty());  // dropped, not kept
  EXPECT_TRUE(tree.failures.empty());
}

TEST(HostileTreeTest, RowsPastTheTreesLimitsAreCounted) {
  MadePageFetcher fetcher([](const std::string& url) {
    std::string page;
    if (url.ends_with("/u/top")) {
      for (int i = 0; i < 30; ++i) page += folder_line("/d/" + std::to_string(i), "f");
    } else {
      for (int i = 0; i < 500; ++i) {
        page +=
            "<a href=\"/file/" + std::to_string(i) + "\" target=\"_blank\">file.bin</a>&nbsp;\r\n";
      }
    }
    return page;
  });
  const FolderTree by_rows =
      walk_folder_tree(fetcher, std::string(kSite) + "/u/top", {.max_rows = 1000});
  std::size_t kept = 0;
  for (const TreeFolder& folder : by_rows.folders) kept += folder.rows.size();
  EXPECT_EQ(kept, 1000u);
  // The top page's 30 folders, the first sub-folder's 500 files and 470 of the second's: once
  // the tree is full no further page is asked for, and its folders are counted as left out.
  EXPECT_EQ(by_rows.rows_left_out, 30u);
  EXPECT_EQ(by_rows.beyond_limit, 28u);
  EXPECT_EQ(fetcher.asked().size(), 3u);
  const FolderTree by_bytes =
      walk_folder_tree(fetcher, std::string(kSite) + "/u/top", {.max_bytes = 64 * 1024});
  EXPECT_GT(by_bytes.rows_left_out, 0u);
}

// A shown path has one level a folder whatever its name holds: "/" inside a name, and the
// backslash and double quote that escape it, get a backslash before them; a nameless folder is
// `""`, apart from the shared folder's "/" and from a folder named `""`.
TEST(FolderTreePathTest, EachFolderIsOneLevelOfItsPath) {
  MadePageFetcher fetcher([](const std::string& url) {
    if (url.ends_with("/u/top")) {
      return folder_line("/d/1", "a/b") + folder_line("/d/2", "") + folder_line("/d/3", R"(x\y)") +
             folder_line("/d/4", R"("")") + folder_line("/d/5", "a");
    }
    if (url.ends_with("/d/1")) return folder_line("/d/1/c", "c");
    if (url.ends_with("/d/2")) return folder_line("/d/2/c", "c");
    return std::string();
  });
  const FolderTree tree = walk_folder_tree(fetcher, std::string(kSite) + "/u/top");
  EXPECT_EQ(paths_of(tree), (std::vector<std::string>{"/", R"(/a\/b)", R"(/a\/b/c)", R"(/"")",
                                                      R"(/""/c)", R"(/x\\y)", R"(/\"\")", "/a"}));
  ASSERT_EQ(tree.folders.size(), 8u);
  EXPECT_EQ(tree.folders[1].name, "a/b");  // the name itself stays as the page gave it
}

// Whatever is thrown while an answer is read ends the walk, which says why; nothing waits for
// an answer that was lost.
TEST(HostileTreeTest, AThrowWhileReadingAnAnswerEndsTheWalk) {
  MadePageFetcher fetcher([](const std::string&) { return folder_line("/d/1", "a"); });
  FolderTreeWalk walker(fetcher);
  std::optional<FolderTree> result;
  walker.start(
      std::string(kSite) + "/u/top", [](std::size_t) { throw std::bad_alloc(); },
      [&](FolderTree tree) { result = std::move(tree); });
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->aborted.has_value());
  EXPECT_NE(result->aborted->find("bad_alloc"), std::string::npos) << *result->aborted;
  EXPECT_EQ(fetcher.asked().size(), 1u);
}

}  // namespace
}  // namespace quelmarv
