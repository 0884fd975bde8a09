#include "text/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmarv {
namespace {

TEST(TerminalTextTest, EscapesWhatATerminalWouldObeyAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"文档 🎬 Ünïcödé.pdf", "文档 🎬 Ünïcödé.pdf"},
      {"a\tb\rc\nd", "a\\tb\\rc\\nd"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"del\x7f", "del\\x7f"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"c1 \xc2\x9b"
       "31m \xc2\x85",
       "c1 \\u009b31m \\u0085"},
      {"\xc2\xa0", "\xc2\xa0"},  // a no-break space is text
      // Bytes that are not UTF-8: a lone byte, an overlong "/", a surrogate, a cut sequence.
      {"\xff", "\\xff"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xe6\x96", "\\xe6\\x96"},
  };
  for (const auto& [text, safe] : cases) {
    EXPECT_EQ(terminal_safe(text), safe) << safe;
    EXPECT_EQ(holds_control_character(text), text != safe) << safe;
  }
}

}  // namespace
}  // namespace quelmarv
