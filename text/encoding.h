#pragma once

#include <string>
#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// Code pages by their Windows numbers. GBK (936) is the system's ANSI code page here,
// whatever the machine's locale.
inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageBig5 = 950;
inline constexpr int kCodePageAnsi = 0;  // taken as GBK

// UTF-16LE bytes of `text` (up to its first zero byte) read in `code_page`, with the two zero
// bytes of the terminator; empty for an empty text. Bytes invalid in the code page come out as
// replacement characters.
Bytes multibyte_to_utf16(std::string_view text, int code_page = kCodePageUtf8);
// Text in `code_page` from UTF-16LE bytes (up to their terminator); "?" for what it lacks.
GbkText utf16_to_multibyte(std::string_view utf16, int code_page = kCodePageAnsi);

GbkText utf8_to_gbk(std::string_view text);
// Ends before the first character that GBK lacks.
GbkText big5_to_gbk(std::string_view text);
GbkText gbk_to_simplified(std::string_view text);
GbkText big5_to_gbk_simplified(std::string_view text);

// "%" with two hexadecimal digits becomes that byte (any byte, "%00" a zero byte); any other "%"
// stays as it is, and so does "+". The bytes as they are, for a caller that knows their encoding.
std::string percent_decoded_bytes(std::string_view text);

// "%" with two hexadecimal digits becomes a byte (except "%00", which gives nothing); any other
// "%" stays as it is, and so does "+". The result is read as UTF-8 text, U+FFFD for each
// invalid sequence.
std::string percent_decode_utf8(std::string_view text);

// UTF-8 bytes to UTF-16LE bytes, no terminator.
Bytes utf8_bytes_to_utf16(std::string_view bytes);
// UTF-16LE bytes to GBK, composing a base letter and a combining mark where GBK has the
// precomposed character.
GbkText utf16_bytes_to_gbk(std::string_view bytes);
GbkText utf8_bytes_to_gbk(std::string_view bytes);

// Spaces (ASCII and the full-width U+3000) and CR LF pairs are ignored. A group of four characters
// that stops early at a character outside the alphabet ("=" included) keeps only the bytes its
// valid characters give; positions past the end of the text count as "A".
Bytes base64_decode(std::string_view text);

// UTF-16LE bytes of a GBK text, with the terminator unless `without_terminator`; empty for
// an empty text.
Bytes gbk_to_utf16(std::string_view text, bool without_terminator = false);

// `bytes` with every byte for which `is_escaped(byte)` holds written as "%" and two upper-case
// hexadecimal digits; the other bytes stay as they are.
template <typename Predicate>
std::string percent_encode(std::string_view bytes, Predicate is_escaped) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_escaped(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// Bytes read as UTF-8 text, up to the first zero byte; each invalid sequence becomes U+FFFD.
// Valid input comes back as it is.
std::string utf8_text(std::string_view bytes);

// BIG5 bytes, up to the first zero byte, as UTF-8 text with traditional characters made
// simplified.
std::string big5_to_utf8_simplified(std::string_view bytes);

// For the widget boundary and for output: GBK text as UTF-8; invalid bytes become U+FFFD.
std::string gbk_to_utf8(std::string_view text);

// Bytes that should be UTF-8 text (a header value, a page's title): as they are when they are
// valid UTF-8 without a zero byte, else read as GBK, which older servers of the site's kind send.
std::string utf8_or_gbk_text(std::string_view bytes);

}  // namespace quelmarv
