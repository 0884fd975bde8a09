#pragma once

// What the fuzz targets of names on disk hold every name to.

#include <cstddef>
#include <string_view>

#include "text/encoding.h"

namespace fuzz_names {

inline bool is_valid_utf8(std::string_view text) {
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
inline bool is_safe_part(std::string_view part) {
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

}  // namespace fuzz_names
