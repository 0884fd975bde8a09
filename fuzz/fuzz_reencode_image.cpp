#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/image_reencode.h"

// The first byte chooses the format number (0 to 7, so unknown numbers are tried too); the rest
// is the picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int format = data[0] % 8;
  const std::string_view image(reinterpret_cast<const char*>(data + 1), size - 1);
  quelmarv::Bytes output = "unchanged";
  const bool converted = quelmarv::reencode_image(image, format, {}, &output);
  if (!converted && output != "unchanged") std::abort();
  if (converted && (output.empty() || format < 1 || format > 5)) std::abort();

  // The header check, with the default budget and with a small one that the first byte picks,
  // so that refusals are reached on small inputs too.
  using quelmarv::ImageCheck;
  const quelmarv::ImageBudget small{uint64_t{data[0]} * 16, data[0] % 5};
  for (const quelmarv::ImageBudget& budget : {quelmarv::ImageBudget{}, small}) {
    const ImageCheck check = quelmarv::check_image_budget(image, budget);
    const bool refused = check == ImageCheck::kTooManyPixels || check == ImageCheck::kTooManyScans;
    if (!refused) continue;
    // A refused picture is never decoded, and nothing is written.
    quelmarv::Bytes jpeg = "unchanged";
    if (quelmarv::reencode_captcha(image, &jpeg, budget) || jpeg != "unchanged") std::abort();
  }
  // Without a budget nothing is refused; with the default one, whatever the captcha path
  // converts is a JPEG.
  const quelmarv::ImageBudget unlimited{UINT64_MAX, INT32_MAX};
  const ImageCheck unlimited_check = quelmarv::check_image_budget(image, unlimited);
  if (unlimited_check != ImageCheck::kOk && unlimited_check != ImageCheck::kUnknown) std::abort();
  if (format == quelmarv::kImageJpeg) {
    quelmarv::Bytes jpeg;
    if (quelmarv::reencode_captcha(image, &jpeg) && jpeg.substr(0, 2) != "\xFF\xD8") std::abort();
  }
  return 0;
}
