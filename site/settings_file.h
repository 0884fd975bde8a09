#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelmarv {

// The program's settings file, INI, shared by the program (through QSettings) and the CLI:
// $XDG_CONFIG_HOME/quelmarv/quelmarv.ini, or ~/.config/quelmarv/quelmarv.ini; empty when
// neither can be told.
std::string settings_file_path();

// The key=value entries of one [section] of the INI file at `path`, in file order, values
// unquoted the way QSettings quotes them. Empty for a missing file or section.
std::vector<std::pair<std::string, std::string>> read_settings_section(const std::string& path,
                                                                       std::string_view section);

// Sets `key` in [section] of the INI file at `path` to `value` (one line, no line break),
// keeping every other line of the file as it was: the user's comments and hand-written values
// stay. Makes the file and its folder when missing. False when the file cannot be written.
bool write_settings_value(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value);

// `[site] base=` from the file at `path`: the site base for bare file IDs when no --site is
// given. nullopt when absent or not an http or https address with a host; a trailing "/" is
// dropped.
std::optional<std::string> site_base_setting(const std::string& path);

}  // namespace quelmarv
