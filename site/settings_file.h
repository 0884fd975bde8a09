#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/download_manager.h"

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
// The new file is written beside the old one, flushed to the disk and renamed over it: after a
// crash the file holds the old settings or the new ones, never a part of them.
bool write_settings_value(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value);

// `[site] base=` from the file at `path`: the site base for bare file IDs when no --site is
// given. nullopt when absent or not an http or https address with a host; a trailing "/" is
// dropped.
std::optional<std::string> site_base_setting(const std::string& path);

// `[download]`: how Quelmarv's own downloads run, in the program and in `quelmarv-cli get
// --save`. A value out of its range is brought into it; one that is no whole number is ignored.
struct DownloadSettings {
  static constexpr std::size_t kMostFiles = 16;
  static constexpr std::size_t kMostConnectionsInAll = 64;
  // The highest limit= taken, in KiB/s (4 GiB/s).
  static constexpr std::uint64_t kHighestLimit = std::uint64_t{4} << 20;

  int connections = 4;               // connections=: per file, 1 to DownloadManager's 16
  std::size_t max_connections = 16;  // max_connections=: over all downloads, 1 to 64
  std::size_t max_files = 3;         // max_files=: downloads at once, 1 to 16
  std::uint64_t limit_kib = 0;       // limit=: KiB/s over all downloads, 0 for none

  // The manager's options for these settings.
  DownloadManager::Options manager_options() const;
};

DownloadSettings download_settings(const std::string& path);

// Writes `[download] limit=` (KiB/s, 0: none); false when the file cannot be written.
bool save_speed_limit(const std::string& path, std::uint64_t kib_per_second);

}  // namespace quelmarv
