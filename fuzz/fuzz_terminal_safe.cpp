#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/terminal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string safe = quelmarv::terminal_safe(text);
  // Nothing a terminal obeys is left, and text without anything to escape stays as it is.
  if (quelmarv::holds_control_character(safe)) std::abort();
  if ((safe != text) != quelmarv::holds_control_character(text)) std::abort();
  // Each byte gives at most one escape of six characters.
  if (safe.size() > 6 * size) std::abort();
  return 0;
}
