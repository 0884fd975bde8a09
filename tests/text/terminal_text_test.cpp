#include "text/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmarv {
namespace {

// Whether `text` holds a bidirectional control, U+202A..U+202E or U+2066..U+2069. Their UTF-8
// bytes cannot appear inside another character's, so a byte search finds exactly them.
bool holds_bidi_control(std::string_view text) {
  for (std::size_t at = text.find("\xe2"); at != std::string_view::npos;
       at = text.find("\xe2", at + 1)) {
    const std::string_view rest = text.substr(at);
    if (rest.size() < 3) break;
    const auto second = static_cast<unsigned char>(rest[1]);
    const auto third = static_cast<unsigned char>(rest[2]);
    if ((second == 0x80 && third >= 0xaa && third <= 0xae) ||
        (second == 0x81 && third >= 0xa6 && third <= 0xa9)) {
      return true;
    }
  }
  return false;
}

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
      {"\xc2\x9f", "\\u009f"},   // the last C1 control
      {"\xc2\xa0", "\xc2\xa0"},  // a no-break space is text
      // Bidirectional controls, which would reorder what follows them on the screen; the
      // marks and characters just outside both ranges are text.
      {"invoice\xe2\x80\xae"
       "fdp.exe",
       "invoice\\u202efdp.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6"
       "a\xe2\x81\xa7"
       "b\xe2\x81\xa8"
       "c\xe2\x81\xa9",
       "\\u2066a\\u2067b\\u2068c\\u2069"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8f",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8f"},
      // Bytes that are not UTF-8: a lone byte, an overlong "/", a surrogate, a cut sequence.
      {"\xff", "\\xff"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xe6\x96", "\\xe6\\x96"},
  };
  for (const auto& [text, safe] : cases) {
    EXPECT_EQ(terminal_safe(text), safe) << safe;
    // A link is refused for a control character, not for a bidirectional control.
    EXPECT_EQ(holds_control_character(text), text != safe && !holds_bidi_control(text)) << safe;
  }
}

}  // namespace
}  // namespace quelmarv
