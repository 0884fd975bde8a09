#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/http_headers.h"

// The input: a Retry-After value, as a count of seconds or an HTTP date.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t kNow = 1'700'000'000;
  if (const auto wait = quelmarv::retry_after_wait(value, kNow)) {
    check(wait->count() >= 0);
    // A count reads back as itself, up to the century it is cut to.
    if (const auto seconds = quelmarv::decimal_count(value)) {
      check(static_cast<std::uint64_t>(wait->count()) <= *seconds);
    }
  }
  return 0;
}
