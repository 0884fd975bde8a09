#pragma once

#include <string>
#include <string_view>

namespace quelmarv {

// `text` made safe to write to a terminal or into one tab-separated field: control characters
// (C0, DEL and C1) are written as escapes ("\t", "\r", "\n", "\x1b", "\u009b"), and so are the
// bidirectional controls U+202A..U+202E and U+2066..U+2069 ("\u202e"), which would reorder what
// the terminal shows after them, and every byte that is not part of valid UTF-8 ("\xff");
// everything else stays as it is.
std::string terminal_safe(std::string_view text);

// Whether `text` holds a control character (C0, DEL or C1) or a byte that is not valid UTF-8:
// a link like that is never handed on. Bidirectional controls do not count: they change only how
// text is shown, and terminal_safe escapes them wherever a link is shown.
bool holds_control_character(std::string_view text);

}  // namespace quelmarv
