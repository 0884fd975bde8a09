/*
 * Chooses the name a download is saved under and finds one that is free in an open folder.
 * download_file_name takes the Content-Disposition name, else the fallback, else the address's
 * last path segment, and makes it one safe path part. free_file_name then tries that name and the
 * numbered names numbered_name builds, checking each and its ".part" with name_exists_in.
 */
#include "download/file_naming.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "download/download_folder.h"
#include "net/http_headers.h"
#include "text/encoding.h"
#include "text/path_part.h"

namespace quelmarv {
namespace {

std::string_view trim_blanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  // Both ends are found before cutting: "  a b \n" gives begin 2 and last 4, so length 3 and "a
  // b".
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The last segment of an address's path, without query or fragment, percent-decoded.
std::string last_path_segment(std::string_view address) {
  address = trim_blanks(address);
  address = address.substr(0, address.find('#'));
  address = address.substr(0, address.find('?'));
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    const std::size_t path = address.find('/', scheme + 3);
    if (path == std::string_view::npos) return {};
    address.remove_prefix(path);
  }
  const std::size_t slash = address.rfind('/');
  if (slash != std::string_view::npos) address.remove_prefix(slash + 1);
  return percent_decode_utf8(address);
}

// "NAME" split at the extension as shorten_path_part keeps it: "a.tar.gz" gives "a.tar", ".gz".
std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
  const std::string_view extension = path_part_extension(name);
  return {name.substr(0, name.size() - extension.size()), std::string(extension)};
}

}  // namespace

std::string download_file_name(std::string_view content_disposition, std::string_view fallback_name,
                               std::string_view address) {
  std::string name;
  if (std::optional<std::string> given = content_disposition_name(content_disposition)) {
    name = std::move(*given);
  }
  // Each source is judged trimmed, so a name of only blanks falls through to the next source.
  if (trim_blanks(name).empty()) name = utf8_text(fallback_name);
  if (trim_blanks(name).empty()) name = last_path_segment(address);
  if (trim_blanks(name).empty()) return "download";
  // The blanks around a name are not part of it; the rest is the name safe_path_part marks
  // when it has to change it.
  return safe_path_part(trim_blanks(name), kMaxFileNameBytes);
}

std::string numbered_name(const std::string& name, int number) {
  const auto [stem, extension] = stem_and_extension(name);
  const std::string mark = " (" + std::to_string(number) + ")";
  std::string cut_stem = stem;
  // std::min keeps the subtraction from wrapping below zero when mark and extension are longer
  // than the limit; room is then 0. Example: " (12)" is 5 bytes and ".gz" 3, so room is 242.
  const std::size_t room =
      kMaxFileNameBytes - std::min(kMaxFileNameBytes, mark.size() + extension.size());
  if (cut_stem.size() > room) cut_stem = shorten_path_part(cut_stem, room);
  return cut_stem + mark + extension;
}

bool name_exists_in(int folder_fd, const std::string& name) {
  struct stat info {};
  // Any error other than ENOENT, such as EACCES, counts as taken, so a name that cannot be checked
  // is never chosen.
  return ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::optional<std::string> free_file_name(int folder_fd, const std::string& name) {
  const auto is_free = [&](const std::string& candidate) {
    // The ".part" is checked too, so a new name never collides with another download's unfinished
    // file.
    return !name_exists_in(folder_fd, candidate) &&
           !name_exists_in(folder_fd, candidate + std::string(kPartSuffix));
  };
  if (is_free(name)) return name;
  for (int number = 1; number <= kMaxOtherNames; ++number) {
    std::string candidate = numbered_name(name, number);
    if (is_free(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string path_in(const std::string& folder, const std::string& name) {
  // An empty folder gives the bare name.
  if (folder.empty() || folder.ends_with('/')) return folder + name;
  return folder + "/" + name;
}

}  // namespace quelmarv
