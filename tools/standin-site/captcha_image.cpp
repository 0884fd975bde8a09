/*
 * Generates captcha codes and draws them as PNG or GIF bytes with libgd. random_captcha_code picks
 * four characters from kCodeAlphabet, and draw_captcha renders a code at half size, resamples it
 * up to kCaptchaWidth by kCaptchaHeight, adds pale lines and dots, and then encodes the result.
 * Both functions draw from the caller's mt19937_64, so a generator seeded the same way gives the
 * same codes and pictures. RAII wrappers free the gd images and the encoded buffer on every return
 * path.
 */
#include "tools/standin-site/captcha_image.h"

#include <gd.h>
#include <gdfontg.h>

#include <memory>

namespace quelmarv::standin {
namespace {

// Destroys a gd image when its ImagePtr goes, so the early returns in draw_captcha release both
// images.
struct ImageDeleter {
  void operator()(gdImage* image) const { gdImageDestroy(image); }
};
using ImagePtr = std::unique_ptr<gdImage, ImageDeleter>;

// The encoder's buffer is allocated by gd and must be returned through gdFree.
struct GdMemoryDeleter {
  void operator()(void* data) const { gdFree(data); }
};

constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// Both ends are included: uniform(rng, -3, 3) yields any of seven values.
int uniform(std::mt19937_64& rng, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng);
}

}  // namespace

std::string random_captcha_code(std::mt19937_64& rng) {
  std::string code(4, ' ');
  for (char& c : code) {
    // Each character is drawn on its own over indexes 0 to size-1, so a code can repeat a
    // character.
    c = kCodeAlphabet[static_cast<std::size_t>(
        uniform(rng, 0, static_cast<int>(kCodeAlphabet.size()) - 1))];
  }
  return code;
}

std::string draw_captcha(std::string_view code, ImageFormat format, std::mt19937_64& rng) {
  // The built-in fonts are small: draw at half size, then scale up to the picture's size.
  constexpr int kHalfWidth = kCaptchaWidth / 2;
  // Rounds up, so the height of 53 gives 27 and the width of 96 gives 48.
  constexpr int kHalfHeight = (kCaptchaHeight + 1) / 2;
  ImagePtr small(gdImageCreateTrueColor(kHalfWidth, kHalfHeight));
  ImagePtr picture(gdImageCreateTrueColor(kCaptchaWidth, kCaptchaHeight));
  // If either allocation fails the result is empty, which the header treats as the only failure.
  if (!small || !picture) return {};

  const int background = gdTrueColor(uniform(rng, 235, 250), uniform(rng, 235, 250), 245);
  gdImageFilledRectangle(small.get(), 0, 0, kHalfWidth - 1, kHalfHeight - 1, background);
  gdFontPtr font = gdFontGetGiant();
  const int advance = font->w + 1;
  // Each character takes the font width plus one pixel, and x starts so that the whole run is
  // centred.
  int x = (kHalfWidth - advance * static_cast<int>(code.size())) / 2;
  for (char c : code) {
    const int ink = gdTrueColor(uniform(rng, 10, 90), uniform(rng, 10, 70), uniform(rng, 60, 140));
    const int y = (kHalfHeight - font->h) / 2 + uniform(rng, -3, 3);
    // Each character gets its own ink, a vertical jitter of up to 3 pixels and a horizontal jitter
    // of up to 1 pixel.
    gdImageChar(small.get(), font, x + uniform(rng, -1, 1), y, static_cast<unsigned char>(c), ink);
    x += advance;
  }
  gdImageCopyResampled(picture.get(), small.get(), 0, 0, 0, 0, kCaptchaWidth, kCaptchaHeight,
                       kHalfWidth, kHalfHeight);

  // Light noise: a few pale lines and scattered dots that leave the characters readable.
  for (int i = 0; i < 4; ++i) {
    const int pale =
        gdTrueColor(uniform(rng, 150, 210), uniform(rng, 150, 210), uniform(rng, 150, 210));
    gdImageLine(picture.get(), uniform(rng, 0, kCaptchaWidth - 1),
                uniform(rng, 0, kCaptchaHeight - 1), uniform(rng, 0, kCaptchaWidth - 1),
                uniform(rng, 0, kCaptchaHeight - 1), pale);
  }
  for (int i = 0; i < 150; ++i) {
    const int dot =
        gdTrueColor(uniform(rng, 100, 220), uniform(rng, 100, 220), uniform(rng, 100, 220));
    gdImageSetPixel(picture.get(), uniform(rng, 0, kCaptchaWidth - 1),
                    uniform(rng, 0, kCaptchaHeight - 1), dot);
  }

  int size = 0;
  // The format chooses the encoder, which reports the buffer's length through size.
  std::unique_ptr<void, GdMemoryDeleter> data(format == ImageFormat::kGif
                                                  ? gdImageGifPtr(picture.get(), &size)
                                                  : gdImagePngPtr(picture.get(), &size));
  // A null buffer or a non-positive size is treated as an encoder failure.
  if (!data || size <= 0) return {};
  return std::string(static_cast<const char*>(data.get()), static_cast<std::size_t>(size));
}

}  // namespace quelmarv::standin
