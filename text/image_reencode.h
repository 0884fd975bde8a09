#pragma once

#include <cstdint>
#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// Format numbers of reencode_image.
enum ImageFormat : int {
  kImageBmp = 1,
  kImageJpeg = 2,
  kImageGif = 3,
  kImageTiff = 4,
  kImagePng = 5,
};

// Decodes `image` (BMP, JPEG, GIF, TIFF or PNG) and encodes it in `format`. On success writes
// the encoded bytes to `output` (when given; it may alias `image`) and, when `file_name` is
// not blank after trimming spaces, to the file named by the untrimmed `file_name`. On false
// (undecodable bytes, an unknown format, a failed encoding) nothing is written.
bool reencode_image(std::string_view image, int format, std::string_view file_name = {},
                    Bytes* output = nullptr);

// What a captcha picture may cost to decode, judged from its headers alone.
struct ImageBudget {
  // Width times height, of the whole picture and of each frame a header names.
  std::uint64_t max_pixels = 4'000'000;
  // Scans (SOS markers) in a JPEG, progressive or not: a progressive decoder goes over the whole
  // picture again for each one, so a small file of many empty scans takes very long to decode.
  // The usual progressive JPEG has 10 (6 for grey), a baseline one 1 (3 when not interleaved).
  int max_jpeg_scans = 32;
};

enum class ImageCheck {
  kOk,             // a format the check reads, and nothing found over the budget
  kTooManyPixels,  // a header claims more pixels than the budget allows
  kTooManyScans,   // a JPEG with more scans than the budget allows
  kUnknown,        // no format the check reads: left to reencode_image, which refuses it too
};

// Reads only the headers of `image`, before anything decodes it, in time linear in its size and
// without allocating: JPEG (every frame header's size, and the scans, found by walking the
// marker segments and skipping entropy-coded data with its stuffed FF 00 bytes and restart
// markers), PNG (IHDR), GIF (the logical screen and every image descriptor), BMP (the header's
// size, a negative height taken as its magnitude) and TIFF (the first directory, the one libgd
// decodes; libtiff and libgd guard the rest). The formats are told apart by the signatures
// reencode_image uses. A header that is cut off or holds no size counts as within the budget:
// reencode_image's own guard refuses a picture whose size it cannot read.
ImageCheck check_image_budget(std::string_view image, const ImageBudget& budget = {});

// For a captcha picture from the site: check_image_budget, then, unless it refuses the picture,
// reencode_image to JPEG (into `jpeg` and, when `file_name` is not blank, that file). False
// when the budget refuses the picture or reencode_image fails; nothing is written then.
bool reencode_captcha(std::string_view image, Bytes* jpeg, const ImageBudget& budget = {},
                      std::string_view file_name = {});

}  // namespace quelmarv
