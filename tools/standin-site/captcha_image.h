#pragma once

// The captcha picture: a four-character code drawn with light noise.

#include <random>
#include <string>
#include <string_view>

namespace quelmarv::standin {

enum class ImageFormat { kPng, kGif };

inline constexpr int kCaptchaWidth = 96;
inline constexpr int kCaptchaHeight = 53;

// Four characters from a set without look-alikes (no 0/O, 1/I/L).
std::string random_captcha_code(std::mt19937_64& rng);

// The encoded picture of `code`; empty only if the image library fails.
std::string draw_captcha(std::string_view code, ImageFormat format, std::mt19937_64& rng);

}  // namespace quelmarv::standin
