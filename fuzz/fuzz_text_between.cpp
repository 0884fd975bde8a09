#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/text_slicing.h"

// The input holds the text, the left marker and the right marker, separated by 0x01 bytes; a
// leading byte gives the start position and the case flag.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int start = static_cast<int8_t>(data[0]) / 2;
  const bool flag = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    const size_t cut = rest.find('\x01');
    part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  const auto [text, left, right] = parts;

  const std::string between = quelmarv::text_between(text, left, right, start, flag);
  if (!between.empty() && text.find(between) == std::string_view::npos) std::abort();

  const std::string before = quelmarv::text_before(text, left, start, flag);
  if (before.size() > text.size() || text.substr(0, before.size()) != before) std::abort();

  const int found = quelmarv::text_search(text, left, start, flag);
  if (found != -1 && (found < 1 || static_cast<size_t>(found) > text.size())) std::abort();
  if (found != -1 && !flag && text.substr(static_cast<size_t>(found) - 1, left.size()) != left) {
    std::abort();
  }

  const std::string replaced = quelmarv::replace_all(text, left, right);
  if (left == right && replaced != text) std::abort();
  return 0;
}
