/*
 * Checks the listing pages a StandinSite serves against the site's own listed_entries, read
 * through the same regex reader the other tests use. It walks the whole demo tree, pins sample
 * rows, and covers a 5000-row folder, an empty folder, and unshared and unknown folders. Root
 * pages are read as served. Sub-folder pages arrive percent-escaped and are decoded before
 * reading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "tests/standin/standin_test_support.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv::standin {
namespace {

using testing::percent_decode;
using testing::read_listing;
using testing::ReadRow;

// Returns false at the first line feed with no carriage return before it, including one at offset
// 0. Empty text passes.
bool has_only_cr_lf_line_ends(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

// The cast to unsigned char keeps bytes 0x80 and above from turning into negative chars that would
// pass the test.
bool is_ascii(std::string_view bytes) {
  return std::ranges::all_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Walks the demo user's tree from the share link through every folder link, reading each page
// the way the client does (sub-folder pages only after percent-decoding), and checks that the
// rows, and the sizes handed out by position, are the folder's.
TEST(StandinListing, EveryFolderReadsAsItsRowsWithSizesInLine) {
  // A depth-first walk with a stack of (path, depth) pairs, starting at the share root with depth
  // 0.
  StandinSite site;
  httplib::Client client(site.base());
  std::vector<std::pair<std::string, int>> to_visit{{"/u/demo", 0}};
  int deepest = 0;
  int pages = 0;
  while (!to_visit.empty()) {
    // The pair is copied out before pop_back, so path does not refer to a destroyed element.
    const auto [path, depth] = to_visit.back();
    to_visit.pop_back();
    SCOPED_TRACE(path);
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_TRUE(has_only_cr_lf_line_ends(res->body));
    if (depth > 0) {
      EXPECT_TRUE(is_ascii(res->body)) << "sub-folder pages arrive escaped";
    }
    // Only the root page is read as served. Every deeper page is percent-decoded first.
    const std::string page = depth == 0 ? res->body : percent_decode(res->body);
    const std::vector<ReadRow> rows = read_listing(page);
    // A folder's address is percent-encoded on the page; the site's own path is decoded.
    const auto expected = listed_entries(site.base(), percent_decode(path));
    ASSERT_TRUE(expected);
    ASSERT_EQ(rows.size(), expected->size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].is_folder, (*expected)[i].is_folder) << i;
      EXPECT_EQ(rows[i].label, (*expected)[i].label) << i;
      EXPECT_EQ(rows[i].address, (*expected)[i].address) << i;
      EXPECT_EQ(rows[i].size, (*expected)[i].size) << i;
      if (rows[i].is_folder) to_visit.emplace_back(rows[i].address, depth + 1);
    }
    deepest = std::max(deepest, depth);
    ++pages;
  }
  // The walk must reach at least three levels below the root and read exactly 10 pages, so the
  // tree cannot shrink unnoticed.
  EXPECT_GE(deepest, 3);
  EXPECT_EQ(pages, 10);
}

// A few rows pinned to the published demo tree, so that the tree itself cannot drift.
TEST(StandinListing, DemoRowsShowTheirNamesAndSizesAsWritten) {
  StandinSite site;
  httplib::Client client(site.base());
  struct Case {
    std::string path;
    std::size_t row;
    bool is_folder;
    std::string label;
    std::string address;  // files: after the base
    std::string size;
  };
  const std::vector<Case> cases = {
      {"/u/demo", 0, true, "文档", "/u/demo/d/1", "-"},
      {"/u/demo", 1, true, "Photos &amp; Videos", "/u/demo/d/2", "-"},
      {"/u/demo", 2, true, "<b>重要</b> Projects", "/u/demo/d/3", "-"},
      {"/u/demo", 4, true, "폴더 ✓", "/u/demo/d/%ED%8F%B4%EB%8D%94%20%E2%9C%93", "-"},
      {"/u/demo", 5, false, "readme.txt", "/file/10001", "4.0 KB"},
      {"/u/demo", 6, false, "安装说明.pdf", "/file/10002", "240.0 KB"},
      {"/u/demo", 7, false, "演示视频.mp4", "/file/10003", "50.0 MB"},
      {"/u/demo", 8, false, "Tom &amp; Jerry.avi", "/file/10004", "1.5 MB"},
      {"/u/demo", 9, false, "<font color=\"red\">新</font> catalogue.txt", "/file/10005", "2.0 KB"},
      {"/u/demo/d/폴더 ✓", 0, false, "🎬 clip.mp4", "/file/10082", "7.0 MB"},
      {"/u/demo/d/폴더 ✓", 1, false, "Ünïcödé.pdf", "/file/10081", "88.0 KB"},
      {"/u/demo/d/1", 2, false, "100% 完成.txt", "/file/10012", "1.2 KB"},
      {"/u/demo/d/1", 4, false, "notes.md", "/file/10013", "812 B"},
      {"/u/demo/d/7", 0, true, "深层 &amp; 更深", "/u/demo/d/8", "-"},
      {"/u/demo/d/8", 0, false, "最深处.txt", "/file/10041", "64 B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " row " + std::to_string(c.row));
    auto res = client.Get(c.path);
    ASSERT_TRUE(res);
    // As in the walk, only the root page is read without percent-decoding.
    const auto rows = read_listing(c.path == "/u/demo" ? res->body : percent_decode(res->body));
    ASSERT_LT(c.row, rows.size());
    EXPECT_EQ(rows[c.row].is_folder, c.is_folder);
    EXPECT_EQ(rows[c.row].label, c.label);
    EXPECT_EQ(rows[c.row].address, c.is_folder ? c.address : site.base() + c.address);
    EXPECT_EQ(rows[c.row].size, c.size);
  }
}

// The big folder must list all 5000 rows, the last pointing at file 205000 with size "100.0 KB".
TEST(StandinListing, BigAndEmptyFoldersListAllTheirRows) {
  StandinSite site;
  httplib::Client client(site.base());
  auto big = client.Get("/u/big");
  ASSERT_TRUE(big);
  const auto rows = read_listing(big->body);
  ASSERT_EQ(rows.size(), 5000U);
  EXPECT_EQ(rows.front().label, "数据_00001.bin");
  EXPECT_EQ(rows.back().label, "数据_05000.bin");
  EXPECT_EQ(rows.back().address, site.base() + "/file/205000");
  EXPECT_EQ(rows.back().size, "100.0 KB");

  // An empty folder still answers 200, just with no rows.
  auto empty = client.Get("/u/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_TRUE(read_listing(empty->body).empty());
}

// An unshared folder answers with a message page and no rows. An unknown user, an unknown folder
// id, an empty folder id, and a folder path under a user that has none all get 404.
TEST(StandinListing, UnsharedAndUnknownFoldersListNothing) {
  StandinSite site;
  httplib::Client client(site.base());
  auto unshared = client.Get("/u/private");
  ASSERT_TRUE(unshared);
  EXPECT_NE(unshared->body.find("该用户还未打开该目录的共享。您目前无法访问他的资源列表"),
            std::string::npos);
  EXPECT_TRUE(read_listing(unshared->body).empty());

  for (const char* path : {"/u/nobody", "/u/demo/d/99", "/u/demo/d/", "/u/big/d/1"}) {
    SCOPED_TRACE(path);
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    // 404 bodies are decoded before reading, so an escaped row could not slip past the empty
    // check.
    EXPECT_TRUE(read_listing(percent_decode(res->body)).empty());
  }
}

}  // namespace
}  // namespace quelmarv::standin
