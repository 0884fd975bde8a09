/*
 * Turns a folder tree walk into what the main window shows. FolderExpansion runs a FolderTreeWalk
 * and converts its count of listed folders and its final FolderTree into status texts and an
 * ExpansionOutcome. expansion_outcome flattens the tree into file rows that each point at their
 * folder's path, with a status that is either a failure cause or a summary of counts built from
 * "{}" text templates.
 */
#include "site/folder_expansion.h"

#include <optional>
#include <string_view>
#include <utility>

#include "site/site_texts.h"

namespace quelmarv {
namespace {

// `text` with its "{}" replaced by `number`.
std::string with_number(std::string_view text, std::size_t number) {
  std::string filled(text);
  // Only the first "{}" is filled; a text without one comes back unchanged.
  if (const auto at = filled.find("{}"); at != std::string::npos)
    filled.replace(at, 2, std::to_string(number));
  return filled;
}

// Why the expanded folder itself could not be listed, when that is all there is to say.
std::optional<std::string> first_folder_failure(const FolderTree& tree) {
  const TreeFailure* failure = tree.top_failure();
  if (failure == nullptr) return std::nullopt;
  // Every other kind of failure, such as a timeout or a failed fetch, shows the parse-failed text.
  return std::string(failure->kind == TreeFailureKind::kNotShared ? kTextNotShared
                                                                  : kTextParseFailed);
}

}  // namespace

std::string expansion_progress(std::size_t folders_listed) {
  return with_number(kTextExpandedFolders, folders_listed);
}

ExpansionOutcome expansion_outcome(const FolderTree& tree) {
  ExpansionOutcome outcome;
  outcome.cancelled = tree.cancelled;
  outcome.folders_listed = tree.folders.size();
  // A folder link off the site could not be opened either.
  outcome.folders_failed = tree.failures.size() + tree.off_site;
  for (const TreeFolder& folder : tree.folders) {
    bool has_files = false;
    for (const ListingRow& row : folder.rows) {
      if (row.is_folder()) continue;
      // A folder's path is added at its first file, so folders without files get no entry, and a
      // file's folder index is always the last one added.
      if (!has_files) outcome.folders.push_back(tree.path(folder));
      has_files = true;
      // IDs count over the whole expansion: a folder with rows A and B, then one with C, gives IDs
      // 1, 2, 3 and folder indices 0, 0, 1.
      ExpandedFile file{.row = row.with_id(std::to_string(outcome.files.size() + 1)),
                        .folder = outcome.folders.size() - 1};
      outcome.files.push_back(std::move(file));
    }
  }
  // An aborted walk wins over every other status, yet keeps the files found so far.
  if (tree.aborted) {
    outcome.status = std::string(kTextParseFailed);
    outcome.cause = answer_failure({}, *tree.aborted);
    return outcome;
  }
  // top_failure is only non-null when no folder was listed; a cancelled walk falls through to the
  // summary instead.
  if (const auto failed = first_folder_failure(tree); failed && !tree.cancelled) {
    outcome.status = *failed;
    outcome.cause = tree.top_failure()->cause;
    return outcome;
  }
  std::string status = tree.cancelled ? std::string(kTextExpandCancelled) : std::string();
  status += expansion_progress(outcome.folders_listed);
  status += with_number(kTextExpandedFiles, outcome.files.size());
  if (outcome.folders_failed > 0) status += with_number(kTextExpandFailed, outcome.folders_failed);
  if (const std::size_t left_out = tree.beyond_depth + tree.beyond_limit; left_out > 0)
    status += with_number(kTextExpandLeftOut, left_out);
  if (tree.rows_left_out > 0) status += with_number(kTextExpandRowsLeftOut, tree.rows_left_out);
  outcome.status = std::move(status);
  return outcome;
}

// A folder row's page starts below the shared folder, hence the negated flag.
FolderExpansion::FolderExpansion(PageFetcher& fetcher, bool is_shared_folder)
    : walk_(fetcher, FolderTreeOptions{.jobs = 4,
                                       .depth = kMaxTreeDepth,
                                       .max_folders = FolderTreeOptions{}.max_folders,
                                       .starts_at_sub_folder = !is_shared_folder}) {}

void FolderExpansion::start(std::string address, Progress progress, Done done) {
  walk_.start(
      std::move(address),
      [progress = std::move(progress)](std::size_t listed) {
        // A null callback is skipped rather than called.
        if (progress) progress(expansion_progress(listed));
      },
      [done = std::move(done)](const FolderTree& tree) {
        if (done) done(expansion_outcome(tree));
      });
}

void FolderExpansion::cancel() {
  walk_.cancel();
}

}  // namespace quelmarv
