#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "site/listing_row.h"
#include "site/site_request.h"
#include "site/views.h"

namespace quelmarv {

// Where a folder or a failure sits: no parent for the shared folder itself.
inline constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);
// A folder's name is kept to this many bytes (cut on a character boundary): a path is built
// from the names of every folder above, and a page may name a folder with megabytes.
inline constexpr std::size_t kMaxTreeNameBytes = 1024;

// One folder of a walked tree: its parent folder (an index into FolderTree::folders), its own
// name, the address it was listed from and its rows as the listing shows them (sub-folders
// included). Paths are built from the parents when they are shown, never kept.
struct TreeFolder {
  std::size_t parent = kNoFolder;
  std::string name;  // empty for the shared folder
  std::string address;
  std::vector<ListingRow> rows;
  // Its name as a folder on disk: safe_path_part of the whole name its row gave (`name` may have
  // been cut), so that two folders are one on disk only when their rows named them alike.
  // Empty for the shared folder.
  std::string disk_name = {};
};

enum class TreeFailureKind {
  kFailed,     // no answer, an error status, or an answer that could not be read
  kTimeout,    // the request's time-out passed
  kNotShared,  // the owner has not shared the folder
};

// A folder that could not be listed; the rest of the tree is listed without it.
struct TreeFailure {
  std::size_t parent = kNoFolder;  // the listed folder it was found in
  std::string name;
  std::string address;
  TreeFailureKind kind = TreeFailureKind::kFailed;
  std::string message;  // one line, for the user
  // The request's failure, for a folder whose page did not come.
  std::optional<FetchFailure> cause = std::nullopt;
};

// A walk's result. Folders are in tree order: each folder is followed by its sub-folders in the
// order its page lists them, depth first. Everything a server can make it hold is bounded:
// folders, rows and retained bytes (FolderTreeOptions); what lies beyond is counted.
struct FolderTree {
  std::vector<TreeFolder> folders;
  std::vector<TreeFailure> failures;
  // Sub-folder rows not opened because they lie below the depth limit, or because the tree
  // went over the folder limit; folder links that lead off the page's site (never fetched);
  // rows of listed pages left out because the tree went over its row or byte limit.
  std::size_t beyond_depth = 0;
  std::size_t beyond_limit = 0;
  std::size_t off_site = 0;
  std::size_t rows_left_out = 0;
  bool cancelled = false;
  // Set when the walk could not go on (it ran out of memory while reading a page, say): why.
  std::optional<std::string> aborted = std::nullopt;

  // Why the shared folder itself could not be listed, when nothing was; null otherwise.
  const TreeFailure* top_failure() const;
  // "/" for the shared folder, "/a/b" below it. In each name a backslash goes before each
  // backslash, "/" and double quote: a folder "a/b" is `/a\/b`, one level. A nameless folder is
  // `""`: `/""/c`.
  std::string path(const TreeFolder& folder) const;
  std::string path(const TreeFailure& failure) const;
  // The folder names from the shared folder down to the folder at `index` (empty for the
  // shared folder itself).
  std::vector<std::string> parts(std::size_t index) const;
  // The same folders' names on disk (TreeFolder::disk_name).
  std::vector<std::string> disk_parts(std::size_t index) const;
};

struct FolderTreeOptions {
  int jobs = 4;  // pages in flight at most (at least 1)
  // Levels of sub-folders opened below the shared folder (0: the shared folder alone).
  int depth = 32;
  std::size_t max_folders = 10000;  // folders listed at most
  std::size_t max_rows = 100000;    // rows kept at most, over the whole tree
  // Bytes kept at most (rows with their text, names, addresses), over the whole tree.
  std::size_t max_bytes = std::size_t{16} << 20;
  // Bytes of pages read at most: a site of endless padded pages ends the walk too.
  std::size_t max_read_bytes = std::size_t{1} << 30;
  // The walk starts at a sub-folder (a folder row's link) rather than at a shared folder: its
  // page is read as every sub-folder's is, percent-decoded, once, without the not-shared test.
  bool starts_at_sub_folder = false;
};

inline constexpr int kMaxTreeDepth = 32;
// The largest folder page a walk reads (a listing of some 25,000 files); a larger answer fails
// that folder. Four pages in flight at most keep a walk's passing memory small.
inline constexpr std::size_t kTreePageSizeLimit = std::size_t{4} << 20;
inline constexpr int kMaxTreeJobs = 16;

// Walks a shared folder's whole tree through a PageFetcher: the shared folder's page as the
// pasted-link flow reads it (a second fetch only when the first answer has neither rows nor
// the not-shared notice), then every sub-folder's page, percent-decoded, with at most `jobs`
// pages in flight. A folder reached twice (the same address once resolved) is listed once, so
// a link back to an ancestor ends there. Sub-folder links resolve on the page's own site; one
// leading elsewhere is reported, not fetched.
//
// The fetcher may answer on any thread, before fetch() returns or later; `progress` and `done`
// run on that thread, never under the walk's lock. `done` runs exactly once, also when reading
// an answer throws (the tree then says why it was aborted). The walk may be destroyed while
// pages are on their way: their answers are then dropped.
class FolderTreeWalk {
 public:
  // The number of folders listed so far.
  using Progress = std::function<void(std::size_t folders_listed)>;
  using Done = std::function<void(FolderTree tree)>;

  explicit FolderTreeWalk(PageFetcher& fetcher, FolderTreeOptions options = {});
  ~FolderTreeWalk();
  FolderTreeWalk(const FolderTreeWalk&) = delete;
  FolderTreeWalk& operator=(const FolderTreeWalk&) = delete;

  // Starts the walk at the shared folder's `link`; once per walk.
  void start(std::string link, Progress progress, Done done);
  // Ends the walk: `done` runs at once (unless it has run) with what was listed so far and
  // `cancelled` set; answers still on their way are dropped.
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Walks the tree at `link` as FolderTreeWalk does and waits for the walk to end: for callers
// that want the whole tree in hand (the command line). `progress` runs as for a walk's start().
FolderTree walk_folder_tree(PageFetcher& fetcher, std::string link, FolderTreeOptions options = {},
                            FolderTreeWalk::Progress progress = nullptr);

}  // namespace quelmarv
