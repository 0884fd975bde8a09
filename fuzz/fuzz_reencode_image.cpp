#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/image_reencode.h"

// The first byte chooses the format number (0 to 7, so unknown numbers are tried too); the rest
// is the picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int format = data[0] % 8;
  const std::string_view image(reinterpret_cast<const char*>(data + 1), size - 1);
  quelmarv::Bytes output = "unchanged";
  const bool converted = quelmarv::reencode_image(image, format, {}, &output);
  if (!converted && output != "unchanged") std::abort();
  if (converted && (output.empty() || format < 1 || format > 5)) std::abort();
  return 0;
}
