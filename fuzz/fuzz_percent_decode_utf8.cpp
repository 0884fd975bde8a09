#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quelmarv::GbkText decoded = quelmarv::percent_decode_utf8(text);
  // A text never holds a zero byte, and each input byte gives at most one character of two bytes.
  if (decoded.find('\0') != std::string_view::npos || decoded.size() > 2 * size) std::abort();
  return 0;
}
