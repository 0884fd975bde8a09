#pragma once

// Conversions between code pages and UTF-16 strings, shared by the text layer's own files (the
// public routines in encoding.h speak in UTF-16LE byte sequences instead).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmarv::unicode {

// Reads `bytes` in `code_page` (65001, 936 or 0, 950, or another Windows code page ICU knows);
// invalid input becomes replacement characters. Empty for a code page ICU lacks. When
// `offsets` is given, it receives for each UTF-16 unit the byte offset of the character it
// came from.
std::u16string decode(std::string_view bytes, int code_page,
                      std::vector<int32_t>* offsets = nullptr);

// UTF-16 units in a buffer that is not zero-filled before it is written, and is reused by the
// next read into it when it is large enough.
struct Utf16Buffer {
  std::unique_ptr<char16_t[]> data;
  size_t capacity = 0;
  size_t size = 0;
  std::u16string_view view() const { return {data.get(), size}; }
};

// GBK read without the converter's help where that gives the same result: for text made only of
// ASCII and well-formed double-byte characters, every character is one UTF-16 unit, one byte
// below 0x80 or two bytes from 0x80. False (the outputs then hold nothing of use) for any other
// text, which then needs decode(). `wide_units`, when given, receives the index of every unit that
// came from two bytes, in ascending order.
bool decode_simple_gbk(std::string_view bytes, Utf16Buffer& units,
                       std::vector<uint32_t>* wide_units = nullptr);

// Writes `text` in `code_page`; a character the code page lacks becomes "?", or, with
// `stop_at_unmappable`, ends the result just before it.
std::string encode(std::u16string_view text, int code_page, bool stop_at_unmappable = false);

}  // namespace quelmarv::unicode
