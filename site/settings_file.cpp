/*
 * Reads and writes the program's INI settings file. Its path comes from XDG_CONFIG_HOME or HOME,
 * and a section is read line by line into key and value pairs with QSettings quoting undone. One
 * value is written by rewriting the whole file into a temporary file that is renamed over the old
 * one. The download and site settings are parsed from those pairs: each number is clamped into its
 * range, and a value that is no number leaves the default. save_speed_limit stores the speed limit
 * through the same writer.
 */
#include "site/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "net/url_parts.h"

namespace quelmarv {
namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// QSettings writes a value in double quotes when it holds characters INI treats specially.
std::string unquote_ini_value(std::string value) {
  // A value shorter than two characters, or one not wrapped in quotes at both ends, is returned as
  // written: `"a` stays `"a`.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // The `i + 2` test keeps a backslash just before the closing quote literal, so `"a\"` gives
    // `a\`. Any escape other than n, r or t yields the escaped character itself, so `\"` gives
    // `"`.
    if (value[i] == '\\' && i + 2 < value.size()) {
      ++i;
      switch (value[i]) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          out += value[i];
      }
    } else {
      out += value[i];
    }
  }
  return out;
}

// Writes all of `text` to `fd`, going on after a short write or a signal.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A write cut short by a signal is retried, while a write of zero bytes counts as a failure,
    // so the loop cannot spin without progress.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// `text` as a whole number in [low, high] (clamped into it); nullopt when it is none.
template <typename Number>
std::optional<Number> clamped_number(const std::string& text, Number low, Number high) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The empty test is needed because from_chars stops at the start of an empty text, which is also
  // its end. Trailing characters (`12k`) or a leading plus sign make the text no number.
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  // A number past long long's range is clamped by its sign alone: `-99999999999999999999` gives
  // low.
  if (error == std::errc::result_out_of_range) {
    return text.front() == '-' ? low : high;
  }
  if (error != std::errc()) return std::nullopt;
  // Negatives go to low before the unsigned comparisons, which would otherwise read -1 as a huge
  // value. With [1, 16], `0` gives 1 and `40` gives 16.
  if (value < 0 || static_cast<unsigned long long>(value) < static_cast<unsigned long long>(low))
    return low;
  if (static_cast<unsigned long long>(value) > static_cast<unsigned long long>(high)) return high;
  return static_cast<Number>(value);
}

}  // namespace

std::string settings_file_path() {
  // XDG_CONFIG_HOME is used first and HOME/.config second. With neither, the path is empty, which
  // the reader takes as no entries and the writer as a failure.
  std::string base = env_text("XDG_CONFIG_HOME");
  if (base.empty()) {
    const std::string home = env_text("HOME");
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/quelmarv/quelmarv.ini";
}

std::vector<std::pair<std::string, std::string>> read_settings_section(const std::string& path,
                                                                       std::string_view section) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (path.empty()) return entries;
  // A file that cannot be opened reads as an empty section.
  std::ifstream file(path);
  const std::string header = "[" + std::string(section) + "]";
  std::string line;
  bool in_section = false;
  while (std::getline(file, line)) {
    const std::string entry = trim(line);
    if (entry.empty() || entry.front() == ';' || entry.front() == '#') continue;
    if (entry.front() == '[') {
      // Any header switches reading on or off, so a section split over two headers is read in both
      // parts. Entries keep file order, so for the callers below a key given twice takes its last
      // value.
      in_section = entry == header;
      continue;
    }
    const auto equals = entry.find('=');
    if (!in_section || equals == std::string::npos) continue;
    entries.emplace_back(trim(std::string_view(entry).substr(0, equals)),
                         unquote_ini_value(trim(std::string_view(entry).substr(equals + 1))));
  }
  return entries;
}

bool write_settings_value(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value) {
  // A value with a line break would split into two lines of the file, so it is refused.
  if (path.empty() || value.find_first_of("\r\n") != std::string_view::npos) return false;
  std::vector<std::string> lines;
  {
    // A missing file reads as no lines, so the write creates it.
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(std::move(line));
  }
  const std::string header = "[" + std::string(section) + "]";
  const std::string entry = std::string(key) + "=" + std::string(value);
  bool in_section = false;
  std::optional<std::size_t> section_end;  // the line after the section's last entry
  bool written = false;
  for (std::size_t i = 0; i < lines.size() && !written; ++i) {
    const std::string line = trim(lines[i]);
    if (!line.empty() && line.front() == '[') {
      in_section = line == header;
      // The section's end moves past its header and each later entry. A missing key is then
      // inserted after the last entry, ahead of any trailing blank or comment lines.
      if (in_section) section_end = i + 1;
      continue;
    }
    if (!in_section || line.empty() || line.front() == ';' || line.front() == '#') continue;
    section_end = i + 1;
    const auto equals = line.find('=');
    // Only the first line carrying the key is replaced, because the loop stops there; a later
    // duplicate stays as it was.
    if (equals != std::string::npos && trim(std::string_view(line).substr(0, equals)) == key) {
      lines[i] = entry;
      written = true;
    }
  }
  if (!written && section_end) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*section_end), entry);
  } else if (!written) {
    // A missing section is appended at the end after one blank line, unless the file already ends
    // with a blank line.
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(entry);
  }

  std::string text;
  for (const std::string& line : lines) text += line + '\n';

  // Written beside the file, flushed to the disk and renamed over it, so a crash leaves the old
  // file or the new one, never half of one. The new file keeps the old one's permissions (it
  // may hold aria2's secret); a first one is the user's alone.
  const std::filesystem::path target(path);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  const std::string temporary = target.string() + ".new";
  struct stat old_file {};
  // The old file's permission and special bits are kept (07777), or 0600 when there is no old
  // file.
  const mode_t mode = ::stat(path.c_str(), &old_file) == 0 ? (old_file.st_mode & 07777) : 0600;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // fchmod sets the mode exactly, because open's mode is narrowed by the umask and is ignored when
  // a stale .new file already exists.
  const bool is_on_disk = write_all(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // Closing is checked as well, since a write error may first show there. On any failure the
  // temporary file is removed and the old file stays as it was.
  if (::close(fd) != 0 || !is_on_disk || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder's entry.
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  // A failure to open or sync the folder is not reported, because the new file is already in
  // place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<std::string> site_base_setting(const std::string& path) {
  std::optional<std::string> base;
  // The last `base` entry wins.
  for (auto& [key, value] : read_settings_section(path, "site")) {
    if (key == "base") base = std::move(value);
  }
  if (!base) return std::nullopt;
  while (base->ends_with('/')) base->pop_back();
  const auto url = parse_web_url(*base);
  // Only scheme, host and port: the site's paths are appended to it.
  if (!url || url->path != "/" || !url->query.empty() || base->find('#') != std::string::npos)
    return std::nullopt;
  return base;
}

DownloadManager::Options DownloadSettings::manager_options() const {
  DownloadManager::Options options;
  options.max_files = max_files;
  options.connections = connections;
  options.max_connections = max_connections;
  // The setting is kept in KiB and handed on in bytes: a stored 512 becomes 524288.
  options.speed_limit = limit_kib * 1024;
  return options;
}

DownloadSettings download_settings(const std::string& path) {
  DownloadSettings settings;
  for (const auto& [key, value] : read_settings_section(path, "download")) {
    // A value that is no number, such as `connections=abc`, keeps the default; any number is
    // clamped into the key's range.
    if (key == "connections") {
      settings.connections =
          clamped_number(value, 1, DownloadManager::kMaxConnections).value_or(settings.connections);
    } else if (key == "max_connections") {
      settings.max_connections =
          clamped_number<std::size_t>(value, 1, DownloadSettings::kMostConnectionsInAll)
              .value_or(settings.max_connections);
    } else if (key == "max_files") {
      settings.max_files = clamped_number<std::size_t>(value, 1, DownloadSettings::kMostFiles)
                               .value_or(settings.max_files);
    } else if (key == "limit") {
      settings.limit_kib = clamped_number<std::uint64_t>(value, 0, DownloadSettings::kHighestLimit)
                               .value_or(settings.limit_kib);
    }
  }
  return settings;
}

bool save_speed_limit(const std::string& path, std::uint64_t kib_per_second) {
  // The saved limit is capped at kHighestLimit, the same bound download_settings applies when
  // reading it back.
  return write_settings_value(
      path, "download", "limit",
      std::to_string(std::min(kib_per_second, DownloadSettings::kHighestLimit)));
}

}  // namespace quelmarv
