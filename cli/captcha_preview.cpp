/*
 * Makes a fetched captcha usable from a terminal: it saves the picture as a JPEG through the
 * shared image re-encoder, draws it with half-block characters in 24-bit ANSI colour, and creates
 * a uniquely named temporary file for it. half_block_drawing decodes the JPEG with libgd, scales
 * it to the column limit and samples two pixel rows for each text line.
 */
#include "cli/captcha_preview.h"

#include <gd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "text/image_reencode.h"

namespace quelmarv::cli {
namespace {

// Lets unique_ptr free a libgd image with gdImageDestroy on every return path, the early ones
// included.
struct GdImageDeleter {
  void operator()(gdImage* image) const { gdImageDestroy(image); }
};

struct Rgb {
  int red, green, blue;
};

Rgb pixel_colour(gdImage* image, int x, int y) {
  const int colour = gdImageGetPixel(image, x, y);
  return {gdImageRed(image, colour), gdImageGreen(image, colour), gdImageBlue(image, colour)};
}

// Builds a 24-bit colour escape: layer 38 sets the foreground and 48 the background, so (38, {255,
// 0, 0}) gives ESC[38;2;255;0;0m.
std::string ansi_colour(int layer, const Rgb& c) {
  return "\x1b[" + std::to_string(layer) + ";2;" + std::to_string(c.red) + ";" +
         std::to_string(c.green) + ";" + std::to_string(c.blue) + "m";
}

}  // namespace

bool save_captcha_jpeg(std::string_view picture, const std::string& path, Bytes& jpeg) {
  return reencode_image(picture, kImageJpeg, path, &jpeg);
}

std::string half_block_drawing(std::string_view jpeg, int max_columns) {
  if (jpeg.empty() || max_columns < 1) return {};
  std::unique_ptr<gdImage, GdImageDeleter> image(
      gdImageCreateFromJpegPtr(static_cast<int>(jpeg.size()), const_cast<char*>(jpeg.data())));
  if (!image) return {};
  const int width = gdImageSX(image.get());
  const int height = gdImageSY(image.get());
  const int columns = std::min(width, max_columns);
  // Keep the aspect ratio: a character cell is one pixel wide and two pixels high.
  const int rows = std::max(1, static_cast<int>(static_cast<long>(height) * columns / width));

  std::string out;
  constexpr std::string_view kUpperHalfBlock = "\u2580";
  // Example: a 200x100 picture with max_columns 80 gives columns 80 and rows 40, so 20 text lines;
  // column 10 samples x = 25, and the line for row 2 takes its top pixel from y = 5 and its bottom
  // from y = 7.
  for (int row = 0; row < rows; row += 2) {
    for (int column = 0; column < columns; ++column) {
      const int x = column * width / columns;
      const Rgb top = pixel_colour(image.get(), x, row * height / rows);
      out += ansi_colour(38, top);
      if (row + 1 < rows) {
        out += ansi_colour(48, pixel_colour(image.get(), x, (row + 1) * height / rows));
      } else {
        // With an odd row count the last line has no lower pixel, so its background is reset to
        // the terminal's default.
        out += "\x1b[49m";
      }
      out += kUpperHalfBlock;
    }
    out += "\x1b[0m\n";
  }
  return out;
}

std::string new_captcha_file() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string name =
      std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/quelmarv-captcha-XXXXXX.jpg";
  // mkstemps keeps the last 4 characters (".jpg") as a suffix, replaces the X's and creates the
  // file; the descriptor is closed at once because only the name is returned.
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) return {};
  close(fd);
  return name;
}

}  // namespace quelmarv::cli
