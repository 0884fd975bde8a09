#include "site/settings_file.h"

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
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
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

}  // namespace

std::string settings_file_path() {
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
  std::ifstream file(path);
  const std::string header = "[" + std::string(section) + "]";
  std::string line;
  bool in_section = false;
  while (std::getline(file, line)) {
    const std::string entry = trim(line);
    if (entry.empty() || entry.front() == ';' || entry.front() == '#') continue;
    if (entry.front() == '[') {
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
  if (path.empty() || value.find_first_of("\r\n") != std::string_view::npos) return false;
  std::vector<std::string> lines;
  {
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
      if (in_section) section_end = i + 1;
      continue;
    }
    if (!in_section || line.empty() || line.front() == ';' || line.front() == '#') continue;
    section_end = i + 1;
    const auto equals = line.find('=');
    if (equals != std::string::npos && trim(std::string_view(line).substr(0, equals)) == key) {
      lines[i] = entry;
      written = true;
    }
  }
  if (!written && section_end) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*section_end), entry);
  } else if (!written) {
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(entry);
  }

  // Written beside the file and renamed over it, so a crash never leaves half a file.
  const std::filesystem::path target(path);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  const std::filesystem::path temporary = target.string() + ".new";
  {
    std::ofstream file(temporary, std::ios::trunc);
    for (const std::string& line : lines) file << line << '\n';
    if (!file.flush()) return false;
  }
  std::filesystem::rename(temporary, target, error);
  return !error;
}

std::optional<std::string> site_base_setting(const std::string& path) {
  std::optional<std::string> base;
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

}  // namespace quelmarv
