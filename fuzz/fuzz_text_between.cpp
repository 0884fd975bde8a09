#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/encoding.h"
#include "text/text_slicing.h"

namespace {

// The same properties for the UTF-8 helpers and their GBK twins.
template <typename Search, typename Between, typename Before, typename Replace>
void check_slicing(Search search, Between between_of, Before before_of, Replace replace,
                   std::string_view text, std::string_view left, std::string_view right, int start,
                   bool flag) {
  const std::string between = between_of(text, left, right, start, flag);
  if (!between.empty() && text.find(between) == std::string_view::npos) std::abort();

  const std::string before = before_of(text, left, start, flag);
  if (before.size() > text.size() || text.substr(0, before.size()) != before) std::abort();

  const int found = search(text, left, start, flag);
  if (found != -1 && (found < 1 || static_cast<size_t>(found) > text.size())) std::abort();
  if (found != -1 && !flag && text.substr(static_cast<size_t>(found) - 1, left.size()) != left) {
    std::abort();
  }

  const std::string replaced = replace(text, left, right);
  if (left == right && replaced != text) std::abort();
}

}  // namespace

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

  check_slicing(quelmarv::text_search, quelmarv::text_between, quelmarv::text_before,
                quelmarv::replace_all, text, left, right, start, flag);
  check_slicing(quelmarv::gbk_text_search, quelmarv::gbk_text_between, quelmarv::gbk_text_before,
                quelmarv::gbk_replace_all, text, left, right, start, flag);

  // In valid UTF-8 a valid marker is only ever found where a character starts.
  const int found = quelmarv::text_search(text, left, start, flag);
  if (found > 1 && !left.empty() && quelmarv::utf8_text(text) == text &&
      quelmarv::utf8_text(left) == left &&
      (static_cast<uint8_t>(text[static_cast<size_t>(found) - 1]) & 0xC0) == 0x80) {
    std::abort();
  }
  return 0;
}
