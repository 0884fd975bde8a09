#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/download_folder.h"
#include "download/file_naming.h"
#include "fuzz/fuzz_check.h"
#include "net/http_headers.h"
#include "text/encoding.h"

namespace {

bool is_valid_utf8(std::string_view text) {
  return text.find('\0') == std::string_view::npos && quelmarv::utf8_text(text) == text;
}

// The UTF-8 of every bidirectional control: U+061C, U+200E, U+200F, U+202A..U+202E and
// U+2066..U+2069.
constexpr std::string_view kBidiControls[] = {
    "\xd8\x9c",     "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac",
    "\xe2\x80\xad", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9",
};

// One part of a path that cannot climb out of its folder, hide itself, carry control characters
// or reorder how it is shown.
bool is_safe_part(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') return false;
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return false;  // a C1 control
    }
  }
  for (const std::string_view control : kBidiControls) {
    if (name.find(control) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

// The input: a Content-Disposition value, then after a zero byte the caller's name, then after
// another the address.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    const std::size_t zero = rest.find('\0');
    part = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  }
  const auto& [disposition, fallback, address] = parts;

  if (const auto given = quelmarv::content_disposition_name(disposition)) {
    check(!given->empty());
    check(is_valid_utf8(*given));
  }
  const std::string name = quelmarv::download_file_name(disposition, fallback, address);
  check(name.size() <= 250);  // room for ".part"
  check(is_safe_part(name));
  check(is_valid_utf8(name));
  // A name that needed no change is a part as it is; a changed one carries a mark, and is
  // marked again when taken for a name (so that it cannot pass for the name it came from).
  check(quelmarv::holds_mark_shape(name) || quelmarv::safe_path_part(name) == name);
  return 0;
}
