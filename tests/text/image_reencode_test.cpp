#include "text/image_reencode.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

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

TEST_F(ReencodeImage, GbkFileNameIsWrittenInUtf8) {
  const Bytes png = encoded(make_picture().get(), kImagePng);
  Bytes output;
  ASSERT_TRUE(
      reencode_image(png, kImagePng, "\xD1\xE9\xD6\xA4\xC2\xEB.png", &output));  // 验证码.png
  EXPECT_EQ(read_file("\xE9\xAA\x8C\xE8\xAF\x81\xE7\xA0\x81.png"), output);
}

TEST_F(ReencodeImage, OutputMayBeTheInput) {
  Bytes bytes = encoded(make_picture().get(), kImagePng);
  ASSERT_TRUE(reencode_image(bytes, kImageJpeg, {}, &bytes));
  EXPECT_TRUE(decode_as(bytes, kImageJpeg));
}

}  // namespace
}  // namespace quelmarv
