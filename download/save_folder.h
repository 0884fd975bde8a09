#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quelmarv {

// Where a download's file goes: the folder the user chose, and the sub-folders below it, one
// name a level (a tree's folders, for `get --tree --save DIR`).
//
// The chosen folder is taken as it is: it may be, or lie below, a symbolic link, which is the
// user's choice; it is made with its parents when missing. Each sub-folder is opened in the one
// above it without following a symbolic link, and made when missing; the file is made and named
// in the last one's open folder. So nothing a site names, and no link put in the chosen folder,
// leads a file out of it.
struct SaveFolder {
  SaveFolder() = default;
  // A folder given as a path is the chosen folder, with no sub-folders.
  SaveFolder(std::string chosen_folder, std::vector<std::string> subfolder_names = {})  // NOLINT
      : chosen(std::move(chosen_folder)), subfolders(std::move(subfolder_names)) {}

  std::string chosen;
  // Each one a single path part (safe_path_part): no "/", never "." or "..".
  std::vector<std::string> subfolders;

  // "CHOSEN/A/B": the folder's path, for the user.
  std::string path() const {
    std::string joined = chosen;
    for (const std::string& part : subfolders) {
      if (!joined.empty() && !joined.ends_with('/')) joined += '/';
      joined += part;
    }
    return joined;
  }

  bool operator==(const SaveFolder&) const = default;
};

}  // namespace quelmarv
