#include "site/listing_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/site_base.h"
#include "site/site_texts.h"
#include "site_fakes.h"

namespace quelmarv {
namespace {

using testing::gbk;

constexpr std::string_view kBase = "http://127.0.0.1:9";

ListingRow folder(std::string id, GbkText name, std::string_view address, GbkText size = {}) {
  return {std::move(id), std::move(name), std::string(kBase) + std::string(address),
          std::move(size), "1"};
}
ListingRow file(std::string id, GbkText name, std::string link, GbkText size = {}) {
  return {std::move(id), std::move(name), std::move(link), std::move(size), "0"};
}

// A file anchor followed by its size cell, as the site writes them.
std::string sized_file(std::string_view address, std::string_view name, std::string_view size) {
  return "<a href=\"" + std::string(address) + "\" target=\"_blank\">" + std::string(name) +
         "</a>\t</td>\r\n\t<td align=\"center\" class=\"td_line\">" + std::string(size) +
         "</td>\r\n";
}

class ListingParserTest : public ::testing::Test {
 protected:
  void SetUp() override { set_site_base(kBase); }
  PatternMatcher matcher_;
};

// Folder rows first, then the "&nbsp" files, then the sized files, each shape numbered from 1;
// size cells go to the rows by position, whatever the row's shape.
TEST_F(ListingParserTest, OrdersShapesAndHandsOutSizesByPosition) {
  const std::string page = "<tr><td><a href=\"/d/1\">" + gbk("文档") + "</a> &nbsp;</td>\r\n" +
                           "<a href=\"/d/2\">Two</a> &nbsp;\r\n" +
                           "<a href=\"http://x/file/1\" target=\"_blank\">f1</a>&nbsp\r\n" +
                           "<a href=\"http://x/file/2\" target=\"_blank\">f2</a>&nbsp\r\n" +
                           "<a href=\"http://x/file/3\" target=\"_blank\">f3</a>&nbsp\r\n" +
                           sized_file("http://x/file/4", "f4", "3 KB");
  const std::vector<ListingRow> expected = {
      folder("1", gbk("文档"), "/d/1", "3 KB"),  // the page's first size cell
      folder("2", "Two", "/d/2"),
      file("1", "f1", "http://x/file/1"),
      file("2", "f2", "http://x/file/2"),
      file("3", "f3", "http://x/file/3"),
      file("1", "f4", "http://x/file/4", "3 KB"),  // keeps its own cell: no fifth cell
  };
  EXPECT_EQ(parse_listing(matcher_, page), expected);
  EXPECT_EQ(
      parse_folder_rows(matcher_, page),
      (std::vector<ListingRow>{folder("1", gbk("文档"), "/d/1"), folder("2", "Two", "/d/2")}));
}

TEST_F(ListingParserTest, SizeCellsBeyondTheRowsAreDropped) {
  const std::string page =
      "<a href=\"/d/1\">A</a> &nbsp;\r\n" + sized_file("/file/7", "B", "1 B") +
      "<td class=\"td_line\">extra</td>\r\n<td class=\"td_line\">more</td>\r\n";
  EXPECT_EQ(parse_listing(matcher_, page),
            (std::vector<ListingRow>{folder("1", "A", "/d/1", "1 B"),
                                     file("1", "B", "/file/7", "extra")}));
}

TEST_F(ListingParserTest, MarkupCaseDoesNotMatter) {
  const std::string lower = "<a href=\"/d/1\">A</a> &nbsp;\r\n" +
                            std::string("<a href=\"/f/2\" target=\"_blank\">B</a>&nbsp\r\n") +
                            sized_file("/f/3", "C", "9 B");
  const std::string upper = "<A HREF=\"/d/1\">A</A> &NBSP;\r\n" +
                            std::string("<A HREF=\"/f/2\" TARGET=\"_BLANK\">B</A>&NBSP\r\n") +
                            "<A HREF=\"/f/3\" TARGET=\"_BLANK\">C</A>\t</TD>\r\n"
                            "\t<TD ALIGN=\"CENTER\" CLASS=\"TD_LINE\">9 B</TD>\r\n";
  const std::vector<ListingRow> rows = parse_listing(matcher_, lower);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(parse_listing(matcher_, upper), rows);
}

// The sized shape needs exactly TAB "</td>" CR LF TAB between the anchor and its cell; without
// it the anchor is no row (the cell alone makes none either).
TEST_F(ListingParserTest, BrokenSizedShapeGivesNoRow) {
  const struct {
    const char* name;
    std::string between;
  } cases[] = {
      {"spaces for the tabs", "    </td>\r\n    "},
      {"lone line feed", "\t</td>\n\t"},
      {"lone carriage return", "\t</td>\r\t"},
      {"no tab before the cell", "\t</td>\r\n"},
  };
  for (const auto& c : cases) {
    const std::string page = "<a href=\"/f/1\" target=\"_blank\">x</a>" + c.between +
                             "<td align=\"center\" class=\"td_line\">1 B</td>\r\n";
    EXPECT_TRUE(parse_listing(matcher_, page).empty()) << c.name;
  }
}

TEST_F(ListingParserTest, NamesAndAddressesStandAsWritten) {
  const std::string page =
      "<a href=\"http://elsewhere/x\">Tom &amp; <b>Jerry</b></a> &nbsp;\r\n"
      "<a href=\"\">" +
      gbk("空") +
      "</a> &nbsp;\r\n"
      "<a href=\"/f/1\" target=\"_blank\"><font color=\"red\">" +
      gbk("新") + "</font> a&lt;b</a>&nbsp\r\n";
  EXPECT_EQ(parse_listing(matcher_, page),
            (std::vector<ListingRow>{
                folder("1", "Tom &amp; <b>Jerry</b>", "http://elsewhere/x"),
                folder("2", gbk("空"), ""),  // the base address alone
                file("1", "<font color=\"red\">" + gbk("新") + "</font> a&lt;b", "/f/1"),
            }));
}

TEST_F(ListingParserTest, PagesThatAreNoListingGiveNoRows) {
  for (const std::string& page :
       {std::string(), std::string("<html><body>404 Not Found</body></html>"),
        std::string("<a href=\"/d/1\">split\r\nname</a> &nbsp;"), std::string(5000, '\xB0')}) {
    EXPECT_TRUE(parse_listing(matcher_, page).empty());
  }
}

TEST(SiteBaseTest, TrailingSlashesAreDropped) {
  set_site_base("http://127.0.0.1:9//");
  EXPECT_EQ(site_base(), "http://127.0.0.1:9");
}

// The flows' texts are spelled as GBK bytes; they must be the characters they stand for.
TEST(SiteTextsTest, SpelledBytesAreTheTexts) {
  const struct {
    std::string_view spelled;
    const char* utf8;
  } cases[] = {
      {kTextParseFailed, "地址解析失败，请重试"},
      {kTextParseDone, "地址解析完毕"},
      {kTextSubParseDone, "初始地址解析完毕"},
      {kTextNotShared, "该用户还未打开该目录的共享。您目前无法访问他的资源列表"},
      {kTextNotSharedCaption, "提示:"},
      {kTextFetchingLink, "正在解析地址........."},
      {kTextFetchingSub, "解析初始地址"},
      {kTextDecodingSub, "进行编码转换"},
      {kTextInfoCaption, "信息："},
      {kTextCopiedSuffix, "地址复制成功"},
      {kTextPreparing, "准备解析地址"},
      {kTextWrongCodeMarker, "验证码输入错误"},
      {kTextWrongCodeMessage, "验证码输入错误或该ID有误"},
      {kTextWrongCodeStatus, "您输入的验证码错误"},
      {kTextThunderLabel, "迅雷地址:\r\n"},
      {kTextLocalLabel, "\r\n\r\n本地地址:\r\n"},
      {kTextNoAddress, "没有下载地址,迅雷启动失败"},
      {kTextNoAddressCaption, "启动失败"},
      {kTextBrowserStarted, "已启动本地下载"},
      {kTextLinkCopied, "本地下载地址复制成功"},
      {kTextNotWebAddress, "下载地址不是网页地址，已拒绝打开"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.spelled, gbk(c.utf8)) << c.utf8;
}

}  // namespace
}  // namespace quelmarv
