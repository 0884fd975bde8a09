#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/encoding.h"
#include "text/pattern_matcher.h"

// The input holds a flags byte, then the pattern and the subject separated by a 0x01 byte.
// Every match and group must be the bytes of the subject at the position reported for it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.find('\x01');
  if (cut == std::string_view::npos || cut > 64) return 0;
  const std::string_view pattern = rest.substr(0, cut);
  const std::string_view subject = rest.substr(cut + 1);

  quelmarv::PatternMatcher matcher;
  const bool ran =
      matcher.execute(pattern, subject, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0);
  const int count = matcher.match_count();
  if (!ran && count != 0) std::abort();
  const int groups = matcher.submatch_count();
  // No match spans an invalid sequence, so every match of a run is valid UTF-8.
  const bool valid_subject = quelmarv::utf8_text(subject) == subject;
  for (int i = 1; i <= count; ++i) {
    int position = -1;
    const std::string text = matcher.match_text(i, &position);
    if (position < 0 || subject.substr(static_cast<size_t>(position), text.size()) != text) {
      std::abort();
    }
    if (valid_subject && quelmarv::utf8_text(text) != text) std::abort();
    for (int k = 1; k <= groups; ++k) {
      const std::string group = matcher.submatch_text(i, k, &position);
      if (position == -1 ? !group.empty()
                         : subject.substr(static_cast<size_t>(position), group.size()) != group) {
        std::abort();
      }
    }
  }
  (void)matcher.replace("[$1$&]");
  const quelmarv::PatternMatcher copy = matcher;
  if (copy.match_count() != count) std::abort();
  return 0;
}
