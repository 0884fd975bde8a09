#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/encoding.h"
#include "text/html_text.h"

// Decoding never grows the text (no reference is shorter than the character it stands for),
// keeps text without markup as it is, and gives valid UTF-8 for valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  const std::string text = quelmarv::html_text(markup);
  if (text.size() > markup.size()) std::abort();
  if (markup.find_first_of("<&") == std::string_view::npos && text != markup) std::abort();
  if (quelmarv::utf8_text(markup) == markup && quelmarv::utf8_text(text) != text) std::abort();
  return 0;
}
