#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/download_folder.h"
#include "download/file_naming.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/path_part_checks.h"
#include "net/http_headers.h"
#include "text/encoding.h"

using fuzz_names::is_safe_part;
using fuzz_names::is_valid_utf8;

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
