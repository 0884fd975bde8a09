#pragma once

#include <string>
#include <string_view>

namespace quelmarv {

// A text: GBK bytes with no zero byte inside. A byte of 0x80 or above starts a two-byte
// character together with the byte after it. Lengths and positions count bytes.
using GbkText = std::string;

// A byte sequence: any bytes, zero bytes included (page bodies, images, post data).
using Bytes = std::string;

// Reads bytes as text: everything up to the first zero byte.
inline GbkText bytes_as_text(std::string_view bytes) {
  return GbkText(bytes.substr(0, bytes.find('\0')));
}

}  // namespace quelmarv
