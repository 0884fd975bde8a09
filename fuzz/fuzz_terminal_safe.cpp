#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/terminal_text.h"

namespace {

// The UTF-8 of every bidirectional control: U+061C, U+200E, U+200F, U+202A..U+202E and
// U+2066..U+2069.
constexpr std::string_view kBidiControls[] = {
    "\xd8\x9c",     "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac",
    "\xe2\x80\xad", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9",
};

// Whether `text` holds one. A lead byte (D8, E2) is never read as part of another character,
// so a byte search finds exactly them, in bytes that are not UTF-8 too.
bool holds_bidi_control(std::string_view text) {
  for (const std::string_view control : kBidiControls) {
    if (text.find(control) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string safe = quelmarv::terminal_safe(text);
  // Nothing a terminal obeys is left, no bidirectional control either, and text without
  // anything to escape stays as it is.
  if (quelmarv::holds_control_character(safe) || holds_bidi_control(safe)) std::abort();
  if ((safe != text) != (quelmarv::holds_control_character(text) || holds_bidi_control(text))) {
    std::abort();
  }
  // Each byte gives at most one escape of six characters.
  if (safe.size() > 6 * size) std::abort();
  return 0;
}
