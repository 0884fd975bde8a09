/*
 * Feeds any bytes through every text conversion and aborts when one breaks its shape: converted
 * text holds no zero byte, UTF-16 output has an even byte count, a GBK round trip settles after
 * one pass, and each UTF-8 result is valid.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/encoding.h"

namespace {

void expect_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) std::abort();
}

// UTF-8 comes back from utf8_text unchanged exactly when it is valid.
void expect_utf8(std::string_view text) {
  expect_text(text);
  if (quelmarv::utf8_text(text) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelmarv;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  expect_text(utf8_to_gbk(bytes));
  expect_text(big5_to_gbk(bytes));
  expect_text(gbk_to_simplified(bytes));
  expect_text(big5_to_gbk_simplified(bytes));
  expect_text(utf8_bytes_to_gbk(bytes));
  expect_text(utf16_bytes_to_gbk(bytes));
  expect_text(utf16_to_multibyte(bytes));
  expect_text(utf16_to_multibyte(bytes, kCodePageUtf8));
  expect_text(utf16_to_multibyte(bytes, kCodePageBig5));
  // UTF-16 units are two bytes each, so an odd size means a unit was split.
  const Bytes utf16 = multibyte_to_utf16(bytes, kCodePageGbk);
  if (utf16.size() % 2 != 0) std::abort();
  if (utf8_bytes_to_utf16(bytes).size() % 2 != 0) std::abort();
  const Bytes from_gbk = gbk_to_utf16(bytes, true);
  if (from_gbk.size() % 2 != 0) std::abort();
  // GBK read back from its own UTF-16 keeps every character GBK has.
  const std::string text = bytes_as_text(bytes);
  // The first trip through UTF-16 may drop what GBK cannot hold; a second trip on that result must
  // change nothing.
  if (utf16_to_multibyte(gbk_to_utf16(utf16_to_multibyte(gbk_to_utf16(text)))) !=
      utf16_to_multibyte(gbk_to_utf16(text))) {
    std::abort();
  }
  expect_utf8(gbk_to_utf8(text));
  // Any bytes read as UTF-8 must give valid UTF-8.
  const std::string read = utf8_text(bytes);
  expect_utf8(read);
  // Valid UTF-8 comes back as it is.
  if (utf8_text(read) != read) std::abort();
  expect_utf8(big5_to_utf8_simplified(bytes));
  return 0;
}
