#include "site/share_browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/site_base.h"
#include "site/site_texts.h"
#include "site_fakes.h"
#include "text/html_text.h"
#include "tools/standin-site/demo_tree.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using testing::FakeMainWindow;
using testing::FakeOutsideWorld;

// The rows the stand-in site's page at `folder_path` must list; each anchor shape numbers its
// rows from 1.
std::vector<ListingRow> expected_rows(const standin::StandinSite& site,
                                      std::string_view folder_path) {
  std::vector<ListingRow> rows;
  const auto entries = standin::listed_entries(site.base(), folder_path);
  if (!entries) return rows;
  for (const standin::ListedEntry& e : *entries) {
    rows.push_back({std::to_string(e.number), html_text(e.label),
                    e.is_folder ? site.base() + e.address : e.address, e.size,
                    e.is_folder ? "1" : "0"});
  }
  return rows;
}

std::vector<ListingRow> folder_rows_only(std::vector<ListingRow> rows) {
  std::erase_if(rows, [](const ListingRow& r) { return !r.is_folder(); });
  for (ListingRow& r : rows) r = ListingRow(r.id(), r.name(), r.link(), {}, r.folder_flag());
  return rows;
}

class ShareBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { set_site_base(site_.base()); }

  standin::StandinSite site_{standin::StandinOptions{.fixed_code = "ABCD"}};
  AppState state_;
  FakeMainWindow window_;
  FakeOutsideWorld world_;
  ShareBrowser browser_{state_};

  // A copy item as the window applies it: the clipboard, then the box.
  void copy(const CopyOutcome& outcome) {
    world_.set_clipboard_text(outcome.clipboard_text);
    window_.show_message(outcome.box);
  }
};

TEST_F(ShareBrowserTest, SharedFolderIsListedEachTimeItIsParsed) {
  window_.link = site_.share_link(standin::kDemoUser);
  const std::vector<ListingRow> expected = expected_rows(site_, "/u/demo");
  ASSERT_EQ(expected.size(), 10u);
  for (int run = 1; run <= 2; ++run) {
    browser_.open_share_link(window_.link_box(), window_.shows());
    EXPECT_EQ(window_.rows, expected) << "run " << run;
  }
  EXPECT_EQ(window_.statuses, (std::vector<std::string>{
                                  std::string(kTextFetchingLink), std::string(kTextParseDone),
                                  std::string(kTextFetchingLink), std::string(kTextParseDone)}));
  EXPECT_EQ(window_.parse_enabled, (std::vector<bool>{false, true, false, true}));
  EXPECT_TRUE(window_.messages.empty());
  EXPECT_EQ(window_.download_windows, 0);
}

TEST_F(ShareBrowserTest, FolderNotSharedShowsTheNoticeAndKeepsTheTopPage) {
  window_.link = site_.share_link(standin::kDemoUser);
  browser_.open_share_link(window_.link_box(), window_.shows());
  const std::string demo_page = browser_.top_page();
  window_.statuses.clear();

  window_.link = site_.share_link(standin::kPrivateUser);
  browser_.open_share_link(window_.link_box(), window_.shows());
  EXPECT_EQ(window_.messages,
            (std::vector<MessageBoxContent>{
                {std::string(kTextNotShared), std::string(kTextNotSharedCaption), true}}));
  EXPECT_TRUE(window_.rows.empty());
  EXPECT_EQ(window_.statuses, std::vector<std::string>{std::string(kTextFetchingLink)});
  EXPECT_EQ(browser_.top_page(), demo_page);
  EXPECT_EQ(window_.parse_enabled.back(), true);

  window_.show(browser_.show_top_folders());  // still the demo folder's
  EXPECT_EQ(window_.rows, folder_rows_only(expected_rows(site_, "/u/demo")));
}

TEST_F(ShareBrowserTest, EmptyOrBlankLinkFailsWithoutRows) {
  for (const char* link : {"", "   "}) {
    window_.link = link;
    window_.statuses.clear();
    browser_.open_share_link(window_.link_box(), window_.shows());
    EXPECT_TRUE(window_.rows.empty());
    EXPECT_EQ(window_.statuses, (std::vector<std::string>{std::string(kTextFetchingLink),
                                                          std::string(kTextParseFailed)}));
  }
}

// The file ID pattern takes up to 200 characters after "file/", query and fragment included;
// a link without an ID keeps the previous one. The parse button stays disabled while the
// download window is open, and the list stays empty.
TEST_F(ShareBrowserTest, FileLinkSetsTheFileIdAndOpensTheDownloadWindow) {
  const struct {
    std::string link;
    std::string file_id;
  } cases[] = {
      {site_.file_link("10001"), "10001"},
      {site_.base() + "/file/", "10001"},
      {site_.base() + "/file/10002?x=1#top", "10002?x=1#top"},
      {site_.base() + "/file/" + std::string(250, '7'), std::string(200, '7')},
  };
  window_.link = site_.share_link(standin::kDemoUser);
  browser_.open_share_link(window_.link_box(), window_.shows());
  int opened = 0;
  for (const auto& c : cases) {
    window_.link = c.link;
    window_.in_download_window = [&] { EXPECT_EQ(state_.file_id(), c.file_id) << c.link; };
    browser_.open_share_link(window_.link_box(), window_.shows());
    EXPECT_EQ(window_.download_windows, ++opened);
    EXPECT_FALSE(window_.parse_enabled_at_open.back());
    EXPECT_TRUE(window_.parse_enabled.back());
    EXPECT_TRUE(window_.rows.empty());
  }
}

// "/file/" counts only in lower case; in capitals the link is fetched as a folder.
TEST_F(ShareBrowserTest, FileLinkInCapitalsIsTakenForAFolder) {
  state_.set_file_id("keep");
  window_.link = site_.base() + "/FILE/10001";
  browser_.open_share_link(window_.link_box(), window_.shows());
  EXPECT_EQ(window_.download_windows, 0);
  EXPECT_EQ(state_.file_id(), "keep");
  EXPECT_TRUE(window_.rows.empty());
  EXPECT_EQ(window_.statuses.front(), std::string(kTextFetchingLink));
}

TEST_F(ShareBrowserTest, SubFoldersOpenThreeLevelsDown) {
  window_.link = site_.share_link(standin::kDemoUser);
  browser_.open_share_link(window_.link_box(), window_.shows());
  const struct {
    const char* name;  // the row to double-click, as the list shows it
    const char* path;  // the folder it opens
  } steps[] = {
      {"文档", "/u/demo/d/1"},
      {"2024", "/u/demo/d/5"},
      {"第一季度", "/u/demo/d/7"},
      {"深层 & 更深", "/u/demo/d/8"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(window_.select_named(step.name)) << step.name;
    window_.statuses.clear();
    browser_.open_listing_row(window_.selected_row(), window_.shows());
    EXPECT_EQ(window_.rows, expected_rows(site_, step.path)) << step.path;
    EXPECT_EQ(window_.statuses, (std::vector<std::string>{std::string(kTextFetchingSub),
                                                          std::string(kTextDecodingSub),
                                                          std::string(kTextSubParseDone)}));
  }
  ASSERT_EQ(window_.rows.size(), 1u);
  EXPECT_EQ(window_.rows[0].name(), std::string("最深处.txt"));

  // Back up: the top page's folders, without sizes, status untouched, nothing fetched.
  window_.statuses.clear();
  window_.show(browser_.show_top_folders());
  EXPECT_EQ(window_.rows, folder_rows_only(expected_rows(site_, "/u/demo")));
  EXPECT_TRUE(window_.statuses.empty());
}

TEST_F(ShareBrowserTest, FileRowOpensTheDownloadWindow) {
  window_.link = site_.share_link(standin::kDemoUser);
  browser_.open_share_link(window_.link_box(), window_.shows());
  ASSERT_TRUE(window_.select_named(std::string("演示视频.mp4")));
  window_.statuses.clear();
  browser_.open_listing_row(window_.selected_row(), window_.shows());
  EXPECT_EQ(state_.file_id(), standin::kLargeFileId);
  EXPECT_EQ(window_.download_windows, 1);
  EXPECT_TRUE(window_.statuses.empty());
}

TEST_F(ShareBrowserTest, DoubleClickWithoutRowFails) {
  browser_.open_listing_row(window_.selected_row(), window_.shows());
  EXPECT_TRUE(window_.rows.empty());
  EXPECT_EQ(window_.download_windows, 0);
  EXPECT_EQ(window_.statuses,
            (std::vector<std::string>{std::string(kTextFetchingSub), std::string(kTextDecodingSub),
                                      std::string(kTextParseFailed)}));
}

TEST_F(ShareBrowserTest, GoUpBeforeAnyListingShowsNothing) {
  window_.show(browser_.show_top_folders());
  EXPECT_TRUE(window_.rows.empty());
  EXPECT_TRUE(window_.statuses.empty());
}

TEST_F(ShareBrowserTest, EveryPageWriteRunsItsHandOff) {
  const std::string page = "<a href=\"/d/9\">A</a> &nbsp;\r\n";
  window_.show(browser_.set_top_page(page));
  window_.show(browser_.set_top_page(page));
  window_.show(browser_.set_sub_page(page));
  EXPECT_EQ(window_.rows.size(), 1u);
  EXPECT_EQ(window_.statuses,
            (std::vector<std::string>{std::string(kTextParseDone), std::string(kTextParseDone),
                                      std::string(kTextSubParseDone)}));
  EXPECT_EQ(browser_.top_page(), page);
  EXPECT_EQ(browser_.sub_page(), page);
}

TEST_F(ShareBrowserTest, ContextMenuCopiesTheSelectedNameOrLink) {
  EXPECT_FALSE(context_menu_allowed(window_.selected_row()));
  window_.rows = {{"3", "abc", "http://x/file/1", "", "0"}, {"", "no id", "l", "", "0"}};
  window_.selected = 1;
  EXPECT_FALSE(context_menu_allowed(window_.selected_row()));
  window_.selected = 0;
  ASSERT_TRUE(context_menu_allowed(window_.selected_row()));

  copy(copy_row_name(window_.selected_row()));
  copy(copy_row_link(window_.selected_row()));
  EXPECT_EQ(world_.clipboard, (std::vector<std::string>{"abc", "http://x/file/1"}));
  EXPECT_EQ(
      window_.messages,
      (std::vector<MessageBoxContent>{
          {std::string("abc地址复制成功"), std::string(kTextInfoCaption), false},
          {std::string("http://x/file/1 地址复制成功"), std::string(kTextInfoCaption), false}}));
}

// Korean, a check mark, an emoji and accented Latin survive to the list and the clipboard, and
// the sub-folder is fetched at its own address whether the row holds it percent-encoded (as
// the site writes it) or as plain characters (the stand-in answers 404 for any other path).
TEST_F(ShareBrowserTest, NamesBeyondGbkSurviveToListClipboardAndAddress) {
  window_.link = site_.share_link(standin::kDemoUser);
  browser_.open_share_link(window_.link_box(), window_.shows());
  ASSERT_TRUE(window_.select_named("폴더 ✓"));
  const ListingRow listed_row = window_.rows[*window_.selected];
  EXPECT_EQ(listed_row.link(), site_.base() + "/u/demo/d/%ED%8F%B4%EB%8D%94%20%E2%9C%93");
  const std::vector<ListingRow> inside = expected_rows(site_, "/u/demo/d/폴더 ✓");
  ASSERT_EQ(inside.size(), 2u);

  for (const std::string& link :
       {std::string(listed_row.link()), site_.base() + "/u/demo/d/폴더 ✓"}) {
    window_.rows = {{"5", "폴더 ✓", link, "", "1"}};
    window_.selected = 0;
    browser_.open_listing_row(window_.selected_row(), window_.shows());
    EXPECT_EQ(window_.rows, inside) << link;
    EXPECT_EQ(window_.statuses.back(), kTextSubParseDone);
  }
  EXPECT_EQ(window_.rows[0].name(), "🎬 clip.mp4");
  EXPECT_EQ(window_.rows[1].name(), "Ünïcödé.pdf");

  window_.selected = 1;
  copy(copy_row_name(window_.selected_row()));
  EXPECT_EQ(world_.clipboard.back(), "Ünïcödé.pdf");
  EXPECT_EQ(window_.messages.back().text, "Ünïcödé.pdf地址复制成功");
}

// The flows as the window runs them: each page arrives later, while the user goes on clicking.
class HeldShareBrowserTest : public ShareBrowserTest {
 protected:
  testing::HeldPageFetcher fetcher_;
  ShareBrowser held_browser_{state_, &fetcher_};
};

// The statuses shown before a page arrives are shown before its request is answered. A first
// answer without rows (here an empty folder) is asked for again: the parse button stays off
// until the second page, and the link box is read anew for that second request.
TEST_F(HeldShareBrowserTest, PastedLinkGoesOnWhenEachPageArrives) {
  window_.link = site_.share_link(standin::kEmptyUser);
  held_browser_.open_share_link(window_.link_box(), window_.shows());
  EXPECT_EQ(window_.statuses, (std::vector<std::string>{std::string(kTextFetchingLink)}));
  EXPECT_EQ(window_.parse_enabled, (std::vector<bool>{false}));
  ASSERT_EQ(fetcher_.held(), 1u);

  window_.link = site_.share_link(standin::kDemoUser);
  fetcher_.release_oldest();
  ASSERT_EQ(fetcher_.held(), 1u);
  EXPECT_EQ(fetcher_.held_url(0), site_.share_link(standin::kDemoUser));
  EXPECT_EQ(window_.parse_enabled, (std::vector<bool>{false}));

  fetcher_.release_oldest();
  EXPECT_EQ(window_.rows, expected_rows(site_, "/u/demo"));
  EXPECT_EQ(window_.statuses.back(), kTextParseDone);
  EXPECT_EQ(window_.parse_enabled, (std::vector<bool>{false, true}));
}

// A first answer that already holds the listing is shown as it is: one round trip.
TEST_F(HeldShareBrowserTest, ListingInTheFirstAnswerNeedsNoSecondFetch) {
  window_.link = site_.share_link(standin::kDemoUser);
  held_browser_.open_share_link(window_.link_box(), window_.shows());
  fetcher_.release_oldest();
  EXPECT_EQ(fetcher_.held(), 0u);
  EXPECT_EQ(window_.rows, expected_rows(site_, "/u/demo"));
  EXPECT_EQ(window_.statuses, (std::vector<std::string>{std::string(kTextFetchingLink),
                                                        std::string(kTextParseDone)}));
  EXPECT_EQ(window_.parse_enabled, (std::vector<bool>{false, true}));
  // The first answer is the top page the go-up button lists.
  window_.show(held_browser_.show_top_folders());
  EXPECT_EQ(window_.rows, folder_rows_only(expected_rows(site_, "/u/demo")));
}

// The go-up button pressed while a sub-folder is on its way refills the list; the sub-folder's
// rows then replace those rows instead of joining them.
TEST_F(HeldShareBrowserTest, PageArrivingAfterAnotherFlowRefilledTheListReplacesIt) {
  window_.link = site_.share_link(standin::kDemoUser);
  browser_.open_share_link(window_.link_box(), window_.shows());
  window_.show(held_browser_.set_top_page(browser_.top_page()));
  ASSERT_TRUE(window_.select_named(std::string("文档")));
  held_browser_.open_listing_row(window_.selected_row(), window_.shows());
  EXPECT_EQ(window_.statuses.back(), kTextFetchingSub);
  EXPECT_TRUE(window_.rows.empty());

  window_.show(held_browser_.show_top_folders());
  EXPECT_FALSE(window_.rows.empty());
  fetcher_.release_oldest();
  EXPECT_EQ(window_.rows, expected_rows(site_, "/u/demo/d/1"));
  EXPECT_EQ(window_.statuses.back(), kTextSubParseDone);
}

}  // namespace
}  // namespace quelmarv
