#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/download_folder.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/path_part_checks.h"
#include "text/encoding.h"

namespace {

using fuzz_names::is_safe_part;
using fuzz_names::is_valid_utf8;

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
