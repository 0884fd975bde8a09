/*
 * Turns a piece of HTML markup into the UTF-8 text it shows, in one left-to-right pass over the
 * bytes. Each "<" that opens a tag is skipped through the next ">". Each "&" that read_reference
 * recognises is replaced by its character, which append_code_point writes as UTF-8. Every other
 * byte, including a "<" with no ">" after it and an unknown reference, is copied unchanged.
 */
#include "text/html_text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace quelmarv {
namespace {

// The names a page is likely to use in a name or a size; the rest stay as written.
constexpr std::array<std::pair<std::string_view, char32_t>, 32> kNamedReferences{{
    {"amp", U'&'},         {"lt", U'<'},          {"gt", U'>'},          {"quot", U'"'},
    {"apos", U'\''},       {"nbsp", U'\u00A0'},   {"copy", U'\u00A9'},   {"reg", U'\u00AE'},
    {"trade", U'\u2122'},  {"hellip", U'\u2026'}, {"mdash", U'\u2014'},  {"ndash", U'\u2013'},
    {"lsquo", U'\u2018'},  {"rsquo", U'\u2019'},  {"ldquo", U'\u201C'},  {"rdquo", U'\u201D'},
    {"middot", U'\u00B7'}, {"times", U'\u00D7'},  {"divide", U'\u00F7'}, {"laquo", U'\u00AB'},
    {"raquo", U'\u00BB'},  {"yen", U'\u00A5'},    {"euro", U'\u20AC'},   {"pound", U'\u00A3'},
    {"cent", U'\u00A2'},   {"sect", U'\u00A7'},   {"deg", U'\u00B0'},    {"plusmn", U'\u00B1'},
    {"para", U'\u00B6'},   {"bull", U'\u2022'},   {"emsp", U'\u2003'},   {"ensp", U'\u2002'},
}};

constexpr char32_t kReplacement = U'\uFFFD';

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

void append_code_point(std::string& out, char32_t c) {
  // Zero, surrogates and values past U+10FFFF have no UTF-8 form of their own, so they become
  // U+FFFD; anything else gives one to four bytes.
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  bool failed = false;
  U8_APPEND(bytes, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
  if (!failed) out.append(bytes, static_cast<std::size_t>(length));
}

// The reference at `text` (which starts with "&"): how many bytes it takes and the character
// it stands for; 0 bytes when it is no reference.
std::pair<std::size_t, char32_t> read_reference(std::string_view text) {
  if (text.size() > 2 && text[1] == '#') {
    const bool hex = text[2] == 'x' || text[2] == 'X';
    std::size_t at = hex ? 3 : 2;
    const std::size_t digits_start = at;
    std::uint32_t value = 0;
    for (; at < text.size() && is_digit(text[at], hex); ++at) {
      const char c = text[at];
      const std::uint32_t digit = c <= '9' ? static_cast<std::uint32_t>(c - '0')
                                           : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
      // Saturate past the last code point; a long run of digits stays one bad reference.
      value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + digit;
    }
    // "&#" or "&#x" with no digit after it is no reference.
    if (at == digits_start) return {0, 0};
    // The ";" is optional here: "&#38x" takes four bytes and gives "&", leaving "x" to the caller.
    if (at < text.size() && text[at] == ';') ++at;
    return {at, static_cast<char32_t>(value)};
  }
  std::size_t at = 1;
  // A name is up to eight letters or digits and must end in ";": "&amp;" gives five bytes and "&",
  // while "&amp" or a nine-character name stays as written.
  while (at < text.size() && at <= 8 && (is_ascii_letter(text[at]) || is_digit(text[at], false)))
    ++at;
  if (at >= text.size() || text[at] != ';') return {0, 0};
  const std::string_view name = text.substr(1, at - 1);
  for (const auto& [known, c] : kNamedReferences) {
    if (known == name) return {at + 1, c};
  }
  return {0, 0};
}

}  // namespace

std::string html_text(std::string_view markup) {
  std::string out;
  append_html_text(out, markup);
  return out;
}

void append_html_text(std::string& out, std::string_view markup) {
  // Most names and sizes are short and hold neither.
  if (std::none_of(markup.begin(), markup.end(), [](char c) { return c == '<' || c == '&'; })) {
    out.append(markup);
    return;
  }
  // The output is never longer than the markup, so one reservation is enough. The shortest
  // reference that grows, "&#0", is three bytes and gives the three bytes of U+FFFD.
  out.reserve(out.size() + markup.size());
  std::size_t i = 0;
  while (i < markup.size()) {
    const char c = markup[i];
    // "a < b" and "<5" stay as text.
    if (c == '<' && i + 1 < markup.size() &&
        (is_ascii_letter(markup[i + 1]) || markup[i + 1] == '/' || markup[i + 1] == '!' ||
         markup[i + 1] == '?')) {
      // The tag ends at the first ">", even one inside a comment or a quoted value: "<!-- a > b
      // -->" leaves " b -->".
      const std::size_t end = markup.find('>', i + 1);
      if (end != std::string_view::npos) {
        i = end + 1;
        continue;
      }
    }
    if (c == '&') {
      const auto [length, character] = read_reference(markup.substr(i));
      if (length > 0) {
        append_code_point(out, character);
        i += length;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
}

}  // namespace quelmarv
