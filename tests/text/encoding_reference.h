#pragma once

// The decoders of text/encoding.cpp as they were before their quick versions, kept only as the
// reference the tests and fuzz targets compare those against, byte for byte. Slow on purpose:
// each step is the plainest reading of the contract in text/encoding.h.

#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/encoding.h"
#include "text/text_slicing.h"
#include "text/unicode_text.h"

namespace quelmarv::reference {

// Valid input as it is; otherwise through ICU's UTF-8 converter, one U+FFFD for each invalid
// sequence.
inline std::string utf8_text(std::string_view bytes) {
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) return unicode::encode(unicode::decode(text, kCodePageUtf8), kCodePageUtf8);
  }
  return std::string(text);
}

inline std::string percent_decode_utf8(std::string_view text) {
  constexpr auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Bytes decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      const int byte = hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]);
      if (byte != 0) decoded.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      decoded.push_back(c);
    }
  }
  return reference::utf8_text(decoded);
}

inline Bytes base64_decode(std::string_view text) {
  static constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
    values[0] = 0;
    return values;
  }();
  const std::string compact =
      replace_all(replace_all(replace_all(text, " ", ""), "\u3000", ""), "\r\n", "");
  Bytes output;
  const auto* bytes = reinterpret_cast<const unsigned char*>(compact.data());
  const size_t length = compact.size();
  for (size_t group = 0; group < length; group += 4) {
    std::array<int, 4> slots{};
    int valid = 0;
    for (; valid < 4; ++valid) {
      const size_t at = group + static_cast<size_t>(valid);
      const int value = at < length ? kValues[bytes[at]] : 0;
      if (value < 0) break;
      slots[static_cast<size_t>(valid)] = value;
    }
    const std::array<char, 3> three = {
        static_cast<char>(((slots[0] << 2) | (slots[1] >> 4)) & 0xFF),
        static_cast<char>(((slots[1] << 4) | (slots[2] >> 2)) & 0xFF),
        static_cast<char>(((slots[2] << 6) | slots[3]) & 0xFF),
    };
    const int kept = valid == 4 ? 3 : (valid >= 2 ? valid - 1 : 0);
    output.append(three.data(), static_cast<size_t>(kept));
  }
  return output;
}

}  // namespace quelmarv::reference
