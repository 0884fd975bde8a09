#include "site/download_flows.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "local_server.h"
#include "net/http_engine.h"
#include "net/web_access.h"
#include "site/site_base.h"
#include "site/site_texts.h"
#include "site_fakes.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using testing::captcha_of;
using testing::FakeDownloadWindow;
using testing::FakeOutsideWorld;
using testing::links_of;

bool is_jpeg(std::string_view bytes) {
  return bytes.starts_with("\xFF\xD8\xFF");
}

// The site writes its local links in base64.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    for (std::size_t k = 0; k < 4; ++k) {
      out += i + k <= bytes.size() ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

// The picture a captcha result holds; a failed expectation and no bytes otherwise.
Bytes picture_in(const std::optional<CaptchaResult>& result) {
  const Captcha* picture = result ? std::get_if<Captcha>(&*result) : nullptr;
  EXPECT_NE(picture, nullptr) << (result ? "a failure: " + std::get<FetchFailure>(*result).message
                                         : "no result");
  return picture != nullptr ? picture->jpeg : Bytes();
}

MessageBoxContent info_stop_box(std::string_view text) {
  return {std::string(text), std::string(kTextInfoCaption), true};
}

class DownloadFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_cookie_store();  // every stand-in site starts with no visitors
    set_site_base(site_.base());
  }

  standin::StandinSite site_{standin::StandinOptions{.fixed_code = "ABCD"}};
  // On the configured site.
  SiteFile small_file_{.site = {}, .id = std::string(standin::kSmallFileId)};
};

TEST_F(DownloadFlowsTest, CaptchaIsJpegWhateverTheSiteSends) {
  EXPECT_TRUE(is_jpeg(picture_in(captcha_of(small_file_))));  // PNG
  standin::StandinSite gif_site{standin::StandinOptions{.gif_captcha = true}};
  EXPECT_TRUE(is_jpeg(
      picture_in(captcha_of({.site = gif_site.base(), .id = std::string(standin::kSmallFileId)}))));
}

// The site answers an unknown file with its 404 page: no captcha, a failure at the file page.
TEST_F(DownloadFlowsTest, UnknownFileHasNoCaptcha) {
  const std::optional<CaptchaResult> result = captcha_of({.site = {}, .id = "999999"});
  ASSERT_TRUE(result && std::holds_alternative<FetchFailure>(*result));
  const FetchFailure& failure = std::get<FetchFailure>(*result);
  EXPECT_EQ(failure.kind, ErrorKind::kHttp);
  EXPECT_EQ(failure.http_status, 404);
  EXPECT_EQ(failure.url, site_.base() + "/file/999999");
}

// Sites serve captcha pictures from other hosts: the picture's own address is fetched; one
// that is no picture fails at that address.
TEST_F(DownloadFlowsTest, CaptchaPictureMayLiveOnAnotherHost) {
  const std::string elsewhere = site_.base() + "/captcha.php?t=1&r=";
  testing::LocalServer pages([&](httplib::Server& s) {
    s.Get(R"(/file/(\d))", [&](const httplib::Request& request, httplib::Response& response) {
      const std::string picture = request.matches[1] == "1" ? elsewhere : "/junk";
      response.set_content("<script>document.write(\"<img id='vfcode' src='" + picture +
                               "\",Math.random(),\"'>\");</script>",
                           "text/html");
    });
    s.Get("/junk", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("not a picture", "image/png");
    });
  });

  EXPECT_TRUE(is_jpeg(picture_in(captcha_of({.site = pages.base(), .id = "1"}))));

  const std::optional<CaptchaResult> junk = captcha_of({.site = pages.base(), .id = "2"});
  ASSERT_TRUE(junk && std::holds_alternative<FetchFailure>(*junk));
  EXPECT_EQ(std::get<FetchFailure>(*junk).kind, ErrorKind::kOther);
  EXPECT_EQ(std::get<FetchFailure>(*junk).url, pages.base() + "/junk");
}

TEST_F(DownloadFlowsTest, RightCodeGivesBothLinks) {
  ASSERT_TRUE(captcha_of(small_file_).has_value());
  const std::optional<RetrievalResult> result = links_of(small_file_, "ABCD");
  ASSERT_TRUE(result && std::holds_alternative<FileLinks>(*result));
  const FileLinks& links = std::get<FileLinks>(*result);
  EXPECT_EQ(links.local, site_.download_link(standin::kSmallFileId));
  EXPECT_TRUE(links.thunder.starts_with("thunder://"));
  EXPECT_EQ(links_box_text(links), std::string(kTextThunderLabel) + links.thunder +
                                       std::string(kTextLocalLabel) + links.local);
}

TEST_F(DownloadFlowsTest, WrongCodeIsSaidAsSuch) {
  ASSERT_TRUE(captcha_of(small_file_).has_value());
  const std::optional<RetrievalResult> result = links_of(small_file_, "WXYZ");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<WrongCode>(*result));
}

// The flows hand their results over only when the site has answered, through the fetcher.
TEST_F(DownloadFlowsTest, FlowsHandTheirResultsOverOnlyWhenTheSiteHasAnswered) {
  testing::HeldPageFetcher fetcher;
  std::vector<CaptchaResult> captchas;
  load_captcha(small_file_, fetcher, [&](CaptchaResult r) { captchas.push_back(std::move(r)); });
  fetcher.release_oldest();  // the file page; the picture it names is asked for next
  EXPECT_TRUE(captchas.empty());
  ASSERT_EQ(fetcher.held(), 1u);
  fetcher.release_oldest();
  ASSERT_EQ(captchas.size(), 1u);
  EXPECT_TRUE(is_jpeg(picture_in(captchas[0])));

  std::vector<RetrievalResult> results;
  retrieve_links(small_file_, fetcher, "ABCD",
                 [&](RetrievalResult r) { results.push_back(std::move(r)); });
  EXPECT_TRUE(results.empty());
  fetcher.release_oldest();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<FileLinks>(results[0]));
  EXPECT_EQ(std::get<FileLinks>(results[0]).local, site_.download_link(standin::kSmallFileId));
}

// Answers of a login form under test control: what it was sent, and what it says.
class LinkAnswersTest : public ::testing::Test {
 protected:
  std::mutex mutex_;
  std::string answer_;     // UTF-8, as a site sends it
  std::string last_body_;  // the last post received
  testing::LocalServer server_{[this](httplib::Server& s) {
    s.Post("/guest_loginV2.php", [this](const httplib::Request& request, httplib::Response& r) {
      std::scoped_lock lock(mutex_);
      last_body_ = request.body;
      r.set_content(answer_, "text/html; charset=utf-8");
    });
  }};

  SiteFile file(std::string id) const { return {.site = server_.base(), .id = std::move(id)}; }
  void answer(std::string utf8) {
    std::scoped_lock lock(mutex_);
    answer_ = std::move(utf8);
  }
  std::string last_body() {
    std::scoped_lock lock(mutex_);
    return last_body_;
  }
};

// The code goes as typed; the file ID is form-encoded, so an ID of digits goes as it is and one
// with "&", "=" or other characters cannot add fields of its own.
TEST_F(LinkAnswersTest, PostBodyCarriesTheIdAndTheCode) {
  const struct {
    std::string file_id;
    std::string code;
    std::string body;
  } cases[] = {
      {"10001", "ABCD", "file_id=10001&randcode=ABCD&Comfirm.x=103&Comfirm.y=20"},
      {"7", "", "file_id=7&randcode=&Comfirm.x=103&Comfirm.y=20"},
      {"1&x=2", "a=b&% +", "file_id=1%26x%3D2&randcode=a=b&% +&Comfirm.x=103&Comfirm.y=20"},
      {"文件 8", "验证", "file_id=%E6%96%87%E4%BB%B6%208&randcode=验证&Comfirm.x=103&Comfirm.y=20"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(links_of(file(c.file_id), c.code).has_value());
    EXPECT_EQ(last_body(), c.body) << c.file_id;
  }
}

TEST_F(LinkAnswersTest, AnswerDecidesTheResult) {
  const std::string thunder =
      "<a class=\"thunder\" href=\"thunder://QUFodHRwOi8veC95Wlo=\" id=\"thunder_downurl\">";
  const auto local_anchor = [](const std::string& link, bool capitals = false) {
    return capitals ? "<A CLASS=\"LOCAL\" HREF=\"" + base64(link) + "\" ID=\"LOCAL_FREE\">"
                    : "<a class=\"local\" href=\"" + base64(link) + "\" id=\"local_free\">";
  };
  const std::string login = server_.base() + "/guest_loginV2.php";
  const std::string local_link = server_.base() + "/f";
  const std::string local = local_anchor(local_link);
  using Expected = std::variant<FileLinks, WrongCode, FetchFailure>;
  const FetchFailure no_links{
      .kind = ErrorKind::kOther, .http_status = 0, .url = login, .message = {}};
  const struct {
    const char* name;
    std::string page;
    Expected expected;
  } cases[] = {
      {"both links", thunder + local, FileLinks{"thunder://QUFodHRwOi8veC95Wlo=", local_link}},
      {"only the Thunder link", thunder, FileLinks{"thunder://QUFodHRwOi8veC95Wlo=", ""}},
      {"only the local link", "<p>" + local + "</p>", FileLinks{"", local_link}},
      {"markers in capitals",
       "<A CLASS=\"THUNDER\" HREF=\"T\" ID=\"THUNDER_DOWNURL\">" +
           local_anchor(server_.base() + "/y", true),
       FileLinks{"T", server_.base() + "/y"}},
      {"a download on another host", local_anchor("https://127.0.0.2:8443/y"),
       FileLinks{"", "https://127.0.0.2:8443/y"}},
      {"a download from the site's root", local_anchor("/dl/9/a.txt"),
       FileLinks{"", server_.base() + "/dl/9/a.txt"}},
      {"a download beside the login page", local_anchor("dl/9/a.txt"),
       FileLinks{"", server_.base() + "/dl/9/a.txt"}},
      // Kept as the site gives it; the browser buttons refuse it.
      {"a download with a user name", local_anchor("http://user@127.0.0.2/x"),
       FileLinks{"", "http://user@127.0.0.2/x"}},
      {"wrong code beside the links", thunder + "验证码输入错误" + local, WrongCode{}},
      {"an error page", "<html><body>502 Bad Gateway</body></html>", no_links},
      {"an empty answer", "", no_links},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.page);
    std::optional<RetrievalResult> result = links_of(file("10001"), "ABCD");
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->index(), c.expected.index());
    if (auto* failure = std::get_if<FetchFailure>(&*result)) {
      failure->message.clear();  // the cause's words are not pinned
    }
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(HandOffTest, ThunderButtonNeedsLinks) {
  FakeDownloadWindow window;
  std::vector<std::string> handed;
  const auto hand_off = [&handed](const std::string& link) { handed.push_back(link); };
  on_thunder_button(nullptr, window, hand_off);
  EXPECT_EQ(window.messages(),
            (std::vector<MessageBoxContent>{
                {std::string(kTextNoAddress), std::string(kTextNoAddressCaption), true}}));
  EXPECT_TRUE(handed.empty());

  const FileLinks links{.thunder = "thunder://abc", .local = "http://127.0.0.1/f"};
  on_thunder_button(&links, window, hand_off);
  EXPECT_EQ(handed, std::vector<std::string>{"thunder://abc"});
  EXPECT_EQ(window.messages().size(), 1u);
  EXPECT_TRUE(window.statuses().empty());
}

// Before this window has links, the other buttons say so and hand nothing on.
TEST(HandOffTest, ButtonsBeforeAnyLinksHandNothingOn) {
  FakeDownloadWindow window;
  FakeOutsideWorld world;
  std::vector<std::string> downloads;
  on_copy_button(nullptr, window, world);
  on_browser_button(nullptr, window, world);
  on_local_download_button(nullptr, window,
                           [&downloads](const std::string& link) { downloads.push_back(link); });
  EXPECT_EQ(window.messages(), std::vector<MessageBoxContent>(3, info_stop_box(kTextNoLinksYet)));
  EXPECT_TRUE(window.statuses().empty());
  EXPECT_TRUE(world.clipboard.empty());
  EXPECT_TRUE(world.browser.empty());
  EXPECT_TRUE(downloads.empty());
}

// Only web addresses reach a browser or a download; anything else is refused with a message and
// no status. The engine fetches no FTP, so 本地下载 refuses ftp links the default browser takes.
TEST(HandOffTest, BrowserAndDownloadGetOnlyWebAddresses) {
  const struct {
    std::string link;
    bool to_browser;
    bool to_download;
  } cases[] = {
      {"http://127.0.0.1:8970/download/1/a.txt", true, true},
      {"HTTPS://127.0.0.1/x", true, true},
      {"ftp://127.0.0.1/f", true, false},
      {"FTP://127.0.0.1/f", true, false},
      {"", false, false},
      {"file:///etc/passwd", false, false},
      {"/usr/bin/xterm", false, false},
      {"javascript:alert(1)", false, false},
      {"http://", false, false},
      {"http://127.0.0.1/a\r\nb", false, false},
      {" http://127.0.0.1/", false, false},
      {"http://user@127.0.0.1/x", false, false},
      {"http://127.0.0.1:8970@127.0.0.2/x", false, false},
  };
  const MessageBoxContent refused = info_stop_box(kTextNotWebAddress);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    FakeDownloadWindow window;
    FakeOutsideWorld world;
    const FileLinks links{.thunder = {}, .local = c.link};
    std::vector<std::string> downloads;
    on_browser_button(&links, window, world);
    on_local_download_button(&links, window,
                             [&downloads](const std::string& link) { downloads.push_back(link); });
    const auto handed = [](bool taken, const std::string& link) {
      return taken ? std::vector<std::string>{link} : std::vector<std::string>{};
    };
    EXPECT_EQ(world.browser, handed(c.to_browser, c.link));
    EXPECT_EQ(downloads, handed(c.to_download, c.link));
    EXPECT_EQ(window.statuses(), c.to_browser
                                     ? std::vector<std::string>{std::string(kTextBrowserStarted)}
                                     : std::vector<std::string>{});
    const std::size_t refusals = (c.to_browser ? 0u : 1u) + (c.to_download ? 0u : 1u);
    EXPECT_EQ(window.messages(), std::vector<MessageBoxContent>(refusals, refused));
  }
}

// What the desktop makes of a web address decides what the window says.
TEST(HandOffTest, BrowserButtonSaysWhatTheDesktopDid) {
  using enum OutsideWorld::Opening;
  const struct {
    OutsideWorld::Opening opening;
    std::vector<std::string> statuses;
    std::vector<MessageBoxContent> messages;
  } cases[] = {
      {kOpened, {std::string(kTextBrowserStarted)}, {}},
      {kRefused, {}, {info_stop_box(kTextNotWebAddress)}},
      {kFailed, {}, {info_stop_box(kTextBrowserFailed)}},
  };
  const FileLinks links{.thunder = {}, .local = "http://127.0.0.1/a b"};
  for (const auto& c : cases) {
    FakeDownloadWindow window;
    FakeOutsideWorld world;
    world.opening = c.opening;
    on_browser_button(&links, window, world);
    EXPECT_EQ(world.browser, std::vector<std::string>{links.local});
    EXPECT_EQ(window.statuses(), c.statuses) << static_cast<int>(c.opening);
    EXPECT_EQ(window.messages(), c.messages) << static_cast<int>(c.opening);
  }
}

// The window's links are copied as they are, an empty local link included.
TEST(HandOffTest, CopyButtonCopiesTheLocalLink) {
  FakeDownloadWindow window;
  FakeOutsideWorld world;
  const FileLinks without_local{.thunder = "thunder://abc", .local = {}};
  const FileLinks with_local{.thunder = "thunder://abc", .local = "http://127.0.0.1/f"};
  on_copy_button(&without_local, window, world);
  on_copy_button(&with_local, window, world);
  EXPECT_EQ(world.clipboard, (std::vector<std::string>{"", "http://127.0.0.1/f"}));
  EXPECT_EQ(window.statuses(),
            (std::vector<std::string>{std::string(kTextLinkCopied), std::string(kTextLinkCopied)}));
  EXPECT_TRUE(window.messages().empty());
}

}  // namespace
}  // namespace quelmarv
