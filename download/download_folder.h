#pragma once

#include <cstddef>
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

// A name from the site made one part of a path on disk (a folder of a tree, a saved file) of at
// most `max_bytes` bytes (at least 64), a function of the name alone, whatever else is saved
// beside it.
//
// What a part may not hold is replaced with "_", as browsers do: "/", "\\", control characters
// (C0, DEL, C1) and the bidirectional controls (bidi_control_length: "invoice\u202etxt.exe" would
// show as "invoiceexe.txt"), and a leading "." (so neither ".." nor a hidden file); an empty name
// becomes "_", and a longer one is cut on a character boundary.
//
// Two distinct names never share a part, short of a clash of their 32-bit hashes:
//  - A name that needs none of this, and holds nothing shaped like a mark, is its own part.
//  - Any other name is marked: its changed form with " (hhhhhhhh)" in front of the extension
//    ("..", "__ (a3d4a70d)"; "invoice\u202etxt.exe", "invoice_txt (47f2ddba).exe"), hhhhhhhh being
//    the FNV-1a hash of the name as it came, in eight lowercase hex digits (name_mark). The
//    extension kept is the one shorten_path_part keeps, and only when it holds no space.
// A part without a mark is therefore an unchanged name, and in a marked part the last run
// shaped like a mark is its mark (nothing after it holds a space), which names the hash of the
// name it came from. The free-name search's " (1)" is never shaped like a mark.
std::string safe_path_part(std::string_view name, std::size_t max_bytes = 255);

// The mark a changed name carries: " (hhhhhhhh)", the FNV-1a hash of `name` (32 bits).
std::string name_mark(std::string_view name);

// Whether `part` holds a run shaped like a mark: " (" and eight lowercase hex digits and ")".
bool holds_mark_shape(std::string_view part);

}  // namespace quelmarv
