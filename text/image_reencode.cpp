#include "text/image_reencode.h"

#include <dlfcn.h>
#include <gd.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

namespace quelmarv {

namespace {

void quiet_gd_errors(int /*priority*/, const char* /*format*/, va_list /*args*/) {}

// libgd, loaded with the first picture rather than with the program: it brings the image
// libraries it was built with (HEIF, AVIF, WebP, the AV1 and H.265 codecs, libtiff), whose
// loading alone keeps about 4 MB resident in a program that may never show a captcha. Loaded
// once and kept for the life of the process; its messages (and libtiff's) are silenced.
struct GdLibrary {
  decltype(&gdImageCreateFromPngPtr) create_from_png = nullptr;
  decltype(&gdImageCreateFromGifPtr) create_from_gif = nullptr;
  decltype(&gdImageCreateFromJpegPtrEx) create_from_jpeg = nullptr;
  decltype(&gdImageCreateFromBmpPtr) create_from_bmp = nullptr;
  decltype(&gdImageCreateFromTiffPtr) create_from_tiff = nullptr;
  decltype(&gdImageBmpPtr) bmp = nullptr;
  decltype(&gdImageJpegPtr) jpeg = nullptr;
  decltype(&gdImageGifPtr) gif = nullptr;
  decltype(&gdImageTiffPtr) tiff = nullptr;
  decltype(&gdImagePngPtr) png = nullptr;
  decltype(&gdImagePaletteToTrueColor) palette_to_true_color = nullptr;
  decltype(&gdImageDestroy) destroy = nullptr;
  decltype(&gdFree) free = nullptr;
};

template <class Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

std::optional<GdLibrary> load_gd() {
  void* gd = dlopen(QUELMARV_GD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (gd == nullptr) return std::nullopt;
  GdLibrary library;
  decltype(&gdSetErrorMethod) set_error_method = nullptr;
  const bool bound =
      bind(gd, "gdImageCreateFromPngPtr", library.create_from_png) &&
      bind(gd, "gdImageCreateFromGifPtr", library.create_from_gif) &&
      bind(gd, "gdImageCreateFromJpegPtrEx", library.create_from_jpeg) &&
      bind(gd, "gdImageCreateFromBmpPtr", library.create_from_bmp) &&
      bind(gd, "gdImageCreateFromTiffPtr", library.create_from_tiff) &&
      bind(gd, "gdImageBmpPtr", library.bmp) && bind(gd, "gdImageJpegPtr", library.jpeg) &&
      bind(gd, "gdImageGifPtr", library.gif) && bind(gd, "gdImageTiffPtr", library.tiff) &&
      bind(gd, "gdImagePngPtr", library.png) &&
      bind(gd, "gdImagePaletteToTrueColor", library.palette_to_true_color) &&
      bind(gd, "gdImageDestroy", library.destroy) && bind(gd, "gdFree", library.free) &&
      bind(gd, "gdSetErrorMethod", set_error_method);
  if (!bound) return std::nullopt;
  set_error_method(quiet_gd_errors);
  // libtiff came with libgd; without a handler of its own it prints to standard error.
  if (void* tiff = dlopen(QUELMARV_TIFF_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    decltype(&TIFFSetErrorHandler) set_error_handler = nullptr;
    decltype(&TIFFSetWarningHandler) set_warning_handler = nullptr;
    if (bind(tiff, "TIFFSetErrorHandler", set_error_handler)) set_error_handler(nullptr);
    if (bind(tiff, "TIFFSetWarningHandler", set_warning_handler)) set_warning_handler(nullptr);
  }
  return library;
}

// Null when libgd cannot be loaded: every picture is then refused.
const GdLibrary* gd_library() {
  static const std::optional<GdLibrary> library = load_gd();
  return library ? &*library : nullptr;
}

struct ImageDestroy {
  void operator()(gdImage* image) const { gd_library()->destroy(image); }
};
using ImagePtr = std::unique_ptr<gdImage, ImageDestroy>;

struct GdFree {
  void operator()(void* data) const { gd_library()->free(data); }
};
using GdBytesPtr = std::unique_ptr<void, GdFree>;

bool starts_with(std::string_view bytes, std::string_view signature) {
  return bytes.size() >= signature.size() &&
         std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

// A captcha is a small picture. The decoders take memory for every pixel a header claims, so a
// picture that claims more than this (or whose size cannot be read) is refused before decoding.
constexpr uint64_t kMaxPixels = uint64_t{16} * 1024 * 1024;

struct Reader {
  std::string_view bytes;
  bool big_endian = false;

  bool has(size_t at, size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  uint32_t byte(size_t at) const { return static_cast<unsigned char>(bytes[at]); }
  // 0 when the bytes run out: no picture has a side of 0, so that refuses it.
  uint32_t u16(size_t at) const {
    if (!has(at, 2)) return 0;
    return big_endian ? byte(at) << 8 | byte(at + 1) : byte(at + 1) << 8 | byte(at);
  }
  uint32_t u32(size_t at) const {
    if (!has(at, 4)) return 0;
    return big_endian ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
  }
};

uint64_t png_pixels(const Reader& r) {
  const Reader be{r.bytes, true};
  if (!be.has(12, 4) || r.bytes.substr(12, 4) != "IHDR") return 0;
  return uint64_t{be.u32(16)} * be.u32(20);
}

// The logical screen and the first image in the file (the one that is decoded).
uint64_t gif_pixels(const Reader& r) {
  const uint64_t screen = uint64_t{r.u16(6)} * r.u16(8);
  size_t at = 13;
  if (r.has(10, 1) && (r.byte(10) & 0x80) != 0) at += size_t{3} << ((r.byte(10) & 7) + 1);
  while (r.has(at, 1)) {
    const uint32_t kind = r.byte(at);
    if (kind == ',') return std::max(screen, uint64_t{r.u16(at + 5)} * r.u16(at + 7));
    if (kind != '!') return 0;
    at += 2;  // an extension: its label, then sub-blocks up to an empty one
    while (r.has(at, 1) && r.byte(at) != 0) at += r.byte(at) + 1;
    ++at;
  }
  return 0;
}

uint64_t jpeg_pixels(const Reader& r) {
  const Reader be{r.bytes, true};
  size_t at = 2;
  while (be.has(at, 2)) {
    if (be.byte(at) != 0xFF) return 0;
    const uint32_t marker = be.byte(at + 1);
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      at += 2;
      continue;
    }
    const bool is_frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (is_frame) return uint64_t{be.u16(at + 5)} * be.u16(at + 7);
    const uint32_t length = be.u16(at + 2);
    if (length < 2) return 0;
    at += 2 + length;
  }
  return 0;
}

uint64_t bmp_pixels(const Reader& r) {
  if (r.u32(14) == 12) return uint64_t{r.u16(18)} * r.u16(20);  // the old OS/2 header
  const auto side = [](uint32_t raw) {
    const auto value = static_cast<int64_t>(static_cast<int32_t>(raw));
    return static_cast<uint64_t>(value < 0 ? -value : value);
  };
  return side(r.u32(18)) * side(r.u32(22));
}

// ImageWidth (256) and ImageLength (257) of the first directory.
uint64_t tiff_pixels(const Reader& r) {
  const size_t directory = r.u32(4);
  const uint32_t entries = r.u16(directory);
  uint64_t width = 0;
  uint64_t height = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + size_t{i} * 12;
    if (!r.has(entry, 12)) return 0;
    const uint32_t tag = r.u16(entry);
    const uint64_t value = r.u16(entry + 2) == 3 ? r.u16(entry + 8) : r.u32(entry + 8);
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  return width * height;
}

// The formats by their signatures, as the decoders are picked.
enum class Signature { kNone, kPng, kGif, kJpeg, kBmp, kTiff };

Signature signature_of(std::string_view image) {
  using namespace std::string_view_literals;
  if (starts_with(image, "\x89PNG\r\n\x1A\n"sv)) return Signature::kPng;
  if (starts_with(image, "GIF87a"sv) || starts_with(image, "GIF89a"sv)) return Signature::kGif;
  if (starts_with(image, "\xFF\xD8\xFF"sv)) return Signature::kJpeg;
  if (starts_with(image, "BM"sv)) return Signature::kBmp;
  if (starts_with(image, "II*\0"sv) || starts_with(image, "MM\0*"sv)) return Signature::kTiff;
  return Signature::kNone;
}

// Skips GIF data sub-blocks from `at` up to and past the empty one that ends them.
size_t skip_gif_sub_blocks(const Reader& r, size_t at) {
  while (r.has(at, 1) && r.byte(at) != 0) at += r.byte(at) + 1;
  return at + 1;
}

// The logical screen and every image descriptor. Like libgd's reader, a byte that starts no
// block is passed over one at a time.
ImageCheck check_gif(const Reader& r, const ImageBudget& budget) {
  if (uint64_t{r.u16(6)} * r.u16(8) > budget.max_pixels) return ImageCheck::kTooManyPixels;
  size_t at = 13;
  if (r.has(10, 1) && (r.byte(10) & 0x80) != 0) at += size_t{3} << ((r.byte(10) & 7) + 1);
  while (r.has(at, 1)) {
    const uint32_t kind = r.byte(at);
    if (kind == ';') break;  // the trailer
    if (kind == '!') {       // an extension: its label, then sub-blocks
      at = skip_gif_sub_blocks(r, at + 2);
    } else if (kind == ',') {  // an image descriptor, then its colour table and data
      if (!r.has(at, 10)) break;
      if (uint64_t{r.u16(at + 5)} * r.u16(at + 7) > budget.max_pixels) {
        return ImageCheck::kTooManyPixels;
      }
      const uint32_t flags = r.byte(at + 9);
      at += 10;
      if ((flags & 0x80) != 0) at += size_t{3} << ((flags & 7) + 1);
      at = skip_gif_sub_blocks(r, at + 1);  // past the LZW code size
    } else {
      ++at;
    }
  }
  return ImageCheck::kOk;
}

// Walks the marker segments from after SOI. Like libjpeg, bytes before a marker that are not
// FF are passed over, as are fill bytes (FF FF) and FF 00; a segment takes the length it gives
// (libjpeg reads exactly that much of each or stops with an error). After a scan's header comes
// its entropy-coded data, up to the first FF that is followed by neither 00 (a stuffed FF) nor
// a restart marker (D0..D7), fill bytes between. Each byte is looked at a bounded number of
// times, runs without FF through memchr.
ImageCheck check_jpeg(std::string_view image, const ImageBudget& budget) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  const size_t size = image.size();
  const auto next_ff = [&](size_t from) {
    if (from >= size) return size;
    const void* hit = std::memchr(bytes + from, 0xFF, size - from);
    return hit == nullptr ? size
                          : static_cast<size_t>(static_cast<const unsigned char*>(hit) - bytes);
  };
  const auto u16 = [&](size_t at) { return uint32_t{bytes[at]} << 8 | bytes[at + 1]; };
  int scans = 0;
  size_t at = 2;
  while (true) {
    at = next_ff(at);
    while (at + 1 < size && bytes[at + 1] == 0xFF) ++at;
    if (at + 1 >= size) break;
    const uint32_t marker = bytes[at + 1];
    at += 2;
    if (marker == 0xD9) break;  // EOI
    // Markers without a length: FF 00 outside a scan, TEM, RST0..RST7 and SOI.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (at + 2 > size) break;
    const uint32_t length = u16(at);
    const bool is_frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (is_frame && at + 7 <= size && uint64_t{u16(at + 3)} * u16(at + 5) > budget.max_pixels) {
      return ImageCheck::kTooManyPixels;
    }
    // A length below 2 is taken as 2, as libjpeg skips nothing more for it.
    at += length < 2 ? 2 : length;
    if (marker != 0xDA) continue;
    if (++scans > budget.max_jpeg_scans) return ImageCheck::kTooManyScans;
    // The scan's entropy-coded data.
    while (true) {
      at = next_ff(at);
      size_t after = at + 1;
      while (after < size && bytes[after] == 0xFF) ++after;
      if (after >= size) {
        at = size;
        break;
      }
      const uint32_t next = bytes[after];
      if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) {
        at = after - 1;  // the marker's FF
        break;
      }
      at = after + 1;
    }
  }
  return ImageCheck::kOk;
}

// Picks the decoder by the file's signature; null for bytes no decoder takes.
ImagePtr decode(const GdLibrary& gd, std::string_view image) {
  if (image.empty() || image.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  const int size = static_cast<int>(image.size());
  // libgd's readers take a non-const pointer but only read through it.
  void* data = const_cast<char*>(image.data());
  const Reader little{image, false};
  const auto fits = [](uint64_t pixels) { return pixels > 0 && pixels <= kMaxPixels; };
  switch (signature_of(image)) {
    case Signature::kPng:
      return fits(png_pixels(little)) ? ImagePtr(gd.create_from_png(size, data)) : nullptr;
    case Signature::kGif:
      return fits(gif_pixels(little)) ? ImagePtr(gd.create_from_gif(size, data)) : nullptr;
    case Signature::kJpeg:
      return fits(jpeg_pixels(little)) ? ImagePtr(gd.create_from_jpeg(size, data, 1)) : nullptr;
    case Signature::kBmp:
      return fits(bmp_pixels(little)) ? ImagePtr(gd.create_from_bmp(size, data)) : nullptr;
    case Signature::kTiff: {
      const Reader tiff{image, image[0] == 'M'};
      return fits(tiff_pixels(tiff)) ? ImagePtr(gd.create_from_tiff(size, data)) : nullptr;
    }
    case Signature::kNone:
      break;
  }
  return nullptr;
}

GdBytesPtr encode(const GdLibrary& gd, gdImage* image, int format, int& size) {
  switch (format) {
    case kImageBmp:
      return GdBytesPtr(gd.bmp(image, &size, 0));
    case kImageJpeg:
      return GdBytesPtr(gd.jpeg(image, &size, -1));
    case kImageGif:
      return GdBytesPtr(gd.gif(image, &size));
    case kImageTiff:
      return GdBytesPtr(gd.tiff(image, &size));
    case kImagePng:
      return GdBytesPtr(gd.png(image, &size));
    default:
      return nullptr;
  }
}

// A name made only of spaces (ASCII, or the GBK full-width A1 A1) asks for no file.
bool is_blank_name(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    if (name[i] == ' ') {
      ++i;
    } else if (name.substr(i, 2) == "\xA1\xA1") {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

ImageCheck check_image_budget(std::string_view image, const ImageBudget& budget) {
  const Reader little{image, false};
  const auto pixels = [&](uint64_t count) {
    return count > budget.max_pixels ? ImageCheck::kTooManyPixels : ImageCheck::kOk;
  };
  switch (signature_of(image)) {
    case Signature::kPng:
      return pixels(png_pixels(little));
    case Signature::kGif:
      return check_gif(little, budget);
    case Signature::kJpeg:
      return check_jpeg(image, budget);
    case Signature::kBmp:
      return pixels(bmp_pixels(little));
    case Signature::kTiff:
      return pixels(tiff_pixels(Reader{image, image[0] == 'M'}));
    case Signature::kNone:
      break;
  }
  return ImageCheck::kUnknown;
}

bool reencode_captcha(std::string_view image, Bytes* jpeg, const ImageBudget& budget,
                      std::string_view file_name) {
  const ImageCheck check = check_image_budget(image, budget);
  if (check == ImageCheck::kTooManyPixels || check == ImageCheck::kTooManyScans) return false;
  return reencode_image(image, kImageJpeg, file_name, jpeg);
}

bool reencode_image(std::string_view image, int format, std::string_view file_name, Bytes* output) {
  if (format < kImageBmp || format > kImagePng) return false;
  const GdLibrary* gd = gd_library();
  if (gd == nullptr) return false;

  const ImagePtr decoded = decode(*gd, image);
  if (!decoded) return false;
  // Every encoder gets a true-colour picture. JPEG has no palette at all, and a damaged palette
  // picture (pixels naming colours it does not have) makes libgd's PNG writer fail and leak.
  if (!gdImageTrueColor(decoded.get()) && !gd->palette_to_true_color(decoded.get())) return false;
  int size = 0;
  const GdBytesPtr encoded = encode(*gd, decoded.get(), format, size);
  if (!encoded || size <= 0) return false;
  // `image` may view `*output`: it is not read after this point.
  Bytes bytes(static_cast<const char*>(encoded.get()), static_cast<size_t>(size));

  if (!is_blank_name(file_name)) {
    // The untrimmed name, UTF-8 like every text here and like the file system's names.
    std::ofstream file(std::string(file_name), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (output != nullptr) *output = std::move(bytes);
  return true;
}

}  // namespace quelmarv
