// A site that answers badly, hugely, not at all or too late: every flow ends in its own texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "local_server.h"
#include "net/web_access.h"
#include "site/download_flows.h"
#include "site/share_browser.h"
#include "site/site_base.h"
#include "site/site_texts.h"
#include "site_fakes.h"

namespace quelmarv {
namespace {

using testing::FakeDownloadWindow;
using testing::FakeMainWindow;
using testing::run_captcha;
using testing::run_retrieval;

// Binary junk with zero bytes, none in its first kilobyte, so that its text part is not empty.
std::string garbage() {
  std::string bytes(64 * 1024, '\0');
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(i < 1024 ? (x % 255) + 1 : x & 0xFF);
  }
  return bytes;
}

// 20 MB of table lines with one folder and one sized file at the very end: more than a page
// may be.
std::string huge_listing() {
  std::string page;
  page.reserve(21 * 1024 * 1024);
  const std::string filler =
      "<tr><td class=\"td_name\">filler line of an endless page</td></tr>\r\n";
  while (page.size() < 20 * 1024 * 1024) page += filler;
  page +=
      "<a href=\"/d/last\">last</a> &nbsp;\t<td align=\"center\" class=\"td_line\">-</td>\r\n"
      "<a href=\"/file/9\" target=\"_blank\">tail.bin</a>\t</td>\r\n"
      "\t<td align=\"center\" class=\"td_line\">1 B</td>\r\n";
  return page;
}

enum class Answer { kGarbage, kHuge, kEmpty, kStall, kRefused, kServerError };

struct Case {
  const char* name;
  Answer answer;
  std::string_view top_status;
  std::string_view sub_status;
  std::size_t rows;
};

class BadSiteTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { set_site_request_timeout(std::nullopt); }
};

TEST_P(BadSiteTest, FlowsEndInTheirTexts) {
  const Case& c = GetParam();
  // A server error comes with a page that would list a row and carries the links' anchors.
  const std::string error_page =
      "<a href=\"/d/x\">x</a> &nbsp;\t<td align=\"center\" class=\"td_line\">-</td>\r\n"
      "<a class=\"local\" href=\"aHR0cDovL3gv\" id=\"local_free\">";
  const std::string body = c.answer == Answer::kGarbage       ? garbage()
                           : c.answer == Answer::kHuge        ? huge_listing()
                           : c.answer == Answer::kServerError ? error_page
                                                              : std::string();
  testing::StallGate gate;
  testing::LocalServer server([&](httplib::Server& s) {
    const auto handler = [&](const httplib::Request&, httplib::Response& response) {
      if (c.answer == Answer::kStall) gate.hold();
      if (c.answer == Answer::kServerError) response.status = 500;
      response.set_content(body, "text/html");
    };
    s.Get(".*", handler);
    s.Post(".*", handler);
  });
  struct Release {
    testing::StallGate& gate;
    ~Release() { gate.release(); }
  } release{gate};

  const std::string base = c.answer == Answer::kRefused
                               ? "http://127.0.0.1:" + std::to_string(testing::refused_port())
                               : server.base();
  set_site_base(base);
  if (c.answer == Answer::kStall) set_site_request_timeout(0.2);

  AppState state;
  FakeMainWindow main;
  ShareBrowser browser(state);
  main.link = base + "/u/someone";
  browser.open_share_link(main.link_box(), main.shows());
  EXPECT_EQ(main.statuses.back(), c.top_status);
  EXPECT_EQ(main.rows.size(), c.rows);

  main.rows = {{"1", "sub", base + "/d/1", "", "1"}};
  main.selected = 0;
  browser.open_listing_row(main.selected_row(), main.shows());
  EXPECT_EQ(main.statuses.back(), c.sub_status);
  EXPECT_EQ(main.rows.size(), c.rows);

  state.set_file_id("1");
  FakeDownloadWindow window;
  run_captcha(state, window);
  // Nothing of these is a picture: the box is emptied, whatever came.
  ASSERT_EQ(window.pictures().size(), 1u);
  EXPECT_TRUE(window.pictures()[0].empty());  // no 20 MB diff on failure

  window.type_code("ABCD");
  run_retrieval(state, window);
  EXPECT_EQ(window.statuses().back(), std::string(kTextParseFailed));
  EXPECT_EQ(window.enabled_changes().back(), true);
  EXPECT_TRUE(state.local_link().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadSiteTest,
    ::testing::Values(Case{"garbage", Answer::kGarbage, kTextParseDone, kTextSubParseDone, 0},
                      Case{"huge", Answer::kHuge, kTextParseFailed, kTextParseFailed, 0},
                      Case{"empty", Answer::kEmpty, kTextParseFailed, kTextParseFailed, 0},
                      Case{"stall", Answer::kStall, kTextParseFailed, kTextParseFailed, 0},
                      Case{"refused", Answer::kRefused, kTextParseFailed, kTextParseFailed, 0},
                      Case{"server_error", Answer::kServerError, kTextParseFailed, kTextParseFailed,
                           0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelmarv
