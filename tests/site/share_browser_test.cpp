#include "site/share_browser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "site/site_base.h"
#include "site/site_texts.h"
#include "site_fakes.h"
#include "text/html_text.h"
#include "tools/standin-site/demo_tree.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using testing::open_link;
using testing::open_row;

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

// The listing a result holds; a failed expectation and an empty listing when it holds another
// result.
FolderListing listing_in(const std::optional<BrowseResult>& result) {
  const FolderListing* listing = result ? std::get_if<FolderListing>(&*result) : nullptr;
  EXPECT_NE(listing, nullptr) << (result
                                      ? "another result, index " + std::to_string(result->index())
                                      : "no result");
  return listing != nullptr ? *listing : FolderListing{};
}

// The failure a result holds; a failed expectation and a default failure otherwise.
FetchFailure failure_in(const std::optional<BrowseResult>& result) {
  const FetchFailure* failure = result ? std::get_if<FetchFailure>(&*result) : nullptr;
  EXPECT_NE(failure, nullptr) << (result
                                      ? "another result, index " + std::to_string(result->index())
                                      : "no result");
  return failure != nullptr ? *failure : FetchFailure{};
}

// The row named `name` among `rows`; an empty row when there is none.
ListingRow row_named(const std::vector<ListingRow>& rows, std::string_view name) {
  for (const ListingRow& row : rows) {
    if (row.name() == name) return row;
  }
  ADD_FAILURE() << "no row named " << name;
  return {};
}

class ShareBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { set_site_base(site_.base()); }

  standin::StandinSite site_{standin::StandinOptions{.fixed_code = "ABCD"}};
  ShareBrowser browser_;
};

TEST_F(ShareBrowserTest, SharedFolderIsListedEachTimeItIsParsed) {
  const std::string link = site_.share_link(standin::kDemoUser);
  const std::vector<ListingRow> expected = expected_rows(site_, "/u/demo");
  ASSERT_EQ(expected.size(), 10u);
  for (int run = 1; run <= 2; ++run) {
    const FolderListing listing = listing_in(open_link(browser_, link));
    EXPECT_EQ(listing.rows, expected) << "run " << run;
    EXPECT_EQ(listing.address, link);
    EXPECT_FALSE(listing.is_sub_folder);
  }
}

TEST_F(ShareBrowserTest, FolderNotSharedIsSaidAndKeepsTheTopPage) {
  open_link(browser_, site_.share_link(standin::kDemoUser));
  const std::string demo_page = browser_.top_page();

  const std::string hidden = site_.share_link(standin::kPrivateUser);
  const std::optional<BrowseResult> result = open_link(browser_, hidden);
  ASSERT_TRUE(result && std::holds_alternative<NotSharedFolder>(*result));
  EXPECT_EQ(std::get<NotSharedFolder>(*result).address, hidden);
  EXPECT_EQ(browser_.top_page(), demo_page);
  EXPECT_EQ(browser_.show_top_folders(), folder_rows_only(expected_rows(site_, "/u/demo")));
}

TEST_F(ShareBrowserTest, EmptyOrBlankLinkIsABadAddress) {
  for (const char* link : {"", "   "}) {
    const FetchFailure failure = failure_in(open_link(browser_, link));
    EXPECT_EQ(failure.kind, ErrorKind::kBadUrl) << '"' << link << '"';
    EXPECT_EQ(failure.url, link);
  }
}

// "/file/" counts only in lower case; in capitals the link is fetched as a folder (the site
// has no such folder).
TEST_F(ShareBrowserTest, FileLinkInCapitalsIsFetchedAsAFolder) {
  const std::string link = site_.base() + "/FILE/10001";
  const FetchFailure failure = failure_in(open_link(browser_, link));
  EXPECT_EQ(failure.kind, ErrorKind::kHttp);
  EXPECT_EQ(failure.http_status, 404);
  EXPECT_EQ(failure.url, link);
}

TEST_F(ShareBrowserTest, SubFoldersOpenThreeLevelsDown) {
  std::vector<ListingRow> rows =
      listing_in(open_link(browser_, site_.share_link(standin::kDemoUser))).rows;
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
    const FolderListing listing = listing_in(open_row(browser_, row_named(rows, step.name)));
    EXPECT_EQ(listing.rows, expected_rows(site_, step.path)) << step.path;
    EXPECT_EQ(listing.address, site_.base() + step.path);
    EXPECT_TRUE(listing.is_sub_folder);
    rows = listing.rows;
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name(), std::string("最深处.txt"));

  // Back up: the top page's folders, without sizes, nothing fetched.
  EXPECT_EQ(browser_.show_top_folders(), folder_rows_only(expected_rows(site_, "/u/demo")));
}

TEST_F(ShareBrowserTest, FileRowNamesItsFileOnThePagesSite) {
  const std::vector<ListingRow> rows =
      listing_in(open_link(browser_, site_.share_link(standin::kDemoUser))).rows;
  // The configured site is another one: the file belongs to the site it was listed on.
  set_site_base("http://127.0.0.1:9");
  const std::optional<BrowseResult> result = open_row(browser_, row_named(rows, "演示视频.mp4"));
  ASSERT_TRUE(result && std::holds_alternative<FileChosen>(*result));
  EXPECT_EQ(std::get<FileChosen>(*result).file,
            (SiteFile{.site = site_.base(), .id = std::string(standin::kLargeFileId)}));
  EXPECT_EQ(std::get<FileChosen>(*result).name, "演示视频.mp4");  // the window's title names it
}

TEST_F(ShareBrowserTest, GoUpBeforeAnyListingShowsNothing) {
  EXPECT_TRUE(browser_.show_top_folders().empty());
}

TEST_F(ShareBrowserTest, ContextMenuCopiesTheSelectedNameOrLink) {
  EXPECT_FALSE(context_menu_allowed(std::nullopt));
  EXPECT_FALSE(context_menu_allowed(ListingRow("", "no id", "l", "", "0")));
  const ListingRow row("3", "abc", "http://x/file/1", "", "0");
  ASSERT_TRUE(context_menu_allowed(row));

  const CopyOutcome name = copy_row_name(row);
  const CopyOutcome link = copy_row_link(row);
  EXPECT_EQ(name.clipboard_text, "abc");
  EXPECT_EQ(name.box, (MessageBoxContent{"abc地址复制成功", std::string(kTextInfoCaption), false}));
  EXPECT_EQ(link.clipboard_text, "http://x/file/1");
  EXPECT_EQ(link.box, (MessageBoxContent{"http://x/file/1 地址复制成功",
                                         std::string(kTextInfoCaption), false}));
}

// Korean, a check mark, an emoji and accented Latin survive to the rows and the clipboard, and
// the sub-folder is fetched at its own address whether the row holds it percent-encoded (as
// the site writes it) or as plain characters (the stand-in answers 404 for any other path).
TEST_F(ShareBrowserTest, NamesBeyondGbkSurviveToRowsClipboardAndAddress) {
  const std::vector<ListingRow> rows =
      listing_in(open_link(browser_, site_.share_link(standin::kDemoUser))).rows;
  const ListingRow listed_row = row_named(rows, "폴더 ✓");
  EXPECT_EQ(listed_row.link(), site_.base() + "/u/demo/d/%ED%8F%B4%EB%8D%94%20%E2%9C%93");
  const std::vector<ListingRow> inside = expected_rows(site_, "/u/demo/d/폴더 ✓");
  ASSERT_EQ(inside.size(), 2u);

  std::vector<ListingRow> listed;
  for (const std::string& link :
       {std::string(listed_row.link()), site_.base() + "/u/demo/d/폴더 ✓"}) {
    listed = listing_in(open_row(browser_, ListingRow("5", "폴더 ✓", link, "", "1"))).rows;
    EXPECT_EQ(listed, inside) << link;
  }
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name(), "🎬 clip.mp4");
  EXPECT_EQ(listed[1].name(), "Ünïcödé.pdf");

  const CopyOutcome copied = copy_row_name(listed[1]);
  EXPECT_EQ(copied.clipboard_text, "Ünïcödé.pdf");
  EXPECT_EQ(copied.box.text, "Ünïcödé.pdf地址复制成功");
}

// The flows as the window runs them: each page arrives later, while the user goes on clicking.
class HeldShareBrowserTest : public ShareBrowserTest {
 protected:
  testing::HeldPageFetcher fetcher_;
  ShareBrowser held_browser_{&fetcher_};
  std::vector<BrowseResult> results_;

  ShareBrowser::Done keep() {
    return [this](BrowseResult result) { results_.push_back(std::move(result)); };
  }
  void open_held_link(const std::string& link) {
    held_browser_.open_share_link([link] { return link; }, keep());
  }
  // Lists the demo folder as the top page.
  std::vector<ListingRow> list_demo() {
    open_held_link(site_.share_link(standin::kDemoUser));
    fetcher_.release_oldest();
    EXPECT_EQ(results_.size(), 1u);
    const std::vector<ListingRow> rows = listing_in(results_.back()).rows;
    results_.clear();
    return rows;
  }
};

// A file link names its file at once, on the link's own site: the ID ends at a query, a
// fragment or white space, takes 200 characters at most and follows the last "file/" in any
// case. A link without an ID names none. Nothing is fetched.
TEST_F(HeldShareBrowserTest, FileLinkNamesItsFileWithoutARequest) {
  set_site_base("http://127.0.0.1:9");
  const std::string base = site_.base();
  const struct {
    std::string link;
    std::optional<std::string> file_id;
  } cases[] = {
      {site_.file_link("10001"), "10001"},
      {base + "/file/10002?from=share", "10002"},
      {base + "/file/10003#top", "10003"},
      {base + "/file/10004 来自分享\r\n", "10004"},
      {base + "/file/" + std::string(250, '7'), std::string(200, '7')},
      {base + "/u/profile/file/10005", "10005"},
      {base + "/file/old/FILE/10006", "10006"},
      {base + "/file/", std::nullopt},
      {base + "/file/?x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    results_.clear();
    open_held_link(c.link);
    ASSERT_EQ(results_.size(), 1u);
    if (c.file_id) {
      ASSERT_TRUE(std::holds_alternative<FileChosen>(results_[0]));
      EXPECT_EQ(std::get<FileChosen>(results_[0]).file, (SiteFile{.site = base, .id = *c.file_id}));
    } else {
      ASSERT_TRUE(std::holds_alternative<NoFileId>(results_[0]));
      EXPECT_EQ(std::get<NoFileId>(results_[0]).link, c.link);
    }
  }
  EXPECT_EQ(fetcher_.held(), 0u);
}

// The row's folder flag decides: a folder whose link holds "file" is fetched as a folder, a
// file row without an ID names no file, and a folder on another site than the page is refused.
// Only the folder on the page's site is asked for.
TEST_F(HeldShareBrowserTest, FolderFlagDecidesWhatARowOpens) {
  list_demo();
  const std::string myfiles = site_.base() + "/u/prof/d/myfiles";
  held_browser_.open_listing_row(ListingRow("1", "myfiles", myfiles, "-", "1"), keep());
  ASSERT_EQ(fetcher_.held(), 1u);
  EXPECT_EQ(fetcher_.held_url(0), myfiles);
  EXPECT_TRUE(results_.empty());
  fetcher_.release_oldest();  // the stand-in has no such folder
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(failure_in(results_[0]).http_status, 404);
  EXPECT_EQ(failure_in(results_[0]).url, myfiles);

  const ListingRow no_id("2", "a.txt", site_.base() + "/u/demo/d/1", "1 B", "0");
  const ListingRow empty_row;
  for (const ListingRow& row : {no_id, empty_row}) {
    results_.clear();
    held_browser_.open_listing_row(row, keep());
    ASSERT_EQ(results_.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<NoFileId>(results_[0]));
    EXPECT_EQ(std::get<NoFileId>(results_[0]).link, row.link());
  }

  results_.clear();
  held_browser_.open_listing_row(ListingRow("3", "away", "http://127.0.0.2:9/u/x/d/1", "-", "1"),
                                 keep());
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(failure_in(results_[0]).kind, ErrorKind::kBadUrl);
  EXPECT_EQ(fetcher_.held(), 0u);
}

// A first answer without rows (here an empty folder) is asked for again, with the link box read
// anew for that second request; the result comes only with the second page.
TEST_F(HeldShareBrowserTest, PastedLinkGoesOnWhenEachPageArrives) {
  std::string link_box = site_.share_link(standin::kEmptyUser);
  held_browser_.open_share_link([&link_box] { return link_box; }, keep());
  ASSERT_EQ(fetcher_.held(), 1u);

  link_box = site_.share_link(standin::kDemoUser);
  fetcher_.release_oldest();
  ASSERT_EQ(fetcher_.held(), 1u);
  EXPECT_EQ(fetcher_.held_url(0), link_box);
  EXPECT_TRUE(results_.empty());

  fetcher_.release_oldest();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(listing_in(results_[0]).rows, expected_rows(site_, "/u/demo"));
  EXPECT_EQ(listing_in(results_[0]).address, link_box);
}

// A first answer that already holds the listing is the result: one round trip, and the top
// page the go-up button lists.
TEST_F(HeldShareBrowserTest, ListingInTheFirstAnswerNeedsNoSecondFetch) {
  EXPECT_EQ(list_demo(), expected_rows(site_, "/u/demo"));
  EXPECT_EQ(fetcher_.held(), 0u);
  EXPECT_EQ(held_browser_.show_top_folders(), folder_rows_only(expected_rows(site_, "/u/demo")));
}

// A failed first fetch is the result: no second request, and the top page listed before stays
// for the go-up button.
TEST_F(HeldShareBrowserTest, FailedFirstFetchIsTheResultAndKeepsTheTopPage) {
  list_demo();
  const std::string missing = site_.share_link("nobody");
  open_held_link(missing);
  fetcher_.release_oldest();
  EXPECT_EQ(fetcher_.held(), 0u);
  ASSERT_EQ(results_.size(), 1u);
  const FetchFailure failure = failure_in(results_[0]);
  EXPECT_EQ(failure.kind, ErrorKind::kHttp);
  EXPECT_EQ(failure.http_status, 404);
  EXPECT_EQ(failure.url, missing);
  EXPECT_EQ(held_browser_.show_top_folders(), folder_rows_only(expected_rows(site_, "/u/demo")));
}

// The go-up button pressed while a sub-folder is on its way lists the top folders at once; the
// sub-folder's listing still comes when its page does.
TEST_F(HeldShareBrowserTest, GoUpWhileASubFolderIsOnItsWay) {
  const std::vector<ListingRow> rows = list_demo();
  held_browser_.open_listing_row(row_named(rows, "文档"), keep());
  EXPECT_TRUE(results_.empty());

  EXPECT_EQ(held_browser_.show_top_folders(), folder_rows_only(expected_rows(site_, "/u/demo")));
  fetcher_.release_oldest();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(listing_in(results_[0]).rows, expected_rows(site_, "/u/demo/d/1"));
  EXPECT_TRUE(listing_in(results_[0]).is_sub_folder);
}

}  // namespace
}  // namespace quelmarv
