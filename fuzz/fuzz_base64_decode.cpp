#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tests/text/encoding_reference.h"
#include "text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quelmarv::Bytes decoded = quelmarv::base64_decode(text);
  // Every group of up to four characters gives at most three bytes.
  if (decoded.size() > (size + 3) / 4 * 3) std::abort();
  // The quick decoder gives exactly what the plain reference one gives.
  if (decoded != quelmarv::reference::base64_decode(text)) std::abort();
  return 0;
}
