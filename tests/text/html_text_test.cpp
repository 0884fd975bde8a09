#include "text/html_text.h"

#include <gtest/gtest.h>

namespace quelmarv {
namespace {

TEST(HtmlText, NamesShowAsABrowserShowsThem) {
  const struct {
    std::string_view markup;
    std::string_view text;
  } cases[] = {
      {"Tom &amp; Jerry.avi", "Tom & Jerry.avi"},
      {"Photos &amp;amp; Videos", "Photos &amp; Videos"},  // decoded once
      {"<b>重要</b> Projects", "重要 Projects"},
      {"<font color=\"red\">新</font> a&lt;b&gt;c", "新 a<b>c"},
      {"it&#39;s &#x4E2D;&#X6587; &#20013;", "it's 中文 中"},
      {"&#65&#x42;C", "ABC"},  // a numeric reference may go without its ";"
      {"&quot;a&quot;&nbsp;b", "\"a\"\u00A0b"},
      {"&#0; &#xD800; &#1114112; &#99999999999999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
      {"a < b & c &unknown; &amp", "a < b & c &unknown; &amp"},  // no tag, no reference
      {"x <!-- note --> y <br/>z", "x  y z"},
      {"<b unclosed", "<b unclosed"},
      // A processing instruction is markup too, whatever it holds up to its ">".
      {"<?xml version=\"1.0\"?>报告 <?php echo 1; ?>2024.pdf", "报告 2024.pdf"},
      {"100% 完成.txt", "100% 完成.txt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_text(c.markup), c.text) << c.markup;
}

}  // namespace
}  // namespace quelmarv
