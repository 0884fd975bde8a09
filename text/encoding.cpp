#include "text/encoding.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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

// The value of a hexadecimal digit, -1 for any other byte.
constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c)
    values[static_cast<size_t>(c)] = static_cast<signed char>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) {
    values[static_cast<size_t>(c)] = static_cast<signed char>(c - 'A' + 10);
    values[static_cast<size_t>(c) + ('a' - 'A')] = static_cast<signed char>(c - 'A' + 10);
  }
  return values;
}();

// Well-formed UTF-8 (the Unicode standard's table 3-7, what U8_NEXT accepts): for each lead
// byte, the length of its sequence (0: no lead byte) and the range its second byte must be in;
// every later byte is 80..BF. Overlong forms, surrogates and values past U+10FFFF are kept
// out by the second byte's range.
struct Utf8Lead {
  unsigned char length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

constexpr std::array<Utf8Lead, 256> kUtf8Leads = [] {
  std::array<Utf8Lead, 256> leads{};
  for (int b = 0; b < 0x80; ++b) leads[static_cast<size_t>(b)].length = 1;
  for (int b = 0xC2; b <= 0xDF; ++b) leads[static_cast<size_t>(b)].length = 2;
  for (int b = 0xE0; b <= 0xEF; ++b) leads[static_cast<size_t>(b)].length = 3;
  for (int b = 0xF0; b <= 0xF4; ++b) leads[static_cast<size_t>(b)].length = 4;
  leads[0xE0].second_low = 0xA0;   // no overlong three-byte form
  leads[0xED].second_high = 0x9F;  // no surrogate
  leads[0xF0].second_low = 0x90;   // no overlong four-byte form
  leads[0xF4].second_high = 0x8F;  // nothing past U+10FFFF
  return leads;
}();

constexpr bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes at `at` (of `length` in all) belong to the sequence starting there: the whole
// character when it is valid (returned as positive), or else the maximal subpart of a valid
// sequence, at least one byte, returned as negative. One U+FFFD stands for such a subpart, as in
// ICU's UTF-8 converter and U8_NEXT.
ptrdiff_t utf8_step(const unsigned char* bytes, size_t at, size_t length) {
  const Utf8Lead lead = kUtf8Leads[bytes[at]];
  if (lead.length <= 1) return lead.length == 1 ? 1 : -1;
  const size_t left = length - at;
  if (left < 2 || bytes[at + 1] < lead.second_low || bytes[at + 1] > lead.second_high) return -1;
  size_t taken = 2;
  while (taken < lead.length && taken < left && is_continuation(bytes[at + taken])) ++taken;
  return taken == lead.length ? static_cast<ptrdiff_t>(taken) : -static_cast<ptrdiff_t>(taken);
}

// The length of the longest prefix of `bytes` made of whole valid UTF-8 characters.
size_t valid_utf8_prefix(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t length = text.size();
  size_t at = 0;
  while (at < length) {
    // Runs of ASCII, which most text is, sixteen bytes at a time.
    while (at + 16 <= length) {
      uint64_t halves[2];
      std::memcpy(halves, bytes + at, sizeof halves);
      if (((halves[0] | halves[1]) & 0x8080808080808080ULL) != 0) break;
      at += 16;
    }
    if (at == length) break;
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    const ptrdiff_t step = utf8_step(bytes, at, length);
    if (step < 0) return at;
    at += static_cast<size_t>(step);
  }
  return length;
}

// `text` (without zero bytes) as valid UTF-8: each invalid sequence (its maximal subpart)
// becomes U+FFFD, the rest stays. Valid text comes back as it is, without a copy.
std::string utf8_repaired(std::string text) {
  size_t valid = valid_utf8_prefix(text);
  if (valid == text.size()) return text;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t length = text.size();
  std::string repaired;
  repaired.reserve(length + length / 2 + kReplacement.size());
  repaired.append(text, 0, valid);
  size_t at = valid;
  while (at < length) {
    const ptrdiff_t step = utf8_step(bytes, at, length);
    if (step < 0) {
      repaired.append(kReplacement);
      at += static_cast<size_t>(-step);
      continue;
    }
    // Valid again: the run of valid text up to the next invalid sequence goes in whole.
    valid = at + valid_utf8_prefix(std::string_view(text).substr(at));
    repaired.append(text, at, valid - at);
    at = valid;
  }
  return repaired;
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

std::string percent_decoded_bytes(std::string_view text) {
  std::string decoded(text.size(), '\0');
  char* out = decoded.data();
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const char c = *at;
    if (c != '%') {
      *out++ = c;
      ++at;
      continue;
    }
    const int high = end - at >= 3 ? kHexValues[static_cast<unsigned char>(at[1])] : -1;
    const int low = high >= 0 ? kHexValues[static_cast<unsigned char>(at[2])] : -1;
    if (low >= 0) {
      *out++ = static_cast<char>(high * 16 + low);
      at += 3;
    } else {
      // A "%" without two hexadecimal digits after it is an ordinary character.
      *out++ = '%';
      ++at;
    }
  }
  decoded.resize(static_cast<size_t>(out - decoded.data()));
  return decoded;
}

std::string percent_decode_utf8(std::string_view text) {
  // A zero byte in the text would end the decoded text there, and nothing before it looks past
  // it ("%" with a zero byte after it is an ordinary "%"), so the text is read up to it.
  std::string decoded = percent_decoded_bytes(text.substr(0, text.find('\0')));
  // "%00" would put a zero byte inside a text; it decodes to nothing.
  std::erase(decoded, '\0');
  return utf8_repaired(std::move(decoded));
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
//
// The characters that are ignored go first, in three steps as if each made a new text: spaces,
// then full-width spaces (E3 80 80) in what is left, then CR LF pairs in what is left of that.
// So "\r \n" is a CR LF pair, and so is "\r\u3000\n". The steps run together here, in one pass
// over the text, each holding back the bytes that may still begin what it removes; whole groups
// of four alphabet characters, when nothing is held back, are decoded straight from the text.
Bytes base64_decode(std::string_view text) {
  // For each byte, its six bits shifted into place for each of the four positions of a group;
  // bit 24 marks a byte outside the alphabet. A zero byte reads as "A", as a position past the
  // end does.
  struct Tables {
    std::array<std::array<uint32_t, 256>, 4> at{};
  };
  static constexpr Tables kTables = [] {
    Tables tables;
    constexpr uint32_t kOutside = 1U << 24;
    for (auto& position : tables.at) position.fill(kOutside);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i <= kAlphabet.size(); ++i) {
      const auto byte = i < kAlphabet.size() ? static_cast<unsigned char>(kAlphabet[i]) : 0;
      const auto value = static_cast<uint32_t>(i < kAlphabet.size() ? i : 0);
      for (size_t position = 0; position < 4; ++position) {
        tables.at[position][byte] = value << (18 - 6 * position);
      }
    }
    return tables;
  }();
  const auto& t0 = kTables.at[0];
  const auto& t1 = kTables.at[1];
  const auto& t2 = kTables.at[2];
  const auto& t3 = kTables.at[3];

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t length = text.size();
  // At most one group for every four characters left after the ignored ones go.
  Bytes output((length + 3) / 4 * 3, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());

  // The group being read: how many positions it has taken, how many of them (from its start)
  // are valid, whether it has stopped, and the bits of its valid characters.
  int position = 0;
  int valid = 0;
  bool stopped = false;
  uint32_t bits = 0;
  const auto end_group = [&] {
    const int kept = valid == 4 ? 3 : (valid >= 2 ? valid - 1 : 0);
    const unsigned char three[3] = {static_cast<unsigned char>(bits >> 16),
                                    static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits)};
    std::memcpy(out, three, static_cast<size_t>(kept));
    out += kept;
    position = valid = 0;
    stopped = false;
    bits = 0;
  };
  // A character of the text once the ignored ones are gone.
  const auto take = [&](unsigned char c) {
    if (!stopped) {
      const uint32_t value = kTables.at[static_cast<size_t>(position)][c];
      if (value >> 24 != 0) {
        stopped = true;
      } else {
        bits |= value;
        ++valid;
      }
    }
    if (++position == 4) end_group();
  };
  // The CR LF step: a CR waits for the byte after it.
  bool held_cr = false;
  const auto after_full_width_spaces = [&](unsigned char c) {
    if (held_cr) {
      held_cr = false;
      if (c == '\n') return;
      take('\r');
    }
    if (c == '\r') {
      held_cr = true;
    } else {
      take(c);
    }
  };
  // The full-width space step: how many bytes of E3 80 80 are held. Neither 80 can begin the
  // sequence again, so held bytes that turn out to be no full-width space pass on at once.
  int held_space_bytes = 0;
  const auto after_spaces = [&](unsigned char c) {
    if (held_space_bytes > 0) {
      if (c == 0x80) {
        held_space_bytes = held_space_bytes == 2 ? 0 : 2;
        return;
      }
      after_full_width_spaces(0xE3);
      if (held_space_bytes == 2) after_full_width_spaces(0x80);
      held_space_bytes = 0;
    }
    if (c == 0xE3) {
      held_space_bytes = 1;
    } else {
      after_full_width_spaces(c);
    }
  };

  size_t at = 0;
  while (at < length) {
    if (position == 0 && held_space_bytes == 0 && !held_cr) {
      // Alphabet characters pass every step as they are: whole groups straight from the text.
      while (at + 8 <= length) {
        const uint32_t first = t0[in[at]] | t1[in[at + 1]] | t2[in[at + 2]] | t3[in[at + 3]];
        const uint32_t second = t0[in[at + 4]] | t1[in[at + 5]] | t2[in[at + 6]] | t3[in[at + 7]];
        if (((first | second) >> 24) != 0) break;
        const unsigned char six[6] = {
            static_cast<unsigned char>(first >> 16), static_cast<unsigned char>(first >> 8),
            static_cast<unsigned char>(first),       static_cast<unsigned char>(second >> 16),
            static_cast<unsigned char>(second >> 8), static_cast<unsigned char>(second)};
        std::memcpy(out, six, sizeof six);
        out += 6;
        at += 8;
      }
      while (at + 4 <= length) {
        const uint32_t group = t0[in[at]] | t1[in[at + 1]] | t2[in[at + 2]] | t3[in[at + 3]];
        if ((group >> 24) != 0) break;
        const unsigned char three[3] = {static_cast<unsigned char>(group >> 16),
                                        static_cast<unsigned char>(group >> 8),
                                        static_cast<unsigned char>(group)};
        std::memcpy(out, three, sizeof three);
        out += 3;
        at += 4;
      }
      if (at == length) break;
    }
    const unsigned char c = in[at++];
    if (c != ' ') after_spaces(c);
  }
  // What the steps still hold passes on; a group left open is filled with "A".
  if (held_space_bytes > 0) {
    after_full_width_spaces(0xE3);
    if (held_space_bytes == 2) after_full_width_spaces(0x80);
  }
  if (held_cr) take('\r');
  while (position != 0) take('A');
  output.resize(static_cast<size_t>(out - reinterpret_cast<unsigned char*>(output.data())));
  return output;
}

Bytes gbk_to_utf16(std::string_view text, bool without_terminator) {
  const GbkText whole = bytes_as_text(text);
  if (whole.empty()) return {};
  return to_le_bytes(unicode::decode(whole, kCodePageGbk), !without_terminator);
}

std::string utf8_text(std::string_view bytes) {
  return utf8_repaired(std::string(bytes.substr(0, bytes.find('\0'))));
}

std::string big5_to_utf8_simplified(std::string_view bytes) {
  const std::u16string units = unicode::decode(bytes_as_text(bytes), kCodePageBig5);
  return unicode::encode(to_simplified(units), kCodePageUtf8);
}

std::string gbk_to_utf8(std::string_view text) {
  return unicode::encode(unicode::decode(text, kCodePageGbk), kCodePageUtf8);
}

std::string utf8_or_gbk_text(std::string_view bytes) {
  if (bytes.find('\0') == std::string_view::npos && utf8_text(bytes) == bytes) {
    return std::string(bytes);
  }
  return gbk_to_utf8(bytes);
}

}  // namespace quelmarv
