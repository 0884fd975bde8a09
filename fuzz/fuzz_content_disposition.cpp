#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/download_folder.h"
#include "download/file_naming.h"
#include "fuzz/fuzz_check.h"
#include "net/http_headers.h"
#include "text/encoding.h"

namespace {

bool is_valid_utf8(std::string_view text) {
  return text.find('\0') == std::string_view::npos && quelmarv::utf8_text(text) == text;
}

// One part of a path that cannot climb out of its folder, hide itself or carry control
// characters.
bool is_safe_part(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') return false;
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return false;  // a C1 control
    }
  }
  return true;
}

}  // namespace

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
  check(quelmarv::safe_path_part(name) == name);
  return 0;
}
