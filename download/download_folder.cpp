/*
 * Finds the folder downloads are saved to and turns file names into single path parts.
 * download_folder reads user-dirs.dirs under XDG_CONFIG_HOME (or HOME/.config) and hands its text
 * to download_folder_from, which uses the XDG_DOWNLOAD_DIR setting and falls back to
 * HOME/Downloads. safe_path_part replaces control, bidi and separator characters and leading dots.
 * Any name it changed, that is too long, or that already looks marked gets a hash mark of the
 * original name before its extension, so different names that clean to the same text stay apart.
 */
#include "download/download_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "text/path_part.h"
#include "text/terminal_text.h"

namespace quelmarv {
namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Returns a view into text; text that is all spaces gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// One XDG_DOWNLOAD_DIR value as xdg-user-dirs writes it: "$HOME/path" or "/absolute/path",
// in double quotes. Anything else (a relative path, another variable) does not count.
std::string expand_setting(std::string_view value, std::string_view home) {
  // Quotes go only when both ends have one; a lone quote makes the value fail both tests below.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  std::string folder;
  if (value == "$HOME" || value.starts_with("$HOME/")) {
    if (home.empty()) return {};
    // Dropping the five bytes of "$HOME" keeps the slash: "$HOME/Downloads" with home "/home/u"
    // gives "/home/u/Downloads".
    folder = std::string(home) + std::string(value.substr(5));
  } else if (value.starts_with('/')) {
    folder = std::string(value);
  } else {
    return {};
  }
  // "$HOME/" is how the desktop says "no own folder": the home folder itself.
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  return folder;
}

}  // namespace

std::string download_folder_from(std::string_view user_dirs, std::string_view home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  std::string chosen;
  std::size_t start = 0;
  while (start < user_dirs.size()) {
    // Without a further newline find gives npos, so the last line runs to the end of the text.
    const std::size_t end = std::min(user_dirs.find('\n', start), user_dirs.size());
    const std::string_view line = trimmed(user_dirs.substr(start, end - start));
    start = end + 1;
    // A later XDG_DOWNLOAD_DIR line with an unusable value sets chosen back to empty, so the HOME
    // default then applies even if an earlier line was usable.
    if (!line.starts_with(kKey)) continue;
    // The shell reads the file, so a later assignment wins.
    chosen = expand_setting(trimmed(line.substr(kKey.size())), home);
  }
  if (!chosen.empty()) return chosen;
  if (home.empty()) return {};
  std::string folder(home);
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  // Trailing slashes are removed first, so the root home becomes "/Downloads" rather than
  // "//Downloads".
  return folder == "/" ? "/Downloads" : folder + "/Downloads";
}

std::string download_folder() {
  const std::string home = env_text("HOME");
  std::string config_home = env_text("XDG_CONFIG_HOME");
  if (config_home.empty() && !home.empty()) config_home = home + "/.config";
  std::string user_dirs;
  if (!config_home.empty()) {
    // A missing or unreadable file leaves user_dirs empty, and the HOME default applies.
    std::ifstream file(config_home + "/user-dirs.dirs");
    std::ostringstream text;
    text << file.rdbuf();
    user_dirs = text.str();
  }
  return download_folder_from(user_dirs, home);
}

std::string name_mark(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a, 32 bits
  for (const char byte : name) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 16777619u;
  }
  char mark[16];
  // The mark is always 11 bytes, " (" plus eight lowercase hex digits plus ")", which fits the
  // 16-byte buffer with its terminator.
  std::snprintf(mark, sizeof mark, " (%08x)", static_cast<unsigned>(hash));
  return mark;
}

// Checks every " (" in turn and stops at the first that leaves fewer than 11 bytes, since any
// later one leaves fewer still; "a (0000abcd).txt" holds the shape.
bool holds_mark_shape(std::string_view part) {
  constexpr std::size_t kMarkBytes = 11;  // " (" + 8 + ")"
  const auto is_hex_digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (std::size_t at = part.find(" ("); at != std::string_view::npos;
       at = part.find(" (", at + 1)) {
    if (part.size() - at < kMarkBytes) return false;
    const std::string_view digits = part.substr(at + 2, 8);
    if (part[at + kMarkBytes - 1] == ')' && std::ranges::all_of(digits, is_hex_digit)) return true;
  }
  return false;
}

std::string safe_path_part(std::string_view name, std::size_t max_bytes) {
  std::string part;
  part.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // At the end of the name next is 0, so a trailing 0xC2 is copied as a single byte.
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (const std::size_t bidi = bidi_control_length(name.substr(i)); bidi > 0) {
      part += '_';
      i += bidi;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      part += '_';  // a C1 control, two bytes in UTF-8
      i += 2;
    } else {
      part += byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\' ? '_' : name[i];
      ++i;
    }
  }
  // Only the leading run of dots is replaced: ".." becomes "__" and ".hidden" becomes "_hidden".
  for (char& c : part) {
    if (c != '.') break;
    c = '_';
  }
  if (part.empty()) part = "_";
  // A name that needed no change, fits max_bytes and does not look marked is returned as it is;
  // anything else is marked, so "a/b" and "a_b" give different parts.
  if (part == name && part.size() <= max_bytes && !holds_mark_shape(part)) return part;

  // Marked: the mark goes where a free-name search puts its number, in front of the extension.
  const std::string mark = name_mark(name);
  std::string_view extension = path_part_extension(part);
  // An "extension" containing a space is ignored, so the mark goes at the very end instead.
  if (extension.find(' ') != std::string_view::npos) extension = {};
  const std::string_view stem = std::string_view(part).substr(0, part.size() - extension.size());
  // The stem gets whatever max_bytes leaves after the mark and the extension.
  return shorten_path_part(stem, max_bytes - mark.size() - extension.size()) + mark +
         std::string(extension);
}

}  // namespace quelmarv
