#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_engine.h"

namespace quelmarv {

// Readers of the response header fields that a download goes by. Each takes what a server sent,
// whatever it is, and answers nullopt (or false) for a value it cannot read; none throws.

// The value of the first field named `name` (any case); nullptr when there is none.
const std::string* header_value(const std::vector<HeaderField>& fields, std::string_view name);

// A decimal count such as Content-Length's, blanks around it allowed; nullopt for anything else
// (a sign, other characters, more than 19 digits).
std::optional<std::uint64_t> decimal_count(std::string_view text);

// "Content-Range: bytes FIRST-LAST/TOTAL" ("*" for an unknown total). LAST is never below
// FIRST, and a known TOTAL is above LAST.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;

  bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// The file's name that a Content-Disposition value gives (`filename*` in UTF-8 or ISO-8859-1
// first, then `filename`: percent escapes of UTF-8 there as older browsers read them, else the
// bytes as UTF-8, else as GBK), before it is made safe; nullopt when it gives none.
std::optional<std::string> content_disposition_name(std::string_view value);

// The validator a client may send in If-Range for this answer (RFC 9110): its entity tag when
// that is strong (not "W/..."), else its Last-Modified date when the answer's Date shows it to be
// strong (at least a second later); empty when it has neither.
std::string if_range_validator(const std::vector<HeaderField>& fields);

// How long a Retry-After value asks to wait from `now` (seconds since the epoch): a count of
// seconds, or an HTTP date (none when it has passed); nullopt for what is neither.
std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, std::int64_t now);

// Whether an answer is a web page: HTML, and not sent as an attachment.
bool is_web_page(const std::vector<HeaderField>& fields);

}  // namespace quelmarv
