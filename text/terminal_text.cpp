/*
 * Decodes UTF-8 one sequence at a time and sorts each code point into controls (C0, DEL, C1),
 * bidirectional controls or plain characters. terminal_safe copies plain characters and writes the
 * rest, and every invalid byte, as escapes. holds_control_character only reports controls and
 * invalid bytes, and bidi_control_length looks at the first sequence alone. The helpers keep no
 * state.
 */
#include "text/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace quelmarv {
namespace {

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::uint32_t& code_point) {
  // byte(0) is read unchecked: every caller passes an `at` inside the text.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  // 0xC0 and 0xC1 could only begin overlong two-byte forms, so the two-byte range starts at 0xC2
  // and needs no overlong check below; leads past 0xF4 would exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so its bytes are escaped one by one.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800, a
  // surrogate.
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  code_point = value;
  return length;
}

bool is_control(std::uint32_t code_point) {
  return code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point <= 0x9F);
}

// ALM, LRM and RLM, the embeddings and overrides (LRE RLE PDF LRO RLO) and the isolates (LRI RLI
// FSI PDI).
bool is_bidi_control(std::uint32_t code_point) {
  return code_point == 0x061C || code_point == 0x200E || code_point == 0x200F ||
         (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

std::string hex_escape(const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

std::size_t bidi_control_length(std::string_view text) {
  if (text.empty()) return 0;
  std::uint32_t code_point = 0;
  const std::size_t length = utf8_sequence(text, 0, code_point);
  return length > 0 && is_bidi_control(code_point) ? length : 0;
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code_point = 0;
    const std::size_t length = utf8_sequence(text, at, code_point);
    // Only the one bad byte is skipped, so a valid sequence right after it is still read whole.
    if (length == 0) {
      out += hex_escape("\\x%02x", static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (!is_control(code_point) && !is_bidi_control(code_point)) {
      out.append(text, at, length);
    } else if (code_point == '\t') {
      out += "\\t";
    } else if (code_point == '\r') {
      out += "\\r";
    } else if (code_point == '\n') {
      out += "\\n";
    } else if (code_point < 0x80) {
      out += hex_escape("\\x%02x", code_point);
    } else {
      out += hex_escape("\\u%04x", code_point);
    }
    at += length;
  }
  return out;
}

bool holds_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code_point = 0;
    const std::size_t length = utf8_sequence(text, at, code_point);
    // Bidirectional controls pass here.
    if (length == 0 || is_control(code_point)) return true;
    at += length;
  }
  return false;
}

}  // namespace quelmarv
