#pragma once

#include <string>
#include <string_view>

#include "text/text_types.h"

namespace quelmarv::cli {

// The captcha picture as a JPEG file at `path`; false (nothing written) when the bytes are not
// a picture. `jpeg` receives the file's bytes.
bool save_captcha_jpeg(std::string_view picture, const std::string& path, Bytes& jpeg);

// The picture drawn with upper half blocks in 24-bit colour, two pixel rows a text line, at
// most `max_columns` wide; empty when the bytes are not a JPEG picture.
std::string half_block_drawing(std::string_view jpeg, int max_columns);

// A new empty file for the captcha in the temporary folder; empty when none can be made.
std::string new_captcha_file();

}  // namespace quelmarv::cli
