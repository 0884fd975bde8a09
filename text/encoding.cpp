#include "text/encoding.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

#include "text/text_slicing.h"
#include "text/unicode_text.h"

namespace quelmarv {

namespace {

// UTF-16LE bytes, low byte first whatever the machine's order.
Bytes to_le_bytes(std::u16string_view units, bool with_terminator) {
  Bytes bytes;
  bytes.reserve(units.size() * 2 + 2);
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  if (with_terminator) bytes.append(2, '\0');
  return bytes;
}

std::u16string from_le_bytes(std::string_view bytes, bool stop_at_terminator) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0 && stop_at_terminator) break;
    units.push_back(unit);
  }
  return units;
}

// Joins each base character and the combining marks after it into the precomposed character
// where Unicode has one, so that GBK can write é (e + U+0301) with its own code. Text without
// combining marks is left exactly as it is (no other normalisation is applied).
std::u16string compose_marks(std::u16string text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  const auto is_mark = [nfc](UChar32 c) { return c >= 0x300 && nfc->getCombiningClass(c) != 0; };

  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  bool any_mark = false;
  while (i < length && !any_mark) {
    UChar32 c;
    U16_NEXT(text.data(), i, length, c);
    any_mark = is_mark(c);
  }
  if (!any_mark) return text;

  std::u16string composed;
  composed.reserve(text.size());
  i = 0;
  while (i < length) {
    const int32_t segment_start = i;
    UChar32 c;
    U16_NEXT(text.data(), i, length, c);
    const int32_t first_end = i;
    while (i < length) {
      int32_t next = i;
      U16_NEXT(text.data(), next, length, c);
      if (!is_mark(c)) break;
      i = next;
    }
    const std::u16string_view segment(text.data() + segment_start,
                                      static_cast<size_t>(i - segment_start));
    if (i == first_end) {
      composed.append(segment);
      continue;
    }
    const icu::UnicodeString source(false, segment.data(), static_cast<int32_t>(segment.size()));
    icu::UnicodeString result;
    status = U_ZERO_ERROR;
    nfc->normalize(source, result, status);
    if (U_FAILURE(status)) {
      composed.append(segment);
    } else {
      composed.append(result.getBuffer(), static_cast<size_t>(result.length()));
    }
  }
  return composed;
}

std::u16string to_simplified(std::u16string_view text) {
  // Building the transliterator loads its rules (milliseconds); each thread keeps one.
  struct Holder {
    std::unique_ptr<icu::Transliterator> transliterator;
    Holder() {
      UErrorCode status = U_ZERO_ERROR;
      transliterator.reset(icu::Transliterator::createInstance(
          icu::UnicodeString("Hant-Hans", -1, US_INV), UTRANS_FORWARD, status));
      if (U_FAILURE(status)) transliterator.reset();
    }
  };
  thread_local const Holder holder;
  if (!holder.transliterator) return std::u16string(text);
  icu::UnicodeString buffer(text.data(), static_cast<int32_t>(text.size()));
  holder.transliterator->transliterate(buffer);
  return std::u16string(buffer.getBuffer(), static_cast<size_t>(buffer.length()));
}

}  // namespace

Bytes multibyte_to_utf16(std::string_view text, int code_page) {
  const GbkText whole = bytes_as_text(text);
  if (whole.empty()) return {};
  return to_le_bytes(unicode::decode(whole, code_page), true);
}

GbkText utf16_to_multibyte(std::string_view utf16, int code_page) {
  return bytes_as_text(unicode::encode(from_le_bytes(utf16, true), code_page));
}

GbkText utf8_to_gbk(std::string_view text) {
  const std::u16string units = unicode::decode(bytes_as_text(text), kCodePageUtf8);
  return bytes_as_text(unicode::encode(units, kCodePageGbk));
}

GbkText big5_to_gbk(std::string_view text) {
  const std::u16string units = unicode::decode(bytes_as_text(text), kCodePageBig5);
  return bytes_as_text(unicode::encode(units, kCodePageGbk, true));
}

GbkText gbk_to_simplified(std::string_view text) {
  const std::u16string units = unicode::decode(bytes_as_text(text), kCodePageGbk);
  return bytes_as_text(unicode::encode(to_simplified(units), kCodePageGbk));
}

GbkText big5_to_gbk_simplified(std::string_view text) {
  return gbk_to_simplified(big5_to_gbk(text));
}

std::string percent_decode_utf8(std::string_view text) {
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
      // "%00" would put a zero byte inside a text; it decodes to nothing.
      if (byte != 0) decoded.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      // A "%" without two hexadecimal digits after it is an ordinary character.
      decoded.push_back(c);
    }
  }
  return utf8_text(decoded);
}

Bytes utf8_bytes_to_utf16(std::string_view bytes) {
  return to_le_bytes(unicode::decode(bytes, kCodePageUtf8), false);
}

GbkText utf16_bytes_to_gbk(std::string_view bytes) {
  return bytes_as_text(unicode::encode(compose_marks(from_le_bytes(bytes, false)), kCodePageGbk));
}

GbkText utf8_bytes_to_gbk(std::string_view bytes) {
  return bytes_as_text(
      unicode::encode(compose_marks(unicode::decode(bytes, kCodePageUtf8)), kCodePageGbk));
}

// Groups of four characters give three bytes each. A group may stop early at a character
// outside the alphabet ("=" padding included): it then keeps only the bytes its valid
// characters fully determine (two characters give one byte, three give two, fewer give none).
// This holds for every group alike, so padded pieces joined together ("YQ==YWI=") decode as
// the concatenation of their bytes, and a stray character costs only its own group. Positions
// past the end of the text count as "A" (value 0): an unpadded "YQ" gives 61 00 00.
Bytes base64_decode(std::string_view text) {
  static constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
    values[0] = 0;  // a zero byte reads as "A", as a position past the end does
    return values;
  }();

  // Spaces (ASCII and the full-width U+3000) go first, then CR LF pairs; a lone CR or LF, a
  // tab and any other character stay and stop their group.
  const std::string compact =
      replace_all(replace_all(replace_all(text, " ", ""), "\u3000", ""), "\r\n", "");

  Bytes output;
  output.reserve(compact.size() / 4 * 3 + 3);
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

Bytes gbk_to_utf16(std::string_view text, bool without_terminator) {
  const GbkText whole = bytes_as_text(text);
  if (whole.empty()) return {};
  return to_le_bytes(unicode::decode(whole, kCodePageGbk), !without_terminator);
}

std::string utf8_text(std::string_view bytes) {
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

std::string big5_to_utf8_simplified(std::string_view bytes) {
  const std::u16string units = unicode::decode(bytes_as_text(bytes), kCodePageBig5);
  return unicode::encode(to_simplified(units), kCodePageUtf8);
}

std::string gbk_to_utf8(std::string_view text) {
  return unicode::encode(unicode::decode(text, kCodePageGbk), kCodePageUtf8);
}

}  // namespace quelmarv
