#pragma once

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

}  // namespace quelmarv
