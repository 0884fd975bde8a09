#include "text/text_slicing.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace quelmarv {
namespace {

struct SearchCase {
  std::string text;
  std::string wanted;
  std::optional<int> start;
  bool ignore_case;
  int expected;
};

TEST(TextSearch, FindsPositionsInUtf8) {
  const SearchCase cases[] = {
      {"abcd", "cd", std::nullopt, false, 3},  // a hit that ends the text
      {"abcabc", "c", 4, false, 6},
      {"abc", "a", 0, false, 1},  // a start of 0 or less searches everything
      {"abc", "a", -3, false, 1},
      {"abc", "a", 4, false, -1},  // a start past the end
      {"ab", "abc", std::nullopt, false, -1},
      {"폴더 ✓", "✓", std::nullopt, false, 8},  // positions count bytes
      {"xaBc", "AB", std::nullopt, true, 2},
      {"xaBc", "AB", std::nullopt, false, -1},
      // Only ASCII letters fold: É and é differ in one bit of their last byte like A and a.
      {"\xC3\xA9", "\xC3\x89", std::nullopt, true, -1},
      {"Ünïcödé", "ÜNÏ", std::nullopt, true, -1},
      {"Ünïcödé.PDF", ".pdf", std::nullopt, true, 12},
      {"abc", "", std::nullopt, false, 1},
      {"abc", "", 2, false, 1},  // an empty wanted text is found at 1 wherever the scan starts
      {"abc", "", 4, false, -1},
      {"", "", std::nullopt, false, -1},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(text_search(c.text, c.wanted, c.start, c.ignore_case), c.expected)
        << "text \"" << c.text << "\" wanted \"" << c.wanted << "\"";
  }
}

TEST(GbkTextSearch, FindsOnCharacterBoundaries) {
  const SearchCase cases[] = {
      {"abcabc", "c", 4, false, 6},
      {"abc", "a", 4, false, -1},
      // 丂 is 81 40: its second byte is "@" but no scan position starts there.
      {"\x81\x40", "@", std::nullopt, false, -1},
      // B0 61 is one character, so the first "a" to be found is the third byte.
      {"\xB0"
       "aa",
       "a", std::nullopt, false, 3},
      {"xaBc", "AB", std::nullopt, true, 2},
      // Only ASCII letters fold: C1 and E1 differ by 0x20 like A and a but are not letters.
      {"\xE1\xE2", "\xC1\xC2", std::nullopt, true, -1},
      {"abc", "", 2, false, 1},
      {"", "", std::nullopt, false, -1},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(gbk_text_search(c.text, c.wanted, c.start, c.ignore_case), c.expected)
        << "text \"" << c.text << "\" wanted \"" << c.wanted << "\"";
  }
}

// The scans jump between candidate bytes instead of stepping through every position; they must
// agree with plain stepping (byte by byte for UTF-8, by GBK characters for the GBK search) on
// texts dense in bytes beyond ASCII, letters and near-misses.
TEST(TextSearch, AgreesWithPlainStepping) {
  const auto reference = [](std::string_view text, std::string_view wanted, size_t from,
                            bool ignore_case, bool gbk_steps) -> int {
    const auto fold = [ignore_case](unsigned char c) {
      return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    };
    for (size_t i = from; i + wanted.size() <= text.size();) {
      bool hit = true;
      for (size_t k = 0; k < wanted.size() && hit; ++k) {
        hit = fold(static_cast<unsigned char>(text[i + k])) ==
              fold(static_cast<unsigned char>(wanted[k]));
      }
      if (hit) return static_cast<int>(i) + 1;
      i += gbk_steps && static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
    }
    return -1;
  };
  const std::string alphabet = "aAb@ \x81\xA1\xC1\xE1";
  std::mt19937 random(12345);
  const auto random_text = [&](size_t max_length) {
    std::string text(random() % (max_length + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(24);
    std::string wanted = random_text(3);
    if (wanted.empty()) wanted = "a";
    const int start = static_cast<int>(random() % 6);
    const bool ignore_case = random() % 2 == 0;
    const size_t from = start > 1 ? static_cast<size_t>(start - 1) : 0;
    const bool past_end = from >= text.size();
    ASSERT_EQ(gbk_text_search(text, wanted, start, ignore_case),
              past_end ? -1 : reference(text, wanted, from, ignore_case, true))
        << "round " << round << " start " << start << " ignore_case " << ignore_case;
    ASSERT_EQ(text_search(text, wanted, start, ignore_case),
              past_end ? -1 : reference(text, wanted, from, ignore_case, false))
        << "round " << round << " start " << start << " ignore_case " << ignore_case;
  }
}

struct BetweenCase {
  std::string text;
  std::string left;
  std::string right;
  std::string expected;
};

TEST(TextBetween, CutsBetweenFirstLeftAndNextRight) {
  const std::string quote_marker = "#引号";
  const BetweenCase cases[] = {
      {"a=1;b=2", "a=", ";", "1"},
      {"a=1;b=2", "b=", ";", ""},          // no ";" after b=
      {"NAME=Bob;", "name=", ";", "Bob"},  // case ignored by default
      {"x=1;y=2;x=3;", "x=", ";", "1"},    // first left marker, right marker after it
      {"semi;a=1;", "a=", ";", "1"},       // a right marker before the left one is skipped
      {"abc;def", "", ";", "abc"},         // an empty left marker is found at position 1
      {"abc;def", "abc", "", ""},          // an empty right marker gives nothing
      {"key=", "key=", ";", ""},           // left marker ends the text
      {"no markers here", "a=", ";", ""},
      {"<input value=\"abc\" />", "value=" + quote_marker, quote_marker, "abc"},
      {"<b>폴더 ✓</b>", "<B>", "</b>", "폴더 ✓"},
  };
  for (const BetweenCase& c : cases) {
    EXPECT_EQ(text_between(c.text, c.left, c.right), c.expected)
        << "text \"" << c.text << "\" between \"" << c.left << "\" and \"" << c.right << "\"";
  }
}

TEST(GbkTextBetween, SpellsTheQuoteMarkerInGbk) {
  const std::string quote_marker = "#\xD2\xFD\xBA\xC5";  // "#引号" in GBK
  EXPECT_EQ(gbk_text_between("<input value=\"abc\" />", "value=" + quote_marker, quote_marker),
            "abc");
  EXPECT_EQ(gbk_text_between("NAME=Bob;", "name=", ";"), "Bob");
  // The ";" inside the double-byte character B0 3B is no marker.
  EXPECT_EQ(gbk_text_between("a=\xB0;1;", "a=", ";"), "\xB0;1");
  EXPECT_EQ(gbk_text_before("\xB0;1;", ";"), "\xB0;1");
}

TEST(TextBetween, HonoursStartAndCaseSensitivity) {
  EXPECT_EQ(text_between("a=1;a=2;", "a=", ";", 2), "2");
  EXPECT_EQ(text_between("NAME=Bob;", "name=", ";", std::nullopt, true), "");
  EXPECT_EQ(text_between("NAME=Bob;", "NAME=", ";", std::nullopt, true), "Bob");
}

TEST(TextBefore, CutsInFrontOfMarkerComparingExactlyByDefault) {
  EXPECT_EQ(text_before("name=value; path=/", ";"), "name=value");
  EXPECT_EQ(text_before("no marker", ";"), "");  // not the whole text
  EXPECT_EQ(text_before("Name=1;x", "NAME"), "");
  EXPECT_EQ(text_before("Name=1;x", "NAME", 1, true), "");  // found at 1: nothing in front
  EXPECT_EQ(text_before("xName=1", "NAME", 0, true), "x");  // a start of 0 counts as 1
  EXPECT_EQ(text_before("a;b;c", ";", 3), "a;b");           // the text always starts at 1
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlap) {
  EXPECT_EQ(replace_all("a-b-c", "-", "+-+"), "a+-+b+-+c");
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  EXPECT_EQ(replace_all("abc", "abc", ""), "");
  EXPECT_EQ(replace_all("a\u3000b\u3000", "\u3000", " "), "a b ");
  // GBK: B0 A1 and A1 B0 are two characters; the A1 A1 straddling them is no full-width space.
  EXPECT_EQ(gbk_replace_all("\xB0\xA1\xA1\xB0", "\xA1\xA1", ""), "\xB0\xA1\xA1\xB0");
  EXPECT_EQ(gbk_replace_all("a\xA1\xA1"
                            "b",
                            "\xA1\xA1", " "),
            "a b");
}

TEST(Blanks, ZeroBytesAndSpaces) {
  EXPECT_EQ(zero_bytes(3), std::string(3, '\0'));
  EXPECT_EQ(space_text(2), "  ");
  EXPECT_EQ(zero_bytes(0), "");
  EXPECT_EQ(zero_bytes(-1), "");
  EXPECT_EQ(space_text(0), "");
  EXPECT_EQ(space_text(-5), "");
}

// Protocol words compare in any letter case; only ASCII letters fold, so "É" and "é" differ.
TEST(AnyCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(equal_any_case("Set-Cookie", "set-COOKIE"));
  EXPECT_FALSE(equal_any_case("Set-Cookie", "Set-Cookie2"));
  EXPECT_FALSE(equal_any_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(starts_with_any_case("HTTPS://h/", "https://"));
  EXPECT_FALSE(starts_with_any_case("http", "http://"));
  EXPECT_EQ(find_any_case("Accept: */*\r\nREFERER: x", "referer"), 13u);
  EXPECT_EQ(find_any_case("abc", "abd"), std::string_view::npos);
  EXPECT_EQ(find_any_case("abc", ""), 0u);
}

}  // namespace
}  // namespace quelmarv
