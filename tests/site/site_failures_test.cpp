// A site that answers badly, hugely, not at all or too late: every flow ends in a result that
// says so.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "local_server.h"
#include "net/web_access.h"
#include "site/download_flows.h"
#include "site/share_browser.h"
#include "site/site_base.h"
#include "site_fakes.h"

namespace quelmarv {
namespace {

using testing::captcha_of;
using testing::links_of;
using testing::open_link;
using testing::open_row;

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
  // How every request fails; nullopt when the answers come and only what they say fails (no
  // rows, no captcha, no links).
  std::optional<ErrorKind> failure;
  long http_status = 0;
};

class BadSiteTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { set_site_request_timeout(std::nullopt); }

  // The failure a result holds, checked against the case's.
  template <typename Result>
  static void expect_failure(const std::optional<Result>& result, ErrorKind kind,
                             const std::string& url) {
    ASSERT_TRUE(result.has_value());
    const FetchFailure* failure = std::get_if<FetchFailure>(&*result);
    ASSERT_NE(failure, nullptr) << "index " << result->index();
    EXPECT_EQ(failure->kind, kind);
    EXPECT_EQ(failure->http_status, GetParam().http_status);
    EXPECT_EQ(failure->url, url);
  }
};

TEST_P(BadSiteTest, EveryFlowEndsInItsResult) {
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

  ShareBrowser browser;
  const std::string top = base + "/u/someone";
  const std::string sub = base + "/d/1";
  const std::optional<BrowseResult> top_result = open_link(browser, top);
  const std::optional<BrowseResult> sub_result =
      open_row(browser, ListingRow("1", "sub", sub, "", "1"));
  if (c.failure) {
    expect_failure(top_result, *c.failure, top);
    expect_failure(sub_result, *c.failure, sub);
  } else if (c.answer == Answer::kEmpty) {
    // An empty answer to a share link is no folder's page; a sub-folder's is an empty folder.
    expect_failure(top_result, ErrorKind::kOther, top);
    ASSERT_TRUE(sub_result && std::holds_alternative<FolderListing>(*sub_result));
    EXPECT_TRUE(std::get<FolderListing>(*sub_result).rows.empty());
  } else {
    // Pages that hold no rows are empty listings.
    for (const auto& result : {top_result, sub_result}) {
      ASSERT_TRUE(result && std::holds_alternative<FolderListing>(*result));
      EXPECT_TRUE(std::get<FolderListing>(*result).rows.empty());
    }
  }

  // None of these answers is a file page or a links page: where an answer came, it is the
  // answer itself that fails (kOther).
  const SiteFile file{.site = {}, .id = "1"};
  expect_failure(captcha_of(file), c.failure.value_or(ErrorKind::kOther), base + "/file/1");
  expect_failure(links_of(file, "ABCD"), c.failure.value_or(ErrorKind::kOther),
                 base + "/guest_loginV2.php");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadSiteTest,
    ::testing::Values(Case{"garbage", Answer::kGarbage, std::nullopt},
                      // The answer's status came before its body went over the limit.
                      Case{"huge", Answer::kHuge, ErrorKind::kTooLarge, 200},
                      Case{"empty", Answer::kEmpty, std::nullopt},
                      Case{"stall", Answer::kStall, ErrorKind::kTimeout},
                      Case{"refused", Answer::kRefused, ErrorKind::kConnect},
                      Case{"server_error", Answer::kServerError, ErrorKind::kHttp, 500}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelmarv
