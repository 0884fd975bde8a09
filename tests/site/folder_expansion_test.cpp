// What an expansion shows of a walked tree: the files with their folders, and the status that
// sums the walk up.

#include "site/folder_expansion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "site/site_texts.h"

namespace quelmarv {
namespace {

ListingRow file_row(const std::string& id, const std::string& name) {
  return ListingRow(id, name, "http://h/file/" + name, "1 B", "0");
}

ListingRow folder_row(const std::string& name) {
  return ListingRow("1", name, "http://h/d/" + name, "-", "1");
}

// The shared folder with a file and a sub-folder "子" holding another; each page numbers its
// own rows from 1.
FolderTree two_folders() {
  FolderTree tree;
  tree.folders.push_back({.parent = kNoFolder,
                          .name = {},
                          .address = "http://h/u",
                          .rows = {folder_row("子"), file_row("1", "a.txt")}});
  tree.folders.push_back({.parent = 0,
                          .name = "子",
                          .address = "http://h/d/子",
                          .rows = {file_row("1", "b.txt"), file_row("2", "c.txt")}});
  return tree;
}

TreeFailure failure(std::size_t parent, std::string name, TreeFailureKind kind) {
  return {.parent = parent,
          .name = std::move(name),
          .address = "http://h/x",
          .kind = kind,
          .message = "m"};
}

TEST(FolderExpansionTest, FilesAreNumberedOverTheWholeTreeWithTheirFolders) {
  const ExpansionOutcome outcome = expansion_outcome(two_folders());
  const std::vector<ExpandedFile> expected = {{.row = file_row("1", "a.txt"), .folder = 0},
                                              {.row = file_row("2", "b.txt"), .folder = 1},
                                              {.row = file_row("3", "c.txt"), .folder = 1}};
  EXPECT_EQ(outcome.files, expected);
  // Each folder's path once, whatever number of files it holds.
  EXPECT_EQ(outcome.folders, (std::vector<std::string>{"/", "/子"}));
  EXPECT_EQ(outcome.folders_listed, 2u);
  EXPECT_FALSE(outcome.cancelled);
}

TEST(FolderExpansionTest, StatusSaysWhatWasListedFailedAndLeftOut) {
  FolderTree failed_below = two_folders();
  failed_below.failures = {failure(0, "坏", TreeFailureKind::kFailed)};
  failed_below.off_site = 1;  // a folder link to another site is not opened either
  FolderTree left_out = two_folders();
  left_out.beyond_depth = 1;
  left_out.beyond_limit = 2;
  left_out.rows_left_out = 7;
  FolderTree aborted = two_folders();
  aborted.aborted = "reading a folder's page failed: std::bad_alloc";
  FolderTree stopped;
  stopped.folders = {two_folders().folders.front()};
  stopped.cancelled = true;
  FolderTree stopped_at_once;
  stopped_at_once.cancelled = true;
  FolderTree not_shared;
  not_shared.failures = {failure(kNoFolder, {}, TreeFailureKind::kNotShared)};
  FolderTree timed_out;
  timed_out.failures = {failure(kNoFolder, {}, TreeFailureKind::kTimeout)};
  const FetchFailure cause{.kind = ErrorKind::kTimeout,
                           .http_status = 0,
                           .url = "http://h/x",
                           .message = "timed out after 60 s"};
  timed_out.failures[0].cause = cause;

  const struct {
    const char* what;
    FolderTree tree;
    std::string status;
  } cases[] = {
      {"whole", two_folders(), "已展开 2 个文件夹，共 3 个文件"},
      {"failed below", failed_below, "已展开 2 个文件夹，共 3 个文件，2 个文件夹打开失败"},
      {"left out", left_out,
       "已展开 2 个文件夹，共 3 个文件，3 个文件夹超出层数或数量上限，未展开，7 "
       "个条目超出数量上限，未列出"},
      {"aborted", aborted, std::string(kTextParseFailed)},
      {"stopped", stopped, "展开已取消，已展开 1 个文件夹，共 1 个文件"},
      {"stopped at once", stopped_at_once, "展开已取消，已展开 0 个文件夹，共 0 个文件"},
      {"not shared", not_shared, std::string(kTextNotShared)},
      {"first folder failed", timed_out, std::string(kTextParseFailed)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expansion_outcome(c.tree).status, c.status) << c.what;
  }
  EXPECT_EQ(expansion_progress(12), "已展开 12 个文件夹");
  // The first folder's failure is handed on for the window to show its cause.
  EXPECT_EQ(expansion_outcome(timed_out).cause, cause);
  EXPECT_EQ(expansion_outcome(failed_below).cause, std::nullopt);
}

}  // namespace
}  // namespace quelmarv
