#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/terminal_text.h"

namespace {

// Whether `text` holds U+202A..U+202E or U+2066..U+2069. Their UTF-8 bytes cannot appear inside
// another character's (E2 is no continuation byte), so a byte search finds exactly them.
bool holds_bidi_control(std::string_view text) {
  for (std::size_t at = text.find('\xe2'); at != std::string_view::npos;
       at = text.find('\xe2', at + 1)) {
    if (text.size() - at < 3) break;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if ((second == 0x80 && third >= 0xaa && third <= 0xae) ||
        (second == 0x81 && third >= 0xa6 && third <= 0xa9)) {
      return true;
    }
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
