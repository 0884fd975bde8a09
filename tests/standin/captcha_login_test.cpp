#include <gd.h>
#include <gtest/gtest.h>

#include <memory>

#include "tests/standin/standin_test_support.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv::standin {
namespace {

using testing::base64_decode;
using testing::captcha_path;
using testing::Visitor;

constexpr std::string_view kWrongCode = "验证码输入错误";

// The text after the first `left` up to the next `right`; empty when either is missing. For
// example, page "a[x]b" with "[" and "]" gives "x".
std::string between(std::string_view page, std::string_view left, std::string_view right) {
  const std::size_t start = page.find(left);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + left.size();
  const std::size_t end = page.find(right, from);
  return end == std::string_view::npos ? std::string() : std::string(page.substr(from, end - from));
}

// Lowers ASCII letters only; bytes of multi-byte UTF-8 lie outside 'A'..'Z' and stay as they are.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A new captcha for `visitor` until its code differs from `other` (random codes may repeat).
std::string code_other_than(StandinSite& site, Visitor& visitor, const std::string& other) {
  std::string code;
  // At most 20 tries, and the last code is returned even if it still equals `other`, so callers
  // must check the difference themselves.
  for (int i = 0; i < 20 && (code.empty() || code == other); ++i) {
    visitor.get(visitor.last_captcha);
    code = site.current_code(visitor.session);
  }
  return code;
}

TEST(StandinCaptcha, FilePageSetsTheSessionAndNamesANewCaptchaEachTime) {
  StandinSite site;
  Visitor visitor(site.base());
  auto first = visitor.get("/file/10001");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  ASSERT_FALSE(visitor.session.empty());
  EXPECT_NE(visitor.last_cookie.find("Path=/"), std::string::npos);
  const std::string path = captcha_path(first->body);
  EXPECT_TRUE(path.starts_with("/captcha.php?")) << path;

  auto second = visitor.get("/file/10001");
  ASSERT_TRUE(second);
  // The visitor already holds a live session, so no new cookie is set.
  EXPECT_FALSE(second->has_header("Set-Cookie")) << "a live session keeps its cookie";
  EXPECT_NE(captcha_path(second->body), path);

  auto unknown = visitor.get("/file/99999");
  ASSERT_TRUE(unknown);
  // An unknown file's page carries no captcha anchor at all.
  EXPECT_EQ(unknown->body.find(testing::kCaptchaLeft), std::string::npos);
}

TEST(StandinCaptcha, PicturesArePngOrGifAtTheirSize) {
  for (bool is_gif : {false, true}) {
    SCOPED_TRACE(is_gif ? "gif" : "png");
    StandinSite site({.gif_captcha = is_gif});
    Visitor visitor(site.base());
    auto res = visitor.load_captcha("10001");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), is_gif ? "image/gif" : "image/png");
    const int size = static_cast<int>(res->body.size());
    void* data = res->body.data();
    // The deleter frees the decoded image; a failed decode gives null, which the assertion below
    // catches.
    std::unique_ptr<gdImage, decltype(&gdImageDestroy)> image(
        is_gif ? gdImageCreateFromGifPtr(size, data) : gdImageCreateFromPngPtr(size, data),
        &gdImageDestroy);
    ASSERT_TRUE(image);
    EXPECT_EQ(gdImageSX(image.get()), 96);
    EXPECT_EQ(gdImageSY(image.get()), 53);
    EXPECT_EQ(site.current_code(visitor.session).size(), 4U);
  }
}

TEST(StandinLogin, CodeCountsOnlyForTheSessionWhoseCaptchaShowedIt) {
  StandinSite site;
  Visitor owner(site.base());
  Visitor other(site.base());
  ASSERT_TRUE(owner.load_captcha("10001"));
  ASSERT_TRUE(other.load_captcha("10001"));
  const std::string code = site.current_code(owner.session);
  ASSERT_EQ(code.size(), 4U);
  // The other session needs a different code, or the "another session's code" case below would
  // pass by chance.
  ASSERT_NE(code_other_than(site, other, code), code);

  Visitor stranger(site.base());  // no cookie at all
  struct Case {
    const char* what;
    Visitor* visitor;
    std::string file_id;
    std::string code;
    bool is_accepted;
  };
  const std::vector<Case> cases = {
      {"no cookie", &stranger, "10001", code, false},
      {"another session's code", &other, "10001", code, false},
      {"unknown file", &owner, "99999", code, false},
      {"empty code", &owner, "10001", "", false},
      {"own code, other letter case", &owner, "10001", lower(code), true},
      {"own code again", &owner, "10002", code, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = c.visitor->login(c.file_id, c.code);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find(kWrongCode) == std::string::npos, c.is_accepted);
    if (!c.is_accepted) continue;
    const std::string address = site.download_link(c.file_id);
    const std::string thunder =
        between(res->body, "<a class=\"thunder\" href=\"", "\" id=\"thunder_downurl\"");
    const std::string local =
        between(res->body, "<a class=\"local\" href=\"", "\" id=\"local_free\"");
    ASSERT_TRUE(thunder.starts_with("thunder://")) << thunder;
    EXPECT_EQ(base64_decode(thunder.substr(10)), "AA" + address + "ZZ");
    EXPECT_EQ(base64_decode(local), address);
  }

  // A new captcha replaces the code.
  code_other_than(site, owner, code);
  // The earlier code was replaced by the new captcha above, so it is now rejected.
  auto stale = owner.login("10001", code);
  ASSERT_TRUE(stale);
  EXPECT_NE(stale->body.find(kWrongCode), std::string::npos);
}

}  // namespace
}  // namespace quelmarv::standin
