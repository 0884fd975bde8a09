#include "site/download_flows.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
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

using testing::FakeDownloadWindow;
using testing::FakeOutsideWorld;
using testing::run_captcha;
using testing::run_retrieval;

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

std::string address_box(std::string_view thunder, std::string_view local) {
  return std::string(kTextThunderLabel) + std::string(thunder) + std::string(kTextLocalLabel) +
         std::string(local);
}

class DownloadFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_cookie_store();  // every stand-in site starts with no visitors
    set_site_base(site_.base());
    state_.set_file_id(std::string(standin::kSmallFileId));
  }

  standin::StandinSite site_{standin::StandinOptions{.fixed_code = "ABCD"}};
  AppState state_;
  FakeDownloadWindow window_;
};

TEST_F(DownloadFlowsTest, CaptchaIsShownAsJpegWhateverTheSiteSends) {
  run_captcha(state_, window_);  // PNG
  standin::StandinOptions gif_options;
  gif_options.gif_captcha = true;
  standin::StandinSite gif_site{gif_options};
  set_site_base(gif_site.base());
  run_captcha(state_, window_);
  const std::vector<Bytes> pictures = window_.pictures();
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_TRUE(is_jpeg(pictures[0]));
  EXPECT_TRUE(is_jpeg(pictures[1]));
}

// The site answers an unknown file with its 404 page: no captcha, and the box is emptied.
TEST_F(DownloadFlowsTest, UnknownFileEmptiesThePicture) {
  state_.set_file_id("999999");
  run_captcha(state_, window_);
  ASSERT_EQ(window_.pictures().size(), 1u);
  EXPECT_TRUE(window_.pictures()[0].empty());
}

TEST_F(DownloadFlowsTest, RightCodeStoresAndShowsBothLinks) {
  run_captcha(state_, window_);
  window_.type_code("ABCD");
  run_retrieval(state_, window_);

  const std::string local = site_.download_link(standin::kSmallFileId);
  EXPECT_EQ(state_.local_link(), local);
  EXPECT_TRUE(state_.thunder_link().starts_with("thunder://"));
  EXPECT_EQ(window_.address_writes(),
            (std::vector<std::string>{"", address_box(state_.thunder_link(), local)}));
  EXPECT_EQ(window_.enabled_changes(), (std::vector<bool>{false, true}));
  EXPECT_EQ(window_.statuses(),
            (std::vector<std::string>{std::string(kTextPreparing), std::string(kTextParseDone)}));
  EXPECT_TRUE(window_.messages().empty());
}

TEST_F(DownloadFlowsTest, WrongCodeKeepsTheEarlierLinks) {
  state_.set_thunder_link("thunder://old");
  state_.set_local_link("http://old/");
  run_captcha(state_, window_);
  window_.type_code("WXYZ");
  run_retrieval(state_, window_);

  EXPECT_EQ(window_.messages(),
            (std::vector<MessageBoxContent>{
                {std::string(kTextWrongCodeMessage), std::string(kTextInfoCaption), true}}));
  EXPECT_EQ(window_.statuses(), (std::vector<std::string>{std::string(kTextPreparing),
                                                          std::string(kTextWrongCodeStatus)}));
  EXPECT_EQ(window_.enabled_changes(), (std::vector<bool>{false, true}));
  EXPECT_EQ(window_.address_writes(), std::vector<std::string>{""});
  EXPECT_EQ(state_.thunder_link(), "thunder://old");
  EXPECT_EQ(state_.local_link(), "http://old/");
}

// The flows call nothing of a window: what the window shows comes only from applying their
// results, so a window that has gone (and drops the result) is never reached.
TEST_F(DownloadFlowsTest, FlowsHandTheirResultsOverOnlyWhenTheSiteHasAnswered) {
  testing::HeldPageFetcher fetcher;
  std::vector<Bytes> pictures;
  load_captcha(state_, fetcher, [&](const Bytes& picture) { pictures.push_back(picture); });
  fetcher.release_oldest();  // the file page; the picture it names is asked for next
  EXPECT_TRUE(pictures.empty());
  ASSERT_EQ(fetcher.held(), 1u);
  fetcher.release_oldest();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_TRUE(is_jpeg(pictures[0]));

  std::vector<RetrievalOutcome> outcomes;
  retrieve_links(state_, fetcher, "ABCD",
                 [&](const RetrievalOutcome& outcome) { outcomes.push_back(outcome); });
  EXPECT_TRUE(outcomes.empty());
  EXPECT_TRUE(state_.local_link().empty());
  fetcher.release_oldest();
  ASSERT_EQ(outcomes.size(), 1u);
  const std::string local = site_.download_link(standin::kSmallFileId);
  EXPECT_EQ(outcomes[0],
            (RetrievalOutcome{.address_text = address_box(state_.thunder_link(), local),
                              .status = std::string(kTextParseDone)}));
  EXPECT_EQ(state_.local_link(), local);
}

// Answers of a login form under test control: what it was sent, and what it says.
class LinkAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_site_base(server_.base());
    state_.set_thunder_link("thunder://old");
    state_.set_local_link("http://old/");
  }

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
  AppState state_;
  FakeDownloadWindow window_;

  void answer(std::string utf8) {
    std::scoped_lock lock(mutex_);
    answer_ = std::move(utf8);
  }
  std::string last_body() {
    std::scoped_lock lock(mutex_);
    return last_body_;
  }
};

TEST_F(LinkAnswersTest, PostBodyIsSentAsTyped) {
  const struct {
    std::string file_id;
    std::string code;
    std::string body;
  } cases[] = {
      {"10001", "ABCD", "file_id=10001&randcode=ABCD&Comfirm.x=103&Comfirm.y=20"},
      {"7", "", "file_id=7&randcode=&Comfirm.x=103&Comfirm.y=20"},
      {"1&x=2", "a=b&% +", "file_id=1&x=2&randcode=a=b&% +&Comfirm.x=103&Comfirm.y=20"},
      {"8", std::string("验证"),
       "file_id=8&randcode=" + std::string("验证") + "&Comfirm.x=103&Comfirm.y=20"},
  };
  for (const auto& c : cases) {
    state_.set_file_id(c.file_id);
    window_.type_code(c.code);
    run_retrieval(state_, window_);
    EXPECT_EQ(last_body(), c.body);
  }
}

TEST_F(LinkAnswersTest, AnswerDecidesTheBranch) {
  enum class Branch { kLinks, kWrongCode, kFailed };
  const std::string thunder =
      "<a class=\"thunder\" href=\"thunder://QUFodHRwOi8veC95Wlo=\" "
      "id=\"thunder_downurl\">";
  const auto local_anchor = [](const std::string& link, bool capitals = false) {
    const std::string anchor =
        "<a class=\"local\" href=\"" + base64(link) + "\" id=\"local_free\">";
    return capitals ? "<A CLASS=\"LOCAL\" HREF=\"" + base64(link) + "\" ID=\"LOCAL_FREE\">"
                    : anchor;
  };
  const std::string local_link = server_.base() + "/f";
  const std::string local = local_anchor(local_link);
  const struct {
    const char* name;
    std::string page;
    Branch branch;
    std::string thunder_link;
    std::string local_link;
  } cases[] = {
      {"both links", thunder + local, Branch::kLinks, "thunder://QUFodHRwOi8veC95Wlo=", local_link},
      {"only the Thunder link", thunder, Branch::kLinks, "thunder://QUFodHRwOi8veC95Wlo=", ""},
      {"only the local link", "<p>" + local + "</p>", Branch::kLinks, "", local_link},
      {"markers in capitals",
       "<A CLASS=\"THUNDER\" HREF=\"T\" ID=\"THUNDER_DOWNURL\">" +
           local_anchor(server_.base() + "/y", true),
       Branch::kLinks, "T", server_.base() + "/y"},
      {"a download on another site", thunder + local_anchor("http://x/y"), Branch::kFailed, "", ""},
      {"wrong code beside the links", thunder + "验证码输入错误" + local, Branch::kWrongCode, "",
       ""},
      {"an error page", "<html><body>502 Bad Gateway</body></html>", Branch::kFailed, "", ""},
      {"an empty answer", "", Branch::kFailed, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDownloadWindow window;
    answer(c.page);
    run_retrieval(state_, window);
    EXPECT_EQ(window.enabled_changes(), (std::vector<bool>{false, true}));
    switch (c.branch) {
      case Branch::kLinks:
        EXPECT_EQ(state_.thunder_link(), c.thunder_link);
        EXPECT_EQ(state_.local_link(), c.local_link);
        EXPECT_EQ(window.address_writes().back(), address_box(c.thunder_link, c.local_link));
        EXPECT_EQ(window.statuses().back(), std::string(kTextParseDone));
        break;
      case Branch::kWrongCode:
        EXPECT_EQ(window.statuses().back(), std::string(kTextWrongCodeStatus));
        EXPECT_EQ(window.messages().size(), 1u);
        break;
      case Branch::kFailed:
        EXPECT_EQ(window.statuses().back(), std::string(kTextParseFailed));
        EXPECT_TRUE(window.messages().empty());
        break;
    }
    if (c.branch != Branch::kLinks) {
      EXPECT_EQ(window.address_writes(), std::vector<std::string>{""});
      EXPECT_EQ(state_.thunder_link(), "thunder://old");
      EXPECT_EQ(state_.local_link(), "http://old/");
    }
    state_.set_thunder_link("thunder://old");
    state_.set_local_link("http://old/");
  }
}

class HandOffTest : public ::testing::Test {
 protected:
  AppState state_;
  FakeDownloadWindow window_;
  FakeOutsideWorld world_;
};

TEST_F(HandOffTest, ThunderButtonNeedsTheAddressBox) {
  state_.set_thunder_link("thunder://abc");
  world_.agent_installed = true;
  on_thunder_button(state_, window_, world_);
  EXPECT_EQ(window_.messages(),
            (std::vector<MessageBoxContent>{
                {std::string(kTextNoAddress), std::string(kTextNoAddressCaption), true}}));
  EXPECT_TRUE(world_.created.empty());

  window_.set_address_text(address_box("thunder://abc", ""));
  on_thunder_button(state_, window_, world_);
  EXPECT_EQ(world_.created, std::vector<std::string>{"ThunderAgent.Agent.1"});
  EXPECT_EQ(world_.agent_calls,
            (std::vector<std::string>{"AddTask(thunder://abc||)", "CommitTasks2(1)"}));
  EXPECT_TRUE(window_.statuses().empty());
}

TEST_F(HandOffTest, ThunderButtonWithoutAgentDoesNothing) {
  window_.set_address_text("x");
  on_thunder_button(state_, window_, world_);
  EXPECT_EQ(world_.created.size(), 1u);
  EXPECT_TRUE(world_.agent_calls.empty());
  EXPECT_TRUE(window_.messages().empty());
  EXPECT_TRUE(window_.statuses().empty());
}

// Only web addresses reach a browser; anything else is refused with a message and no status.
// The embedded browser's engine has no FTP, so it refuses ftp links the default browser takes.
TEST_F(HandOffTest, BrowsersGetOnlyWebAddresses) {
  const struct {
    std::string link;
    bool to_browser;
    bool to_embedded;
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
  };
  const MessageBoxContent refused{std::string(kTextNotWebAddress), std::string(kTextInfoCaption),
                                  true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    FakeDownloadWindow window;
    FakeOutsideWorld world;
    state_.set_local_link(c.link);
    on_browser_button(state_, window, world);
    on_embedded_browser_button(state_, window, world);
    const auto handed = [](bool taken, const std::string& link) {
      return taken ? std::vector<std::string>{link} : std::vector<std::string>{};
    };
    EXPECT_EQ(world.browser, handed(c.to_browser, c.link));
    EXPECT_EQ(world.embedded, handed(c.to_embedded, c.link));
    EXPECT_EQ(window.statuses(), c.to_browser
                                     ? std::vector<std::string>{std::string(kTextBrowserStarted)}
                                     : std::vector<std::string>{});
    const std::size_t refusals = (c.to_browser ? 0u : 1u) + (c.to_embedded ? 0u : 1u);
    EXPECT_EQ(window.messages(), std::vector<MessageBoxContent>(refusals, refused));
  }

  // A web address the browser could not take as it stands: the refusal, never the status.
  FakeDownloadWindow window;
  FakeOutsideWorld world;
  world.browser_takes_links = false;
  state_.set_local_link("http://127.0.0.1/a b");
  on_browser_button(state_, window, world);
  EXPECT_TRUE(window.statuses().empty());
  EXPECT_EQ(window.messages(), std::vector<MessageBoxContent>{refused});
}

TEST_F(HandOffTest, CopyButtonCopiesTheLocalLinkEvenWhenEmpty) {
  on_copy_button(state_, window_, world_);
  state_.set_local_link("http://127.0.0.1/f");
  on_copy_button(state_, window_, world_);
  EXPECT_EQ(world_.clipboard, (std::vector<std::string>{"", "http://127.0.0.1/f"}));
  EXPECT_EQ(window_.statuses(),
            (std::vector<std::string>{std::string(kTextLinkCopied), std::string(kTextLinkCopied)}));
}

}  // namespace
}  // namespace quelmarv
