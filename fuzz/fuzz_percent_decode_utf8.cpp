#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/text/encoding_reference.h"
#include "text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = quelmarv::percent_decode_utf8(text);
  // Valid UTF-8 without a zero byte; each input byte gives at most one U+FFFD (three bytes).
  if (decoded.find('\0') != std::string_view::npos || decoded.size() > 3 * size) std::abort();
  if (quelmarv::utf8_text(decoded) != decoded) std::abort();
  // Text without a "%" only has its invalid sequences replaced.
  if (text.find('%') == std::string_view::npos &&
      decoded != quelmarv::utf8_text(std::string(text.substr(0, text.find('\0'))))) {
    std::abort();
  }
  // The quick decoders give exactly what the plain reference ones give.
  if (decoded != quelmarv::reference::percent_decode_utf8(text)) std::abort();
  if (quelmarv::utf8_text(text) != quelmarv::reference::utf8_text(text)) std::abort();
  return 0;
}
