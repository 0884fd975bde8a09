#include "text/path_part.h"

namespace quelmarv {
namespace {

constexpr std::size_t kMaxExtensionBytes = 16;

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// character: the cut moves back over up to three continuation bytes (a character has at most
// three after its lead byte).
std::string_view cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  for (int back = 0; back < 3 && end > 0 && is_continuation(text[end]); ++back) --end;
  return text.substr(0, end);
}

}  // namespace

std::string_view path_part_extension(std::string_view part) {
  const std::size_t dot = part.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view extension = part.substr(dot);
  if (extension.size() < 2 || extension.size() > kMaxExtensionBytes) return {};
  return extension;
}

std::string shorten_path_part(std::string_view part, std::size_t max_bytes) {
  if (part.size() <= max_bytes) return std::string(part);
  const std::string_view extension = path_part_extension(part);
  if (!extension.empty() && extension.size() < max_bytes) {
    const std::string_view stem =
        cut(part.substr(0, part.size() - extension.size()), max_bytes - extension.size());
    if (!stem.empty()) return std::string(stem).append(extension);
  }
  return std::string(cut(part, max_bytes));
}

}  // namespace quelmarv
