#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/http_headers.h"

// The input: a Content-Range value (or a Content-Length, read as a count).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  if (const auto range = quelmarv::parse_content_range(value)) {
    check(range->first <= range->last);
    check(!range->total || *range->total > range->last);
    // What was read is what was written: the figures give back a value that reads the same.
    const std::string again = "bytes " + std::to_string(range->first) + "-" +
                              std::to_string(range->last) + "/" +
                              (range->total ? std::to_string(*range->total) : std::string("*"));
    check(quelmarv::parse_content_range(again) == range);
  }
  if (const auto count = quelmarv::decimal_count(value)) {
    check(std::to_string(*count).size() <= 19);
  }
  return 0;
}
