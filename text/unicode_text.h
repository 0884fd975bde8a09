#pragma once

// Conversions between code pages and UTF-16 strings, shared by the text layer's own files (the
// public routines in encoding.h speak in UTF-16LE byte sequences instead).

#include <cstdint>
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

// Writes `text` in `code_page`; a character the code page lacks becomes "?", or, with
// `stop_at_unmappable`, ends the result just before it.
std::string encode(std::u16string_view text, int code_page, bool stop_at_unmappable = false);

}  // namespace quelmarv::unicode
