#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/download_folder.h"
#include "fuzz/fuzz_check.h"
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
bool is_safe_part(std::string_view part) {
  if (part.empty() || part.front() == '.') return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto byte = static_cast<unsigned char>(part[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') return false;
    if (byte == 0xC2 && i + 1 < part.size() && static_cast<unsigned char>(part[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(part[i + 1]) <= 0x9F) {
      return false;  // a C1 control
    }
  }
  for (const std::string_view control : kBidiControls) {
    if (part.find(control) != std::string_view::npos) return false;
  }
  return true;
}

// Where the last run shaped like a mark starts in `part`; npos when it holds none.
std::size_t last_mark_shape(std::string_view part) {
  constexpr std::size_t kMarkBytes = 11;
  for (std::size_t at = part.size() < kMarkBytes ? 0 : part.size() - kMarkBytes + 1; at-- > 0;) {
    if (quelmarv::holds_mark_shape(part.substr(at, kMarkBytes))) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// The first byte sets the limit (64 to 255 bytes); the rest is the name. Together the checks
// make the parts of two distinct names differ unless the names' hashes are the same: an
// unchanged name holds no mark, and a changed one ends in its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t max_bytes = 64 + data[0] % 192;
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string part = quelmarv::safe_path_part(name, max_bytes);

  check(part.size() <= max_bytes);
  check(is_safe_part(part));
  check(!is_valid_utf8(name) || is_valid_utf8(part));
  if (part == name) {
    check(!quelmarv::holds_mark_shape(part));
  } else {
    // The last run shaped like a mark is the name's own mark, and no space comes after it.
    const std::size_t mark = last_mark_shape(part);
    check(mark != std::string_view::npos);
    check(part.substr(mark, 11) == quelmarv::name_mark(name));
    check(part.find(' ', mark + 1) == std::string::npos);
  }
  return 0;
}
