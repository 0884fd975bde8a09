#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "text/encoding.h"
#include "text/path_part.h"

namespace {

bool is_valid_utf8(std::string_view text) {
  return text.find('\0') == std::string_view::npos && quelmarv::utf8_text(text) == text;
}

}  // namespace

// The first byte is the limit (0 to 255); the rest is the name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t max_bytes = data[0];
  const std::string_view part(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string shortened = quelmarv::shorten_path_part(part, max_bytes);

  check(shortened.size() <= max_bytes);
  check(part.size() > max_bytes || shortened == part);
  // Valid UTF-8 in, valid UTF-8 out.
  check(!is_valid_utf8(part) || is_valid_utf8(shortened));
  // A prefix of the name, or a prefix of it followed by the extension (the name's end from its
  // last "."), never empty while a character could fit.
  const std::size_t dot = part.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : part.substr(dot);
  const std::string_view view = shortened;
  check(part.starts_with(view) ||
        (!extension.empty() && view.ends_with(extension) &&
         part.starts_with(view.substr(0, view.size() - extension.size()))));
  check(part.empty() || max_bytes < 4 || !shortened.empty());
  // A shortened name needs no more shortening.
  check(quelmarv::shorten_path_part(shortened, max_bytes) == shortened);
  return 0;
}
