// The folder-tree walk against the stand-in site's trees, with fetchers that answer on the
// calling thread, on the engine thread and later from the test (as the window's does).

#include "site/folder_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "site/engine_page_fetcher.h"
#include "tests/site/site_fakes.h"
#include "text/html_text.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using testing::HeldPageFetcher;

std::vector<std::string> paths_of(const FolderTree& tree) {
  std::vector<std::string> paths;
  for (const TreeFolder& folder : tree.folders) paths.push_back(folder.path());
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
      EXPECT_EQ(folder.path(), demo_folders[i].first);
      const auto entries = standin::listed_entries(site_.base(), demo_folders[i].second);
      ASSERT_EQ(folder.rows.size(), entries->size()) << folder.path();
      for (std::size_t r = 0; r < entries->size(); ++r) {
        EXPECT_EQ(folder.rows[r].name(), html_text((*entries)[r].label)) << folder.path();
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
      {32, {"/", "/甲 a", "/甲 a/乙 b", "/../逃逸"}, 0, 1},
      {1, {"/", "/甲 a", "/../逃逸"}, 1, 1},
      {0, {"/"}, 3, 0},
  };
  for (const Case& c : cases) {
    const FolderTree tree = walk(fetcher, link, {.depth = c.depth});
    EXPECT_EQ(paths_of(tree), c.paths) << c.depth;
    EXPECT_EQ(tree.beyond_depth, c.beyond_depth) << c.depth;
    ASSERT_EQ(tree.failures.size(), c.failures) << c.depth;
    if (c.failures > 0) {
      EXPECT_EQ(tree.failures[0].path(), "/坏 broken");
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

}  // namespace
}  // namespace quelmarv
