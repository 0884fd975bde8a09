#include "site/listing_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/web_access.h"
#include "site/site_base.h"
#include "site/site_texts.h"
#include "site_fakes.h"

namespace quelmarv {
namespace {

// Bytes as hexadecimal pairs.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char byte : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

constexpr std::string_view kBase = "http://127.0.0.1:9";
// The page the rows were listed on: its site is where folder rows lead.
constexpr std::string_view kPageAddress = "http://127.0.0.1:9/u/demo/";

ListingRow folder(std::string id, std::string name, std::string_view address,
                  std::string size = {}) {
  return {std::move(id), std::move(name), std::string(kBase) + std::string(address),
          std::move(size), "1"};
}
ListingRow file(std::string id, std::string name, std::string link, std::string size = {}) {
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
  PatternMatcher matcher_;
};

// Folder rows first, then the "&nbsp" files, then the sized files, each shape numbered from 1.
TEST_F(ListingParserTest, OrdersShapesAndNumbersEachFromOne) {
  const std::string page = "<tr><td><a href=\"/d/1\">" + std::string("文档") +
                           "</a> &nbsp;</td>\r\n" + "<a href=\"/d/2\">Two</a> &nbsp;\r\n" +
                           "<a href=\"http://x/file/1\" target=\"_blank\">f1</a>&nbsp\r\n" +
                           sized_file("http://x/file/4", "f4", "3 KB") +
                           "<a href=\"http://x/file/2\" target=\"_blank\">f2</a>&nbsp\r\n" +
                           "<a href=\"http://x/file/3\" target=\"_blank\">f3</a>&nbsp\r\n";
  const std::vector<ListingRow> expected = {
      folder("1", std::string("文档"), "/d/1"), folder("2", "Two", "/d/2"),
      file("1", "f1", "http://x/file/1"),       file("2", "f2", "http://x/file/2"),
      file("3", "f3", "http://x/file/3"),       file("1", "f4", "http://x/file/4", "3 KB"),
  };
  EXPECT_EQ(parse_listing(matcher_, page, kPageAddress), expected);
  EXPECT_EQ(parse_folder_rows(matcher_, page, kPageAddress),
            (std::vector<ListingRow>{folder("1", std::string("文档"), "/d/1"),
                                     folder("2", "Two", "/d/2")}));
}

// A page as the site writes it, one table row a line group, where the two file shapes
// alternate and one row has no size cell. Each row shows the size of its own table row (a
// 700 MB film is not listed with its neighbour's 1.5 MB), the row without a cell shows none,
// and the rows keep the shapes' order.
TEST_F(ListingParserTest, EachRowTakesTheSizeOfItsOwnTableRow) {
  const std::string page =
      "<table>\r\n"
      "<tr><th class=\"td_head\">name</th><th class=\"td_line\">size</th></tr>\r\n"
      "<tr>\r\n\t<td class=\"td_name\"><a href=\"/u/demo/d/1\">docs</a> &nbsp;</td>\r\n"
      "\t<td align=\"center\" class=\"td_line\">-</td>\r\n</tr>\r\n"
      "<tr>\r\n\t<td class=\"td_name\"><a href=\"/file/1\" target=\"_blank\">film.mkv</a>"
      "&nbsp;<span class=\"note\">free</span></td>\r\n"
      "\t<td align=\"center\" class=\"td_line\">700 MB</td>\r\n</tr>\r\n"
      "<tr>\r\n\t<td class=\"td_name\"><a href=\"/file/2\" target=\"_blank\">notes.txt</a>"
      "\t</td>\r\n\t<td align=\"center\" class=\"td_line\">1.5 MB</td>\r\n</tr>\r\n"
      "<tr>\r\n\t<td class=\"td_name\"><a href=\"/file/3\" target=\"_blank\">cover.jpg</a>"
      "&nbsp;</td>\r\n</tr>\r\n"
      "<tr>\r\n\t<td class=\"td_name\"><a href=\"/file/4\" target=\"_blank\">a.txt</a>"
      "\t</td>\r\n\t<td align=\"center\" class=\"td_line\">2 KB</td>\r\n</tr>\r\n"
      "<tr>\r\n\t<td class=\"td_name\"><a href=\"/file/5\" target=\"_blank\">b.zip</a>"
      "&nbsp;</td>\r\n\t<td align=\"center\" class=\"td_line\">9 B</td>\r\n</tr>\r\n"
      "</table>\r\n";
  EXPECT_EQ(parse_listing(matcher_, page, kPageAddress),
            (std::vector<ListingRow>{
                folder("1", "docs", "/u/demo/d/1", "-"),
                file("1", "film.mkv", "/file/1", "700 MB"),
                file("2", "cover.jpg", "/file/3"),  // no cell of its own
                file("3", "b.zip", "/file/5", "9 B"),
                file("1", "notes.txt", "/file/2", "1.5 MB"),
                file("2", "a.txt", "/file/4", "2 KB"),
            }));
}

// A folder row leads to its page's site whatever the anchor holds: a relative path stays under
// the page, a path that looks like a host name stays on the page's host, and an address on
// another site keeps its anchor's text (opening it is refused).
TEST_F(ListingParserTest, FolderLinksResolveAgainstTheirPage) {
  const struct {
    std::string_view written;
    std::string link;
  } cases[] = {
      {"/u/demo/d/1", std::string(kBase) + "/u/demo/d/1"},
      {"/d/폴더 ✓", std::string(kBase) + "/d/폴더 ✓"},  // as written, not re-encoded
      {"d/2", std::string(kBase) + "/u/demo/d/2"},
      {".evil.net/x", std::string(kBase) + "/u/demo/.evil.net/x"},
      {"//evil.net/x", "//evil.net/x"},
      {"http://evil.net/d/1", "http://evil.net/d/1"},
  };
  for (const auto& c : cases) {
    const std::string page = "<a href=\"" + std::string(c.written) + "\">A</a> &nbsp;\r\n";
    const std::vector<ListingRow> rows = parse_listing(matcher_, page, kPageAddress);
    ASSERT_EQ(rows.size(), 1u) << c.written;
    EXPECT_EQ(rows[0].link(), c.link) << c.written;
  }
}

// A row takes the first cell after its anchor; more cells there, and cells before the first
// anchor, belong to no row.
TEST_F(ListingParserTest, CellsOutsideARowAreDropped) {
  const std::string page =
      "<td class=\"td_line\">head</td>\r\n<a href=\"/d/1\">A</a> &nbsp;\r\n" +
      sized_file("/file/7", "B", "1 B") +
      "<td class=\"td_line\">extra</td>\r\n<td class=\"td_line\">more</td>\r\n" +
      "<a href=\"/f/8\" target=\"_blank\">C</a>&nbsp\r\n<td class=\"td_line\">3 B</td>"
      "<td class=\"td_line\">4 B</td>\r\n";
  EXPECT_EQ(parse_listing(matcher_, page, kPageAddress),
            (std::vector<ListingRow>{folder("1", "A", "/d/1"), file("1", "C", "/f/8", "3 B"),
                                     file("1", "B", "/file/7", "1 B")}));
}

TEST_F(ListingParserTest, MarkupCaseDoesNotMatter) {
  const std::string lower = "<a href=\"/d/1\">A</a> &nbsp;\r\n" +
                            std::string("<a href=\"/f/2\" target=\"_blank\">B</a>&nbsp\r\n") +
                            sized_file("/f/3", "C", "9 B");
  const std::string upper = "<A HREF=\"/d/1\">A</A> &NBSP;\r\n" +
                            std::string("<A HREF=\"/f/2\" TARGET=\"_BLANK\">B</A>&NBSP\r\n") +
                            "<A HREF=\"/f/3\" TARGET=\"_BLANK\">C</A>\t</TD>\r\n"
                            "\t<TD ALIGN=\"CENTER\" CLASS=\"TD_LINE\">9 B</TD>\r\n";
  const std::vector<ListingRow> rows = parse_listing(matcher_, lower, kPageAddress);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(parse_listing(matcher_, upper, kPageAddress), rows);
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
    EXPECT_TRUE(parse_listing(matcher_, page, kPageAddress).empty()) << c.name;
  }
}

// Names are the anchors' text as a browser shows it; addresses stand as written.
TEST_F(ListingParserTest, NamesAreTextAndAddressesStandAsWritten) {
  const std::string page =
      "<a href=\"http://elsewhere/x\">Tom &amp; <b>Jerry</b></a> &nbsp;\r\n"
      "<a href=\"\">" +
      std::string("空") +
      "</a> &nbsp;\r\n"
      "<a href=\"/f/1\" target=\"_blank\"><font color=\"red\">" +
      std::string("新") + "</font> a&lt;b</a>&nbsp\r\n";
  EXPECT_EQ(parse_listing(matcher_, page, kPageAddress),
            (std::vector<ListingRow>{
                // Another site's address stands as written; opening it is refused.
                ListingRow{"1", "Tom & Jerry", "http://elsewhere/x", "", "1"},
                ListingRow{"2", std::string("空"), std::string(kPageAddress), "", "1"},  // the page
                file("1", std::string("新") + " a<b", "/f/1"),
            }));
}

TEST_F(ListingParserTest, PagesThatAreNoListingGiveNoRows) {
  for (const std::string& page :
       {std::string(), std::string("<html><body>404 Not Found</body></html>"),
        std::string("<a href=\"/d/1\">split\r\nname</a> &nbsp;"), std::string(5000, '\xB0')}) {
    EXPECT_TRUE(parse_listing(matcher_, page, kPageAddress).empty());
  }
}

TEST(SiteBaseTest, TrailingSlashesAreDropped) {
  set_site_base("http://127.0.0.1:9//");
  EXPECT_EQ(site_base(), "http://127.0.0.1:9");
}

// Each text the site flows show, against the hex of its UTF-8 bytes: a changed character, a
// half-width comma for a full-width one or a lost line break shows as a byte that differs.
TEST(SiteTextsTest, TextsAreTheirUtf8BytesExactly) {
  const struct {
    std::string_view text;
    std::string_view utf8_hex;
  } cases[] = {
      {kTextParseFailed,
       "E5 9C B0 E5 9D 80 E8 A7 A3 E6 9E 90 E5 A4 B1 E8 B4 A5 EF BC 8C E8 AF B7 E9 87 8D E8 AF 95"},
      {kTextParseDone, "E5 9C B0 E5 9D 80 E8 A7 A3 E6 9E 90 E5 AE 8C E6 AF 95"},
      {kTextSubParseDone,
       "E5 88 9D E5 A7 8B E5 9C B0 E5 9D 80 E8 A7 A3 E6 9E 90 E5 AE 8C E6 AF 95"},
      {kTextNotShared,
       "E8 AF A5 E7 94 A8 E6 88 B7 E8 BF 98 E6 9C AA E6 89 93 E5 BC 80 E8 AF A5 E7 9B AE E5 BD 95 "
       "E7 9A 84 E5 85 B1 E4 BA AB E3 80 82 E6 82 A8 E7 9B AE E5 89 8D E6 97 A0 E6 B3 95 E8 AE BF "
       "E9 97 AE E4 BB 96 E7 9A 84 E8 B5 84 E6 BA 90 E5 88 97 E8 A1 A8"},
      {kTextNotSharedCaption, "E6 8F 90 E7 A4 BA 3A"},
      {kTextFetchingLink,
       "E6 AD A3 E5 9C A8 E8 A7 A3 E6 9E 90 E5 9C B0 E5 9D 80 2E 2E 2E 2E 2E 2E 2E 2E 2E"},
      {kTextFetchingSub, "E8 A7 A3 E6 9E 90 E5 88 9D E5 A7 8B E5 9C B0 E5 9D 80"},
      {kTextDecodingSub, "E8 BF 9B E8 A1 8C E7 BC 96 E7 A0 81 E8 BD AC E6 8D A2"},
      {kTextInfoCaption, "E4 BF A1 E6 81 AF EF BC 9A"},
      {kTextCopiedSuffix, "E5 9C B0 E5 9D 80 E5 A4 8D E5 88 B6 E6 88 90 E5 8A 9F"},
      {kTextPreparing, "E5 87 86 E5 A4 87 E8 A7 A3 E6 9E 90 E5 9C B0 E5 9D 80"},
      {kTextExpandedFolders,
       "E5 B7 B2 E5 B1 95 E5 BC 80 20 7B 7D 20 E4 B8 AA E6 96 87 E4 BB B6 E5 A4 B9"},
      {kTextWrongCodeMarker, "E9 AA 8C E8 AF 81 E7 A0 81 E8 BE 93 E5 85 A5 E9 94 99 E8 AF AF"},
      {kTextWrongCodeMessage,
       "E9 AA 8C E8 AF 81 E7 A0 81 E8 BE 93 E5 85 A5 E9 94 99 E8 AF AF E6 88 96 E8 AF A5 49 44 E6 "
       "9C 89 E8 AF AF"},
      {kTextWrongCodeStatus,
       "E6 82 A8 E8 BE 93 E5 85 A5 E7 9A 84 E9 AA 8C E8 AF 81 E7 A0 81 E9 94 99 E8 AF AF"},
      {kTextThunderLabel, "E8 BF 85 E9 9B B7 E5 9C B0 E5 9D 80 3A 0D 0A"},
      {kTextLocalLabel, "0D 0A 0D 0A E6 9C AC E5 9C B0 E5 9C B0 E5 9D 80 3A 0D 0A"},
      {kTextNoAddress,
       "E6 B2 A1 E6 9C 89 E4 B8 8B E8 BD BD E5 9C B0 E5 9D 80 2C E8 BF 85 E9 9B B7 E5 90 AF E5 8A "
       "A8 E5 A4 B1 E8 B4 A5"},
      {kTextNoAddressCaption, "E5 90 AF E5 8A A8 E5 A4 B1 E8 B4 A5"},
      {kTextBrowserStarted, "E5 B7 B2 E5 90 AF E5 8A A8 E6 9C AC E5 9C B0 E4 B8 8B E8 BD BD"},
      {kTextLinkCopied,
       "E6 9C AC E5 9C B0 E4 B8 8B E8 BD BD E5 9C B0 E5 9D 80 E5 A4 8D E5 88 B6 E6 88 90 E5 8A 9F"},
      {kTextNotWebAddress,
       "E4 B8 8B E8 BD BD E5 9C B0 E5 9D 80 E4 B8 8D E6 98 AF E7 BD 91 E9 A1 B5 E5 9C B0 E5 9D 80 "
       "EF BC 8C E5 B7 B2 E6 8B 92 E7 BB 9D E6 89 93 E5 BC 80"},
      {kTimeoutMessage,
       "E8 B6 85 E6 97 B6 E8 BF 94 E5 9B 9E EF BC 8C E6 8C 87 E5 AE 9A E7 BD 91 E7 AB 99 E4 B8 8D "
       "E8 83 BD E8 AE BF E9 97 AE EF BC 8C E6 88 96 E8 80 85 E4 BD A0 E7 9A 84 E7 BD 91 E7 BB 9C "
       "E5 87 BA E7 8E B0 E9 97 AE E9 A2 98 EF BC 8C E4 BD A0 E5 8F AF E4 BB A5 E6 8A 8A E5 8F 82 "
       "E6 95 B0 E4 B8 AD E7 9A 84 EF BC 82 E8 B6 85 E6 97 B6 E8 BF 94 E5 9B 9E EF BC 82 E7 9A 84 "
       "E5 80 BC E8 AE BE E7 BD AE E9 95 BF E4 B8 80 E4 BA 9B E3 80 82"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.text), c.utf8_hex) << c.text;
}

}  // namespace
}  // namespace quelmarv
