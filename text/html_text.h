#pragma once

#include <string>
#include <string_view>

namespace quelmarv {

// The text a browser shows for a piece of a page's markup, as UTF-8: tags ("<b>", "</font>",
// "<!-- -->", "<?xml ...?>") removed, character references decoded (named ones such as "&amp;"
// and "&nbsp;", decimal "&#38;", hexadecimal "&#x26;"), everything else as it stands. A
// reference to no character (zero, a surrogate, beyond U+10FFFF) gives U+FFFD; an unknown name,
// or a "<" that opens no tag, stays as written. Text without "<" or "&" comes back unchanged.
std::string html_text(std::string_view markup);
// The same, appended to `out`.
void append_html_text(std::string& out, std::string_view markup);

}  // namespace quelmarv
