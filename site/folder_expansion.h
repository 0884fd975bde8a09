#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "site/folder_tree.h"
#include "site/site_request.h"
#include "site/views.h"

namespace quelmarv {

// One file found below an expanded folder.
struct ExpandedFile {
  // The row as its own folder's page lists it, its ID renumbered from 1 over the whole
  // expansion (each page numbers its rows from 1, which would repeat down the list).
  ListingRow row;
  // Its folder: an index into ExpansionOutcome::folders.
  std::size_t folder = 0;

  bool operator==(const ExpandedFile&) const = default;
};

// What the main window shows when an expansion ends.
struct ExpansionOutcome {
  // Where the files lie below the expanded folder, each path once: "/" for the folder's own
  // files, "/a/b" below it.
  std::vector<std::string> folders;
  std::vector<ExpandedFile> files;  // in tree order, each folder's files as its page lists them
  std::string status;
  std::size_t folders_listed = 0;
  std::size_t folders_failed = 0;
  bool cancelled = false;
  // Why the expanded folder itself could not be listed, when its page did not come.
  std::optional<FetchFailure> cause = std::nullopt;
};

// The status while a walk runs: the folders listed so far.
std::string expansion_progress(std::size_t folders_listed);
// The files of a walked tree and the status that sums it up: the folders listed and the files
// found, the folders that could not be opened and those left out (too deep, or over the
// limit). A tree whose first folder could not be listed says why, as the pasted-link flow
// would.
ExpansionOutcome expansion_outcome(const FolderTree& tree);

// 展开全部子文件夹: every file below a folder, with the tree walk of the command line (4 pages
// in flight, 32 levels, each folder listed once, a failing folder reported and passed over).
// Progress and the outcome run on the fetcher's thread. Destroying the expansion drops its
// outcome; cancel() gives the outcome of what was listed so far at once.
class FolderExpansion {
 public:
  using Progress = std::function<void(const std::string& status)>;
  using Done = std::function<void(ExpansionOutcome outcome)>;

  // `is_shared_folder`: the folder is a shared folder (the link box's, or the listed top
  // page's), whose page is read as the pasted-link flow reads it; otherwise a folder row's.
  FolderExpansion(PageFetcher& fetcher, bool is_shared_folder);

  // Once per expansion.
  void start(std::string address, Progress progress, Done done);
  void cancel();

 private:
  FolderTreeWalk walk_;
};

}  // namespace quelmarv
