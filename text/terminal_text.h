#pragma once

#include <string>
#include <string_view>

namespace quelmarv {

// `text` made safe to write to a terminal or into one tab-separated field: control characters
// (C0, DEL and C1) are written as escapes ("\t", "\r", "\n", "\x1b", "\u009b"), as is every byte
// that is not part of valid UTF-8 ("\xff"); everything else stays as it is.
std::string terminal_safe(std::string_view text);

// Whether `text` holds a control character (C0, DEL or C1) or a byte that is not valid UTF-8:
// a link like that is never handed on.
bool holds_control_character(std::string_view text);

}  // namespace quelmarv
