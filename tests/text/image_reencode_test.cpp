#include "text/image_reencode.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace quelmarv {
namespace {

namespace fs = std::filesystem;

struct ImageDestroy {
  void operator()(gdImage* image) const { gdImageDestroy(image); }
};
using ImagePtr = std::unique_ptr<gdImage, ImageDestroy>;
struct GdFree {
  void operator()(void* data) const { gdFree(data); }
};

// A small captcha-like picture: a palette image with a few coloured strokes.
ImagePtr make_picture() {
  ImagePtr image(gdImageCreate(40, 16));
  const int background = gdImageColorAllocate(image.get(), 255, 255, 255);
  const int ink = gdImageColorAllocate(image.get(), 20, 40, 200);
  gdImageFilledRectangle(image.get(), 0, 0, 39, 15, background);
  gdImageLine(image.get(), 2, 2, 37, 13, ink);
  gdImageFilledRectangle(image.get(), 10, 4, 14, 11, ink);
  return image;
}

Bytes encoded(gdImage* image, int format) {
  int size = 0;
  std::unique_ptr<void, GdFree> data;
  switch (format) {
    case kImageGif:
      data.reset(gdImageGifPtr(image, &size));
      break;
    case kImagePng:
      data.reset(gdImagePngPtr(image, &size));
      break;
    case kImageJpeg:
      data.reset(gdImageJpegPtr(image, &size, -1));
      break;
    case kImageBmp:
      data.reset(gdImageBmpPtr(image, &size, 0));
      break;
    case kImageTiff:
      data.reset(gdImageTiffPtr(image, &size));
      break;
    default:
      ADD_FAILURE() << "no fixture encoder for format " << format;
      return {};
  }
  return Bytes(static_cast<const char*>(data.get()), static_cast<size_t>(size));
}

// Decodes the bytes back with the decoder the format names; null when they are not that format.
ImagePtr decode_as(const Bytes& bytes, int format) {
  const int size = static_cast<int>(bytes.size());
  void* data = const_cast<char*>(bytes.data());
  switch (format) {
    case kImageBmp:
      return ImagePtr(gdImageCreateFromBmpPtr(size, data));
    case kImageJpeg:
      return ImagePtr(gdImageCreateFromJpegPtr(size, data));
    case kImageGif:
      return ImagePtr(gdImageCreateFromGifPtr(size, data));
    case kImageTiff:
      return ImagePtr(gdImageCreateFromTiffPtr(size, data));
    case kImagePng:
      return ImagePtr(gdImageCreateFromPngPtr(size, data));
    default:
      return nullptr;
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The output holds exactly the encoded picture: it ends with the format's own trailer (or, for
// BMP, is as long as its header says), with nothing after it.
bool ends_cleanly(const Bytes& bytes, int format) {
  const auto ends_with = [&](std::string_view tail) {
    return bytes.size() >= tail.size() && bytes.substr(bytes.size() - tail.size()) == tail;
  };
  switch (format) {
    case kImageBmp: {
      if (bytes.size() < 6) return false;
      uint32_t size = 0;
      for (int i = 5; i >= 2; --i)
        size = size * 256 + static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
      return size == bytes.size();
    }
    case kImageJpeg:
      return ends_with("\xFF\xD9");
    case kImageGif:
      return ends_with(";");
    case kImagePng:
      return ends_with(std::string_view("IEND\xAE\x42\x60\x82"));
    default:
      return true;  // TIFF has no trailer
  }
}

class ReencodeImage : public ::testing::Test {
 protected:
  // File names are relative, so each test works in a directory of its own.
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("quelmarv-image-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  bool dir_is_empty() const { return fs::is_empty(dir_); }

  fs::path previous_;
  fs::path dir_;
};

TEST_F(ReencodeImage, EveryFormatFromPngAndGif) {
  const ImagePtr picture = make_picture();
  for (const int source_format : {kImagePng, kImageGif}) {
    const Bytes source = encoded(picture.get(), source_format);
    for (const int format : {kImageBmp, kImageJpeg, kImageGif, kImageTiff, kImagePng}) {
      Bytes output = "untouched";
      ASSERT_TRUE(reencode_image(source, format, {}, &output)) << source_format << "->" << format;
      const ImagePtr back = decode_as(output, format);
      ASSERT_TRUE(back) << source_format << "->" << format << " gave no such image";
      EXPECT_EQ(gdImageSX(back.get()), 40);
      EXPECT_EQ(gdImageSY(back.get()), 16);
      EXPECT_TRUE(ends_cleanly(output, format)) << source_format << "->" << format;
      // And every format is read back in turn.
      Bytes again;
      EXPECT_TRUE(reencode_image(output, kImagePng, {}, &again)) << format << "->png";
    }
  }
  EXPECT_TRUE(dir_is_empty());
}

TEST_F(ReencodeImage, PaletteImageBecomesTrueColourJpeg) {
  const Bytes gif = encoded(make_picture().get(), kImageGif);
  Bytes jpeg;
  ASSERT_TRUE(reencode_image(gif, kImageJpeg, {}, &jpeg));
  ASSERT_GE(jpeg.size(), 3U);
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  const ImagePtr back = decode_as(jpeg, kImageJpeg);
  ASSERT_TRUE(back);
  // The stroke keeps its colour (within JPEG's loss) instead of palette indexes read as RGB.
  const int pixel = gdImageGetTrueColorPixel(back.get(), 12, 8);
  EXPECT_NEAR(gdTrueColorGetBlue(pixel), 200, 40);
  EXPECT_NEAR(gdTrueColorGetRed(pixel), 20, 40);
}

TEST_F(ReencodeImage, FalseLeavesOutputAndFilesAlone) {
  const Bytes png = encoded(make_picture().get(), kImagePng);
  const struct {
    Bytes image;
    int format;
  } cases[] = {
      {"<html><body>not a picture</body></html>", kImageJpeg},
      {"", kImageJpeg},
      {png.substr(0, 40), kImageJpeg},  // a cut-off picture
      {"GIF89a", kImagePng},
      {png, 0},
      {png, 6},
      {png, -1},
  };
  for (const auto& c : cases) {
    Bytes output = "untouched";
    EXPECT_FALSE(reencode_image(c.image, c.format, "out.img", &output)) << c.format;
    EXPECT_EQ(output, "untouched");
  }
  EXPECT_TRUE(dir_is_empty());
}

TEST_F(ReencodeImage, RefusesPictureClaimingHugeSize) {
  Bytes gif = encoded(make_picture().get(), kImageGif);
  gif[6] = gif[8] = '\x20';  // a logical screen of 20000 x 20000 (0x4E20)
  gif[7] = gif[9] = '\x4E';
  Bytes output = "untouched";
  EXPECT_FALSE(reencode_image(gif, kImagePng, {}, &output));
  EXPECT_EQ(output, "untouched");
}

TEST_F(ReencodeImage, BlankFileNameWritesNoFile) {
  const Bytes png = encoded(make_picture().get(), kImagePng);
  for (const std::string name : {"", "   ", "\xA1\xA1", " \xA1\xA1 "}) {
    Bytes output;
    EXPECT_TRUE(reencode_image(png, kImageJpeg, name, &output));
    EXPECT_FALSE(output.empty());
  }
  EXPECT_TRUE(dir_is_empty());
}

TEST_F(ReencodeImage, FileNameIsUsedUntrimmedAndFileReplaced) {
  const Bytes png = encoded(make_picture().get(), kImagePng);
  // A larger BMP first, so a file that is not truncated would show it.
  ASSERT_TRUE(reencode_image(png, kImageBmp, " code.jpg "));
  Bytes output;
  ASSERT_TRUE(reencode_image(png, kImageJpeg, " code.jpg ", &output));
  EXPECT_FALSE(fs::exists("code.jpg"));
  EXPECT_EQ(read_file(" code.jpg "), output);
}

// Names are UTF-8 like every text: the file gets exactly the name given, never one read in
// another code page.
TEST_F(ReencodeImage, FileNameIsWrittenAsGiven) {
  const Bytes png = encoded(make_picture().get(), kImagePng);
  Bytes output;
  ASSERT_TRUE(reencode_image(png, kImagePng, "验证码.png", &output));
  EXPECT_EQ(read_file("验证码.png"), output);
}

TEST_F(ReencodeImage, OutputMayBeTheInput) {
  Bytes bytes = encoded(make_picture().get(), kImagePng);
  ASSERT_TRUE(reencode_image(bytes, kImageJpeg, {}, &bytes));
  EXPECT_TRUE(decode_as(bytes, kImageJpeg));
}

// The same captcha-like picture as a progressive JPEG, as libjpeg's default script writes it.
Bytes progressive_jpeg() {
  const ImagePtr picture = make_picture();
  gdImageInterlace(picture.get(), 1);
  return encoded(picture.get(), kImageJpeg);
}

std::uint32_t big_endian_u16(const Bytes& bytes, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// Scans in a JPEG that libjpeg wrote: its FF DA pairs (no table or header it writes holds one).
size_t scan_count(std::string_view jpeg) {
  size_t count = 0;
  for (size_t at = jpeg.find("\xFF\xDA"); at != std::string_view::npos;
       at = jpeg.find("\xFF\xDA", at + 2)) {
    ++count;
  }
  return count;
}

// `jpeg` with `count` more scans before its EOI, each a copy of its last scan's header with no
// entropy-coded data after it.
Bytes with_empty_scans(const Bytes& jpeg, size_t count) {
  const size_t last_scan = jpeg.rfind("\xFF\xDA");
  const Bytes header = jpeg.substr(last_scan, 2 + big_endian_u16(jpeg, last_scan + 2));
  EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
  Bytes out = jpeg.substr(0, jpeg.size() - 2);
  out.reserve(out.size() + count * header.size() + 2);
  for (size_t i = 0; i < count; ++i) out += header;
  return out + "\xFF\xD9";
}

// `jpeg` with the size in its (first) frame header changed.
Bytes with_frame_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  // SOF0 (baseline) or SOF2 (progressive), as libjpeg writes them.
  size_t frame = jpeg.find("\xFF\xC0");
  if (frame == Bytes::npos) frame = jpeg.find("\xFF\xC2");
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xFF);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

// A JPEG of headers only: an 8x8 grey frame, `scans` scans each with `data` as its
// entropy-coded data, then `tail` and EOI. No decoder makes a picture of it.
Bytes synthetic_jpeg(int scans, std::string_view data, std::string_view tail = {}) {
  using namespace std::string_literals;
  Bytes jpeg =
      "\xFF\xD8"
      "\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00"s;
  for (int i = 0; i < scans; ++i) {
    jpeg += "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"s;
    jpeg += data;
  }
  return jpeg + std::string(tail) + "\xFF\xD9";
}

// `bytes` with a 32-bit little-endian value written at `at`.
Bytes with_u32_le(Bytes bytes, size_t at, std::uint32_t value) {
  std::string le(4, '\0');
  for (size_t i = 0; i < le.size(); ++i) le[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes.replace(at, le.size(), le);
}

TEST(ImageBudget, CheckedFromHeadersBeforeTheCaptchaIsDecoded) {
  using namespace std::string_literals;
  using namespace std::string_view_literals;
  const ImagePtr picture = make_picture();
  const Bytes jpeg = encoded(picture.get(), kImageJpeg);
  const Bytes progressive = progressive_jpeg();
  ASSERT_EQ(scan_count(jpeg), 1U);
  ASSERT_EQ(scan_count(progressive), 10U);
  const Bytes png = encoded(picture.get(), kImagePng);
  const Bytes gif = encoded(picture.get(), kImageGif);
  const Bytes bmp = encoded(picture.get(), kImageBmp);
  const Bytes tiff = encoded(picture.get(), kImageTiff);

  // PNG: width and height, big-endian, at 16 and 20 in IHDR.
  Bytes huge_png = png;
  huge_png.replace(16, 8, "\x00\x00\x0F\xA0\x00\x00\x03\xE9"s);  // 4000 x 1001
  // GIF: a second image, claiming 65535 x 65535, before the trailer.
  Bytes huge_second_gif = gif.substr(0, gif.size() - 1);
  huge_second_gif += ",\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x02\x00;"s;
  // BMP: a top-down picture (negative height) of 2000 x 2001.
  const Bytes huge_bmp = with_u32_le(with_u32_le(bmp, 18, 2000), 22, static_cast<uint32_t>(-2001));
  // The captcha's BMP with its height negated: its rows read top-down, a picture all the same.
  const Bytes top_down_bmp = with_u32_le(bmp, 22, static_cast<uint32_t>(-16));
  // Stuffed FF bytes, a restart marker and fill bytes inside entropy-coded data.
  const std::string_view data = "\x12\xFF\x00\x34\xFF\xD3\x56\xFF\xFF\x00\x78"sv;
  // 100 FF DA pairs inside a comment segment (FF FE) are no scans.
  Bytes commented = jpeg.substr(0, 2) + "\xFF\xFE\x00\xCA"s;
  for (int i = 0; i < 100; ++i) commented += "\xFF\xDA";
  commented += jpeg.substr(2);

  const struct {
    std::string_view name;
    Bytes image;
    ImageBudget budget;
    ImageCheck check;
    bool captcha;  // whether reencode_captcha makes a JPEG of it
  } cases[] = {
      {"baseline JPEG captcha", jpeg, {}, ImageCheck::kOk, true},
      {"progressive JPEG, 10 scans", progressive, {}, ImageCheck::kOk, true},
      {"progressive JPEG, 32 scans", with_empty_scans(progressive, 22), {}, ImageCheck::kOk, true},
      {"progressive JPEG, 33 scans",
       with_empty_scans(progressive, 23),
       {},
       ImageCheck::kTooManyScans,
       false},
      {"progressive JPEG, 100,000 empty scans",
       with_empty_scans(progressive, 100'000),
       {},
       ImageCheck::kTooManyScans,
       false},
      {"baseline JPEG, 2 scans over a budget of 1",
       with_empty_scans(jpeg, 1),
       {4'000'000, 1},
       ImageCheck::kTooManyScans,
       false},
      {"JPEG whose frame claims 4000 x 1001",
       with_frame_size(jpeg, 4000, 1001),
       {},
       ImageCheck::kTooManyPixels,
       false},
      // Within the budget: libjpeg makes up what the data for 40 x 16 lacks.
      {"JPEG whose frame claims 400 x 300",
       with_frame_size(progressive, 400, 300),
       {},
       ImageCheck::kOk,
       true},
      {"JPEG whose frame claims exactly 4 million pixels",
       with_frame_size(progressive, 2000, 2000),
       {},
       ImageCheck::kOk,
       true},
      {"scan markers inside a comment segment", commented, {}, ImageCheck::kOk, true},
      {"32 scans with stuffed bytes and restarts",
       synthetic_jpeg(32, data),
       {},
       ImageCheck::kOk,
       false},
      {"33 scans with stuffed bytes and restarts",
       synthetic_jpeg(33, data),
       {},
       ImageCheck::kTooManyScans,
       false},
      {"a frame header after a scan",
       synthetic_jpeg(1, data, "\xFF\xC2\x00\x0B\x08\x0F\xA0\x0F\xA0"sv),
       {},
       ImageCheck::kTooManyPixels,
       false},
      {"JPEG cut inside its headers", jpeg.substr(0, 30), {}, ImageCheck::kOk, false},
      {"PNG captcha", png, {}, ImageCheck::kOk, true},
      {"PNG of 4000 x 1001", huge_png, {}, ImageCheck::kTooManyPixels, false},
      {"PNG of 40 x 16, budget 640 pixels", png, {640, 32}, ImageCheck::kOk, true},
      {"PNG of 40 x 16, budget 639 pixels", png, {639, 32}, ImageCheck::kTooManyPixels, false},
      {"GIF captcha", gif, {}, ImageCheck::kOk, true},
      {"GIF whose second image claims 65535 x 65535",
       huge_second_gif,
       {},
       ImageCheck::kTooManyPixels,
       false},
      {"BMP captcha", bmp, {}, ImageCheck::kOk, true},
      {"top-down BMP of 2000 x 2001", huge_bmp, {}, ImageCheck::kTooManyPixels, false},
      {"top-down BMP captcha", top_down_bmp, {}, ImageCheck::kOk, true},
      {"TIFF captcha", tiff, {}, ImageCheck::kOk, true},
      {"TIFF captcha, budget 639 pixels", tiff, {639, 32}, ImageCheck::kTooManyPixels, false},
      {"no picture", "<html><body>busy</body></html>", {}, ImageCheck::kUnknown, false},
      {"nothing", "", {}, ImageCheck::kUnknown, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(check_image_budget(c.image, c.budget)), static_cast<int>(c.check))
        << c.name;
    Bytes output = "untouched";
    ASSERT_EQ(reencode_captcha(c.image, &output, c.budget), c.captcha) << c.name;
    if (c.captcha) {
      EXPECT_TRUE(decode_as(output, kImageJpeg)) << c.name;
    } else {
      EXPECT_EQ(output, "untouched") << c.name;
    }
  }
}

TEST_F(ReencodeImage, CaptchaIsWrittenToItsFileUnlessRefused) {
  const Bytes progressive = progressive_jpeg();
  Bytes output;
  ASSERT_TRUE(reencode_captcha(progressive, &output, {}, "code.jpg"));
  EXPECT_EQ(read_file("code.jpg"), output);
  EXPECT_FALSE(reencode_captcha(with_empty_scans(progressive, 100), &output, {}, "refused.jpg"));
  EXPECT_FALSE(fs::exists("refused.jpg"));
}

}  // namespace
}  // namespace quelmarv
