#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelmarv {

// How a download's file is named on disk.

// A saved name leaves room for its ".part" within the 255 bytes a file system takes.
inline constexpr std::size_t kMaxFileNameBytes = 250;
inline constexpr std::string_view kPartSuffix = ".part";
// Other names tried for one file ("NAME (1).ext" ... "NAME (300).ext") before giving up: enough
// for any real folder, and a folder stuffed with thousands of such names costs a few hundred
// looks, not a search through all of them.
inline constexpr int kMaxOtherNames = 300;

// The name a download saves under: from `content_disposition` (the header's value, empty when
// none), else `fallback_name`, else the address's last path segment percent-decoded, made one
// safe path part (safe_path_part, without the blanks around it), at most kMaxFileNameBytes;
// "download" when all are empty.
std::string download_file_name(std::string_view content_disposition, std::string_view fallback_name,
                               std::string_view address);

// "STEM (N).EXT" within the name limit: the stem loses its end first ("a.tar.gz" numbers as
// "a.tar (1).gz").
std::string numbered_name(const std::string& name, int number);

// The first free name for `name` in the open folder `folder_fd`: `name` itself, else
// "STEM (1).EXT" up to "STEM (kMaxOtherNames).EXT", where neither the name nor its ".part"
// exists (a symbolic link counts, wherever it leads); nullopt when all are taken. It looks at the
// disk: run it where a slow disk holds up nothing else.
std::optional<std::string> free_file_name(int folder_fd, const std::string& name);

// Whether `name` exists in the open folder `folder_fd` (or cannot be looked at), not following a
// symbolic link.
bool name_exists_in(int folder_fd, const std::string& name);

// `folder` + "/" + `name` (no second "/" when `folder` ends in one).
std::string path_in(const std::string& folder, const std::string& name);

}  // namespace quelmarv
