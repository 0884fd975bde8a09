// The site is the server that answered, not the one a link names: an alias that redirects to
// the site sends every later request (the code's POST, the folder rows) to the site itself. And
// the site's own answers count whatever status they come with.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "local_server.h"
#include "net/http_engine.h"
#include "site/download_flows.h"
#include "site/folder_tree.h"
#include "site/share_browser.h"
#include "site/site_base.h"
#include "site/site_texts.h"
#include "site_fakes.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using testing::captcha_of;
using testing::links_of;
using testing::open_link;
using testing::open_row;

// An alias of the stand-in site: every request is answered with a 301 to the same path on the
// site, as a bare domain answers for its "www." host. Notes what it was asked.
class AliasServer {
 public:
  explicit AliasServer(std::string site_base)
      : server_([this, site = std::move(site_base)](httplib::Server& s) {
          const auto redirect = [this, site](const httplib::Request& request,
                                             httplib::Response& response) {
            {
              const std::scoped_lock lock(mutex_);
              asked_.push_back(request.method + " " + request.path);
            }
            response.set_redirect(site + request.path, 301);
          };
          s.Get(".*", redirect);
          s.Post(".*", redirect);
        }) {}

  std::string base() const { return server_.base(); }
  std::vector<std::string> asked() const {
    const std::scoped_lock lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  testing::LocalServer server_;
};

class AnsweredSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_cookie_store();
    // The configured site is neither: every request goes where its link or answer leads.
    set_site_base("http://127.0.0.1:9");
  }

  standin::StandinSite site_{standin::StandinOptions{.fixed_code = "ABCD"}};
  AliasServer alias_{site_.base()};
};

TEST_F(AnsweredSiteTest, TheCodeGoesToTheSiteThatShowedTheCaptcha) {
  SiteFile file{.site = alias_.base(), .id = std::string(standin::kSmallFileId)};
  const std::optional<CaptchaResult> captcha = captcha_of(file);
  ASSERT_TRUE(captcha && std::holds_alternative<Captcha>(*captcha));
  EXPECT_EQ(std::get<Captcha>(*captcha).site, site_.base());

  file.site = std::get<Captcha>(*captcha).site;
  const std::optional<RetrievalResult> links = links_of(file, "ABCD");
  ASSERT_TRUE(links && std::holds_alternative<FileLinks>(*links));
  EXPECT_TRUE(std::get<FileLinks>(*links).local.starts_with(site_.base() + "/"))
      << std::get<FileLinks>(*links).local;
  EXPECT_EQ(alias_.asked(),
            std::vector<std::string>{"GET /file/" + std::string(standin::kSmallFileId)});
}

TEST_F(AnsweredSiteTest, FolderRowsAreOnTheSiteThatAnswered) {
  ShareBrowser browser;
  const std::string pasted = alias_.base() + "/u/" + std::string(standin::kDemoUser);
  const std::optional<BrowseResult> top = open_link(browser, pasted);
  ASSERT_TRUE(top && std::holds_alternative<FolderListing>(*top));
  const FolderListing& listing = std::get<FolderListing>(*top);
  EXPECT_EQ(listing.address, site_.share_link(standin::kDemoUser));
  std::optional<ListingRow> folder;
  for (const ListingRow& row : listing.rows) {
    EXPECT_TRUE(row.link().starts_with(site_.base() + "/")) << row.link();
    if (row.is_folder() && !folder) folder = row;
  }
  ASSERT_TRUE(folder);
  EXPECT_EQ(browser.top_folder_address(""), site_.share_link(standin::kDemoUser));
  const std::optional<BrowseResult> inside = open_row(browser, *folder);
  ASSERT_TRUE(inside && std::holds_alternative<FolderListing>(*inside));
  EXPECT_FALSE(std::get<FolderListing>(*inside).rows.empty());

  WaitingPageFetcher fetcher;
  const FolderTree tree = walk_folder_tree(fetcher, pasted, FolderTreeOptions{.jobs = 1});
  EXPECT_TRUE(tree.failures.empty());
  EXPECT_EQ(tree.off_site, 0u);
  ASSERT_GT(tree.folders.size(), 1u);
  for (const TreeFolder& listed : tree.folders)
    EXPECT_TRUE(listed.address.starts_with(site_.base() + "/")) << listed.address;

  // The alias was asked for the pasted link alone, once by the browser and once by the walk.
  const std::string first = "GET /u/" + std::string(standin::kDemoUser);
  EXPECT_EQ(alias_.asked(), (std::vector<std::string>{first, first}));
}

// The site's not-shared notice and its wrong-code page are its answer whatever their status;
// an error page without them is a failure with its status.
TEST(SiteMarkersTest, TheSitesOwnAnswerCountsWhateverItsStatus) {
  struct Case {
    int status;
    bool marked;
  };
  for (const Case c :
       {Case{200, true}, Case{403, true}, Case{500, true}, Case{403, false}, Case{404, false}}) {
    SCOPED_TRACE(std::to_string(c.status) + (c.marked ? " marked" : " unmarked"));
    clear_cookie_store();
    testing::LocalServer server([&c](httplib::Server& s) {
      s.Get(".*", [&c](const httplib::Request&, httplib::Response& response) {
        response.status = c.status;
        response.set_content("<html><body>" +
                                 (c.marked ? std::string(kTextNotShared) : std::string("gone")) +
                                 "</body></html>",
                             "text/html; charset=utf-8");
      });
      s.Post(".*", [&c](const httplib::Request&, httplib::Response& response) {
        response.status = c.status;
        response.set_content(
            "<html><body>" + (c.marked ? std::string(kTextWrongCodeMarker) : std::string("gone")) +
                "</body></html>",
            "text/html; charset=utf-8");
      });
    });
    const std::string link = server.base() + "/u/someone";
    ShareBrowser browser;
    const std::optional<BrowseResult> listed = open_link(browser, link);
    const std::optional<RetrievalResult> posted =
        links_of({.site = server.base(), .id = "1"}, "ABCD");
    WaitingPageFetcher fetcher;
    const FolderTree tree = walk_folder_tree(fetcher, link);
    ASSERT_TRUE(listed && posted);
    const TreeFailure* top = tree.top_failure();
    if (c.marked) {
      EXPECT_TRUE(std::holds_alternative<NotSharedFolder>(*listed)) << listed->index();
      EXPECT_TRUE(std::holds_alternative<WrongCode>(*posted)) << posted->index();
      ASSERT_NE(top, nullptr);
      EXPECT_EQ(top->kind, TreeFailureKind::kNotShared);
      continue;
    }
    const auto* failure = std::get_if<FetchFailure>(&*listed);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, ErrorKind::kHttp);
    EXPECT_EQ(failure->http_status, c.status);
    ASSERT_NE(std::get_if<FetchFailure>(&*posted), nullptr);
    EXPECT_EQ(std::get<FetchFailure>(*posted).http_status, c.status);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->kind, TreeFailureKind::kFailed);
  }
}

}  // namespace
}  // namespace quelmarv
