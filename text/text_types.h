#pragma once

#include <string>
#include <string_view>

namespace quelmarv {

// Text is UTF-8 in a std::string everywhere above the code-page conversions.

// A GBK text, only where bytes in that code page really come in or go out: a byte of 0x80 or
// above starts a two-byte character together with the byte after it. Lengths and positions
// count bytes.
using GbkText = std::string;

// A byte sequence: any bytes, zero bytes included (page bodies, images, post data).
using Bytes = std::string;

// Reads bytes as text: everything up to the first zero byte.
inline std::string bytes_as_text(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

}  // namespace quelmarv
