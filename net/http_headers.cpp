/*
 * Reads the response header fields a download acts on: lookup by name, decimal counts,
 * Content-Range, the file name in Content-Disposition, the If-Range validator, Retry-After and
 * whether an answer is a web page. Content-Disposition goes through header_parameters, which
 * splits the value at semicolons outside quotes, then through extended_value for `filename*` or
 * plain_file_name for `filename`, each giving UTF-8 text. The readers take the server's text as it
 * came and answer nullopt, false, nullptr or empty for what they cannot read.
 */
#include "net/http_headers.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "text/encoding.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

std::string_view trim_blanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

bool is_valid_utf8(std::string_view bytes) {
  // Bytes count as valid only when they hold no zero byte and utf8_text hands them back unchanged.
  return bytes.find('\0') == std::string_view::npos && utf8_text(bytes) == bytes;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  // Each ISO-8859-1 byte is the code point of the same number, so a byte from 0x80 up becomes two
  // UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3 and then 0x80|0x29 = 0xA9.
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// One parameter of a header value such as Content-Disposition: its name in lower case and its
// value, a quoted string unquoted.
struct HeaderParameter {
  std::string name;
  std::string value;
};

// The value's first word (the disposition type) and its parameters, split at ";" outside
// quoted strings.
std::pair<std::string, std::vector<HeaderParameter>> header_parameters(std::string_view value) {
  std::string type;
  std::vector<HeaderParameter> parameters;
  bool is_first = true;
  std::size_t at = 0;
  // The `<=` lets an empty value, or one ending in ";", still make one last piece; after the final
  // piece `at` reaches size()+1 and the loop ends. For `attachment; filename="a;b.txt"` the type
  // is "attachment" and one parameter, filename, holds "a;b.txt".
  while (at <= value.size()) {
    // One piece: up to the next ";" that is not inside quotes.
    std::string name;
    bool has_equals = false;
    bool in_quotes = false;
    bool was_quoted = false;
    std::string raw;
    for (; at < value.size(); ++at) {
      const char c = value[at];
      if (in_quotes) {
        // Inside quotes a backslash takes the next byte as it is, so `\"` keeps a quote in the
        // value; a backslash as the very last byte is kept itself.
        if (c == '\\' && at + 1 < value.size()) {
          raw += value[++at];
        } else if (c == '"') {
          in_quotes = false;
        } else {
          raw += c;
        }
        continue;
      }
      if (c == ';') break;
      if (c == '=' && !has_equals) {
        has_equals = true;
        name = std::string(trim_blanks(raw));
        raw.clear();
        continue;
      }
      // A quote opens a quoted string only right after the "=" with nothing but blanks before it,
      // and those blanks are dropped; a quote anywhere else stays a plain byte.
      if (c == '"' && has_equals && trim_blanks(raw).empty()) {
        raw.clear();
        in_quotes = true;
        was_quoted = true;
        continue;
      }
      raw += c;
    }
    ++at;  // past the ";"
    std::string piece_value = was_quoted ? raw : std::string(trim_blanks(raw));
    // Only a first piece without "=" names the type; a later piece without "=", or one with an
    // empty name, is dropped. Names are lower-cased in ASCII only, so lookups compare them
    // exactly.
    if (is_first && !has_equals) {
      type = std::string(trim_blanks(raw));
    } else if (has_equals && !name.empty()) {
      std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      });
      parameters.push_back({.name = std::move(name), .value = std::move(piece_value)});
    }
    is_first = false;
  }
  return {type, parameters};
}

// An RFC 5987 value ("UTF-8'zh'%E4%B8%AD.txt") as UTF-8 text; nullopt for a charset other than
// UTF-8 and ISO-8859-1, or a value that is not of that form.
std::optional<std::string> extended_value(std::string_view value) {
  const std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view charset = trim_blanks(value.substr(0, first));
  // The charset is the text before the first quote, and the language tag between the quotes is
  // ignored: for "UTF-8'en'a%20b.txt" the bytes after the second quote decode to "a b.txt".
  const std::string bytes = percent_decoded_bytes(value.substr(second + 1));
  if (equal_any_case(charset, "UTF-8")) return utf8_text(bytes);
  // Up to a "%00", as utf8_text reads UTF-8.
  if (equal_any_case(charset, "ISO-8859-1")) {
    return latin1_to_utf8(bytes.substr(0, bytes.find('\0')));
  }
  return std::nullopt;
}

// A plain `filename`: some servers put percent escapes of UTF-8 there, as older browsers read
// them; others send raw GBK.
std::string plain_file_name(std::string_view value) {
  if (value.find('%') != std::string_view::npos) {
    std::string decoded = percent_decoded_bytes(value);
    const bool has_non_ascii = std::any_of(decoded.begin(), decoded.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x80;
    });
    // The decoded bytes win only when the escapes yield non-ASCII bytes that form UTF-8;
    // "50%25.txt" decodes to ASCII only, so the raw text, escape and all, goes to
    // utf8_or_gbk_text.
    if (has_non_ascii && is_valid_utf8(decoded)) return decoded;
  }
  return utf8_or_gbk_text(value);
}

}  // namespace

// The pointer points into `fields` and stays usable only while that vector lives unchanged; with
// repeated fields the earliest one wins.
const std::string* header_value(const std::vector<HeaderField>& fields, std::string_view name) {
  for (const HeaderField& f : fields) {
    if (equal_any_case(f.name, name)) return &f.value;
  }
  return nullptr;
}

std::optional<std::uint64_t> decimal_count(std::string_view text) {
  text = trim_blanks(text);
  // At most nineteen digits, so the largest value, 9999999999999999999, stays below 2^64 and the
  // sum cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim_blanks(value);
  if (!starts_with_any_case(value, "bytes ")) return std::nullopt;
  // Drops the six bytes of "bytes "; "bytes 0-499/1234" then splits at the dash and the slash into
  // first 0, last 499 and total 1234.
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> first = decimal_count(value.substr(0, dash));
  const std::optional<std::uint64_t> last = decimal_count(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{.first = *first, .last = *last, .total = std::nullopt};
  const std::string_view total = trim_blanks(value.substr(slash + 1));
  if (total != "*") {
    range.total = decimal_count(total);
    // A known total must exceed the last position: "bytes 0-9/10" passes, while "bytes 0-9/9" and
    // a total that is not a plain count are refused.
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

std::optional<std::string> content_disposition_name(std::string_view value) {
  const auto [type, parameters] = header_parameters(value);
  // Every `filename*` is tried before any `filename`, whatever their order in the header, and a
  // name that is blank or unreadable falls through to the next candidate.
  for (const HeaderParameter& p : parameters) {
    if (p.name != "filename*") continue;
    std::optional<std::string> name = extended_value(p.value);
    if (name && !trim_blanks(*name).empty()) return name;
  }
  for (const HeaderParameter& p : parameters) {
    if (p.name != "filename") continue;
    std::string name = plain_file_name(p.value);
    if (!trim_blanks(name).empty()) return name;
  }
  return std::nullopt;
}

std::string if_range_validator(const std::vector<HeaderField>& fields) {
  if (const std::string* etag = header_value(fields, "ETag")) {
    const std::string_view tag = trim_blanks(*etag);
    // Only a quoted tag passes here, so a weak tag starting "W/" is skipped and the Last-Modified
    // path is tried.
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') return std::string(tag);
  }
  const std::string* modified = header_value(fields, "Last-Modified");
  const std::string* date = header_value(fields, "Date");
  if (modified == nullptr || date == nullptr) return {};
  const time_t modified_at = curl_getdate(modified->c_str(), nullptr);
  const time_t dated = curl_getdate(date->c_str(), nullptr);
  // Last-Modified counts as strong only when Date is at least one second later; the same second,
  // or a date curl_getdate cannot read (negative), gives an empty validator.
  if (modified_at < 0 || dated < 0 || dated < modified_at + 1) return {};
  return std::string(trim_blanks(*modified));
}

bool is_web_page(const std::vector<HeaderField>& fields) {
  const std::string* type = header_value(fields, "Content-Type");
  if (type == nullptr) return false;
  const std::string_view media = trim_blanks(std::string_view(*type).substr(0, type->find(';')));
  if (!equal_any_case(media, "text/html") && !equal_any_case(media, "application/xhtml+xml")) {
    return false;
  }
  const std::string* disposition = header_value(fields, "Content-Disposition");
  // A missing disposition, or a type such as "inline", still counts as a web page; only
  // "attachment", in any case, is refused.
  return disposition == nullptr ||
         !equal_any_case(header_parameters(*disposition).first, "attachment");
}

std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, std::int64_t now) {
  if (const std::optional<std::uint64_t> seconds = decimal_count(value)) {
    // A century is as good as for ever, and keeps the figure far from overflowing.
    constexpr std::uint64_t kLongest = std::uint64_t{100} * 365 * 24 * 3600;
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(*seconds, kLongest)));
  }
  const std::string date(trim_blanks(value));
  if (date.empty()) return std::nullopt;
  const time_t at = curl_getdate(date.c_str(), nullptr);
  if (at < 0) return std::nullopt;
  // A date already past gives a zero wait, never a negative one; a plain count such as "120" took
  // the branch above and gives 120 seconds.
  return std::chrono::seconds(std::max<std::int64_t>(static_cast<std::int64_t>(at) - now, 0));
}

}  // namespace quelmarv
