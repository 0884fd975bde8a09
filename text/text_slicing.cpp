#include "text/text_slicing.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quelmarv {

namespace {

// The placeholder for a double quote inside a marker, in UTF-8 and in GBK.
constexpr std::string_view kQuoteMarker = "#引号";
constexpr std::string_view kGbkQuoteMarker = "#\xD2\xFD\xBA\xC5";

constexpr bool is_lead_byte(unsigned char byte) {
  return byte >= 0x80;
}

constexpr unsigned char fold_ascii(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

bool same_folded(char x, char y) {
  return fold_ascii(static_cast<unsigned char>(x)) == fold_ascii(static_cast<unsigned char>(y));
}

bool equal_folded(const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

constexpr bool is_ascii_letter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// 0-based offset of the first hit at or after `from`, stepping over the second byte of
// double-byte characters; npos when there is none. `wanted` is not empty.
//
// Bytes that could begin a hit are found with memchr, and such a byte counts only where a
// character starts. From `known` (a character start) on, every byte starts a character or ends
// one, and a byte below 0x80 that follows another byte below 0x80 (or `known` itself) is a
// character of its own; so the start of the character holding a candidate is found by going
// back to such a byte and stepping forward. `known` only moves forward, so the whole scan reads
// each byte a bounded number of times.
size_t gbk_scan(std::string_view text, std::string_view wanted, size_t from, bool ignore_case) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto* want = reinterpret_cast<const unsigned char*>(wanted.data());
  const size_t n = wanted.size();
  constexpr size_t npos = std::string_view::npos;
  if (text.size() < n) return npos;
  const size_t last = text.size() - n;

  const unsigned char first = want[0];
  const bool two_firsts = ignore_case && is_ascii_letter(first);
  const auto other_case = static_cast<unsigned char>(first ^ 0x20);
  const auto find = [&](unsigned char byte, size_t at) -> size_t {
    if (at > last) return npos;
    const void* hit = std::memchr(bytes + at, byte, last + 1 - at);
    return hit == nullptr ? npos
                          : static_cast<size_t>(static_cast<const unsigned char*>(hit) - bytes);
  };
  const auto rest_matches = [&](size_t at) {
    return ignore_case ? equal_folded(bytes + at + 1, want + 1, n - 1)
                       : std::memcmp(bytes + at + 1, want + 1, n - 1) == 0;
  };

  size_t known = from;
  size_t next_first = find(first, from);
  size_t next_other = two_firsts ? find(other_case, from) : npos;
  while (true) {
    const size_t candidate = std::min(next_first, next_other);
    if (candidate == npos) return npos;
    size_t start = candidate;
    while (start > known &&
           !(bytes[start - 1] < 0x80 && (start - 1 == known || bytes[start - 2] < 0x80))) {
      --start;
    }
    while (start < candidate) start += is_lead_byte(bytes[start]) ? 2 : 1;
    if (start == candidate) {
      if (rest_matches(candidate)) return candidate;
      start += is_lead_byte(bytes[candidate]) ? 2 : 1;
    }
    known = start;
    if (next_first < known) next_first = find(first, known);
    if (next_other < known) next_other = find(other_case, known);
  }
}

// 0-based offset of the first hit at or after `from`, or npos; `wanted` is not empty. The
// first byte (in either case) is found with memchr and the rest compared in place.
size_t utf8_scan(std::string_view text, std::string_view wanted, size_t from, bool ignore_case) {
  constexpr size_t npos = std::string_view::npos;
  if (!ignore_case) return text.find(wanted, from);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto* want = reinterpret_cast<const unsigned char*>(wanted.data());
  const size_t n = wanted.size();
  if (text.size() < n || from > text.size() - n) return npos;
  const size_t last = text.size() - n;
  const unsigned char first = want[0];
  const bool two_firsts = is_ascii_letter(first);
  const auto other_case = static_cast<unsigned char>(first ^ 0x20);
  const auto find = [&](unsigned char byte, size_t at) -> size_t {
    if (at > last) return npos;
    const void* hit = std::memchr(bytes + at, byte, last + 1 - at);
    return hit == nullptr ? npos
                          : static_cast<size_t>(static_cast<const unsigned char*>(hit) - bytes);
  };
  size_t next_first = find(first, from);
  size_t next_other = two_firsts ? find(other_case, from) : npos;
  while (true) {
    const size_t candidate = std::min(next_first, next_other);
    if (candidate == npos) return npos;
    if (equal_folded(bytes + candidate + 1, want + 1, n - 1)) return candidate;
    if (candidate == next_first) next_first = find(first, candidate + 1);
    if (candidate == next_other) next_other = find(other_case, candidate + 1);
  }
}

using Scan = size_t (*)(std::string_view, std::string_view, size_t, bool);

int search_with(Scan scan, std::string_view text, std::string_view wanted, std::optional<int> start,
                bool ignore_case) {
  size_t from = 0;
  if (start && *start > 1) from = static_cast<size_t>(*start) - 1;
  if (from >= text.size()) return -1;
  // An empty wanted text is found at the very beginning, wherever the scan would start.
  if (wanted.empty()) return 1;
  const size_t hit = scan(text, wanted, from, ignore_case);
  return hit == std::string_view::npos ? -1 : static_cast<int>(hit) + 1;
}

std::string replace_with(Scan scan, std::string_view text, std::string_view old_text,
                         std::string_view new_text) {
  if (old_text.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  size_t copied = 0;
  size_t from = 0;
  while (true) {
    const size_t hit = scan(text, old_text, from, false);
    if (hit == std::string_view::npos) break;
    result.append(text.substr(copied, hit - copied));
    result.append(new_text);
    copied = from = hit + old_text.size();
  }
  result.append(text.substr(copied));
  return result;
}

std::string with_quotes(Scan scan, std::string_view marker, std::string_view quote_marker) {
  return replace_with(scan, marker, quote_marker, "\"");
}

std::string between_with(Scan scan, std::string_view quote_marker, std::string_view text,
                         std::string_view left, std::string_view right, std::optional<int> start,
                         bool case_sensitive) {
  const std::string left_marker = with_quotes(scan, left, quote_marker);
  const std::string right_marker = with_quotes(scan, right, quote_marker);
  const bool ignore_case = !case_sensitive;
  const int p = search_with(scan, text, left_marker, start, ignore_case);
  if (p == -1) return {};
  const std::string_view remainder = text.substr(static_cast<size_t>(p) - 1 + left_marker.size());
  const int q = search_with(scan, remainder, right_marker, std::nullopt, ignore_case);
  if (q == -1) return {};
  return std::string(remainder.substr(0, static_cast<size_t>(q) - 1));
}

std::string before_with(Scan scan, std::string_view text, std::string_view marker, int start,
                        bool ignore_case) {
  const int p = search_with(scan, text, marker, start < 1 ? 1 : start, ignore_case);
  if (p == -1) return {};
  return std::string(text.substr(0, static_cast<size_t>(p) - 1));
}

}  // namespace

int text_search(std::string_view text, std::string_view wanted, std::optional<int> start,
                bool ignore_case) {
  return search_with(utf8_scan, text, wanted, start, ignore_case);
}

std::string text_between(std::string_view text, std::string_view left, std::string_view right,
                         std::optional<int> start, bool case_sensitive) {
  return between_with(utf8_scan, kQuoteMarker, text, left, right, start, case_sensitive);
}

std::string text_before(std::string_view text, std::string_view marker, int start,
                        bool ignore_case) {
  return before_with(utf8_scan, text, marker, start, ignore_case);
}

std::string replace_all(std::string_view text, std::string_view old_text,
                        std::string_view new_text) {
  return replace_with(utf8_scan, text, old_text, new_text);
}

int gbk_text_search(std::string_view text, std::string_view wanted, std::optional<int> start,
                    bool ignore_case) {
  return search_with(gbk_scan, text, wanted, start, ignore_case);
}

GbkText gbk_text_between(std::string_view text, std::string_view left, std::string_view right,
                         std::optional<int> start, bool case_sensitive) {
  return between_with(gbk_scan, kGbkQuoteMarker, text, left, right, start, case_sensitive);
}

GbkText gbk_text_before(std::string_view text, std::string_view marker, int start,
                        bool ignore_case) {
  return before_with(gbk_scan, text, marker, start, ignore_case);
}

GbkText gbk_replace_all(std::string_view text, std::string_view old_text,
                        std::string_view new_text) {
  return replace_with(gbk_scan, text, old_text, new_text);
}

Bytes zero_bytes(int n) {
  return n > 0 ? Bytes(static_cast<size_t>(n), '\0') : Bytes();
}

std::string space_text(int n) {
  return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

bool equal_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_any_case(a, b);
}

bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), same_folded);
}

std::size_t find_any_case(std::string_view text, std::string_view wanted) {
  const auto it = std::search(text.begin(), text.end(), wanted.begin(), wanted.end(), same_folded);
  return it == text.end() && !wanted.empty() ? std::string_view::npos
                                             : static_cast<std::size_t>(it - text.begin());
}

}  // namespace quelmarv
