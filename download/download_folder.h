#pragma once

#include <string>
#include <string_view>

namespace quelmarv {

// The user's download folder, the one place every download goes (Quelmarv's own, aria2,
// the CLI's hand-off): XDG_DOWNLOAD_DIR from the desktop's user-dirs.dirs
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs), else ~/Downloads. Empty
// when neither can be told (no home folder and no absolute setting).
std::string download_folder();

// The same rule over given inputs: `user_dirs` is the text of user-dirs.dirs (empty when the
// file is missing), `home` the home folder.
std::string download_folder_from(std::string_view user_dirs, std::string_view home);

// A name from the site made one part of a path on disk (a folder of a tree, a saved file): no
// "/", "\\" or control characters (C0, DEL, C1: each becomes "_"), no leading "." (so neither
// ".." nor a hidden file), never empty, and at most 255 bytes, cut on a character boundary with
// its extension kept.
std::string safe_path_part(std::string_view name);

}  // namespace quelmarv
