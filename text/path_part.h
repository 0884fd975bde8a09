#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelmarv {

// A file or folder name cut to at most `max_bytes` bytes (255 is what most file systems take),
// on a UTF-8 character boundary. A name within the limit comes back unchanged. A longer one
// keeps its extension and loses the end of what is before it; the extension is the part from
// the last "." when that part is 2 to 16 bytes long (the "." included) and not the whole name
// (".bashrc" has none), and when at least one character before it still fits. Without an
// extension, the name's first bytes are kept. The cut goes back over at most three continuation
// bytes, so valid UTF-8 stays valid and bytes that are not UTF-8 are cut where they stand.
std::string shorten_path_part(std::string_view part, std::size_t max_bytes = 255);

// The extension shorten_path_part keeps of `part`: from its last "." when that part is 2 to 16
// bytes long and not the whole name; empty when it has none.
std::string_view path_part_extension(std::string_view part);

}  // namespace quelmarv
