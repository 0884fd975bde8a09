#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelmarv {

// The bidirectional controls: the Arabic letter mark U+061C, the marks U+200E and U+200F, the
// embeddings and overrides U+202A..U+202E and the isolates U+2066..U+2069. They change only how
// the text around them is shown, and so let one name pass for another: "invoice\u202etxt.exe"
// shows as "invoiceexe.txt". The length in bytes of the one whose UTF-8 `text` begins with (2 for
// U+061C, else 3); 0 when it begins with none.
std::size_t bidi_control_length(std::string_view text);

// `text` made safe to write to a terminal or into one tab-separated field: control characters
// (C0, DEL and C1) are written as escapes ("\t", "\r", "\n", "\x1b", "\u009b"), and so are the
// bidirectional controls ("\u202e", "\u061c"), which would reorder what the terminal shows
// around them, and every byte that is not part of valid UTF-8 ("\xff"); everything else stays as
// it is.
std::string terminal_safe(std::string_view text);

// Whether `text` holds a control character (C0, DEL or C1) or a byte that is not valid UTF-8:
// a link like that is never handed on. Bidirectional controls do not count: they change only how
// text is shown, and terminal_safe escapes them wherever a link is shown.
bool holds_control_character(std::string_view text);

}  // namespace quelmarv
