#include "text/terminal_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quelmarv {
namespace {

// The UTF-8 of every bidirectional control: U+061C, U+200E, U+200F, U+202A..U+202E and
// U+2066..U+2069.
constexpr std::string_view kBidiControls[] = {
    "\xd8\x9c",     "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac",
    "\xe2\x80\xad", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9",
};

// A lead byte (D8, E2) is never read as part of another character, so a byte search finds
// exactly them.
bool holds_bidi_control(std::string_view text) {
  for (const std::string_view control : kBidiControls) {
    if (text.find(control) != std::string_view::npos) return true;
  }
  return false;
}

TEST(TerminalTextTest, EscapesWhatATerminalWouldObeyAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"文档 🎬 Ünïcödé.pdf", "文档 🎬 Ünïcödé.pdf"},
      {"a\tb\rc\nd", "a\\tb\\rc\\nd"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"del\x7f", "del\\x7f"},
      {"us\x1f.txt", "us\\x1f.txt"},  // the last C0 control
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
      {"\xd8\x9c"
       "1\xe2\x80\x8e"
       "2\xe2\x80\x8f",
       "\\u061c1\\u200e2\\u200f"},
      {"\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Bytes that are not UTF-8: a lone byte, an overlong "/", a surrogate, a cut sequence.
      {"\xff", "\\xff"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xe6\x96", "\\xe6\\x96"},
  };
  for (const auto& [text, safe] : cases) {
    EXPECT_EQ(terminal_safe(text), safe) << safe;
    // What a name made into a path part takes out: the control the text begins with.
    const auto first = std::ranges::find_if(
        kBidiControls, [&](std::string_view control) { return text.starts_with(control); });
    EXPECT_EQ(bidi_control_length(text), first == std::end(kBidiControls) ? 0 : first->size())
        << safe;
    // A link is refused for a control character, not for a bidirectional control.
    EXPECT_EQ(holds_control_character(text), text != safe && !holds_bidi_control(text)) << safe;
  }
}

}  // namespace
}  // namespace quelmarv
