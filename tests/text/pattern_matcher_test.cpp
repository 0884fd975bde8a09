/*
 * Tests PatternMatcher, which runs a pattern over a subject and keeps that run's matches, groups
 * and byte positions until the next run. Match and group indexes start at 1, and an index outside
 * the run gives an empty text with position -1. Matching treats UTF-8 characters as units, yet
 * positions count bytes, and invalid bytes only split the text without failing a run. A run can
 * copy its subject, read the caller's text in place, or reuse the last subject, and copies of a
 * matcher keep their own results.
 */
#include "text/pattern_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quelmarv {
namespace {

// Both are three-byte characters, so each one moves the byte offsets below by 3.
const std::string kZhong = "中";  // three bytes in UTF-8
const std::string kWen = "文";

// All match texts of the last run, in order.
std::vector<std::string> matches_of(const PatternMatcher& matcher) {
  std::vector<std::string> texts;
  // Indexes run from 1 to match_count(), so a run without matches gives an empty vector.
  for (int i = 1; i <= matcher.match_count(); ++i) texts.push_back(matcher.match_text(i));
  return texts;
}

TEST(PatternMatcher, DefaultFlagsIgnoreCaseAndStopAtLineFeed) {
  PatternMatcher matcher;
  // The defaults ignore case, so FILE matches file, and . stops at the line feed, so the group
  // ends at abc123.
  ASSERT_TRUE(matcher.execute("file/(.{1,200})", "http://host/FILE/abc123\nnext line"));
  ASSERT_EQ(matcher.match_count(), 1);
  EXPECT_EQ(matcher.submatch_text(1, 1), "abc123");

  const std::string long_id(250, 'x');
  // The {1,200} bound caps the greedy group at 200 of the 250 x characters.
  matcher.execute("file/(.{1,200})", "/file/" + long_id);
  EXPECT_EQ(matcher.submatch_text(1, 1), long_id.substr(0, 200));
}

TEST(PatternMatcher, DotMatchesCarriageReturnButNotLineFeed) {
  PatternMatcher matcher;
  // Only two of the three spans match, because . rejects the line feed but accepts the carriage
  // return and a whole multibyte character.
  matcher.execute("a.b", "a\nb a\rb a" + kZhong + "b");
  EXPECT_EQ(matches_of(matcher), (std::vector<std::string>{"a\rb", "a" + kZhong + "b"}));
}

TEST(PatternMatcher, FlagsSelectMultilineAndGlobal) {
  PatternMatcher matcher;
  // With the defaults, ^ fits after each line feed and every match is kept. The third argument
  // true makes case matter, the fourth false ties ^ to the subject start only, and the fifth false
  // keeps just the first match.
  matcher.execute("^b", "a\nb\nb");
  EXPECT_EQ(matcher.match_count(), 2);
  matcher.execute("^b", "a\nb\nb", false, false);
  EXPECT_EQ(matcher.match_count(), 0);
  matcher.execute("b", "a\nb\nb", false, true, false);
  EXPECT_EQ(matcher.match_count(), 1);
  matcher.execute("B", "abc", true);
  EXPECT_EQ(matcher.match_count(), 0);
}

TEST(PatternMatcher, ListingPatternGivesLazyGroupsPerMatch) {
  const std::string page =
      "<a href=\"/s/one\">First</a> &nbsp;<br>\n"
      "<a href=\"/s/two\">" +
      kZhong + kWen +
      "</a> &nbsp;<br>\n"
      "<a href=\"/s/three\">Third</a> &nbsp;</a> &nbsp;<br>\n";
  PatternMatcher matcher;
  // The lazy groups stop at the first closing text that fits, so each line gives one match even
  // where it holds two closing tags.
  ASSERT_TRUE(matcher.execute("<a href=\"(.*?)\">(.*?)</a> &nbsp;", page));
  ASSERT_EQ(matcher.match_count(), 3);
  // The count is the number of groups in the pattern, not in one match.
  EXPECT_EQ(matcher.submatch_count(), 2);
  EXPECT_EQ(matcher.submatch_text(2, 1), "/s/two");
  EXPECT_EQ(matcher.submatch_text(2, 2), kZhong + kWen);
  EXPECT_EQ(matcher.submatch_text(3, 2), "Third");  // the first closing tag that fits
}

TEST(PatternMatcher, GroupThatTookNoPartIsEmpty) {
  PatternMatcher matcher;
  ASSERT_TRUE(matcher.execute("a(b)?(c)", "ac"));
  // Starting at 99 shows that the call writes -1 when the optional group took no part.
  int position = 99;
  EXPECT_EQ(matcher.submatch_text(1, 1, &position), "");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(matcher.submatch_text(1, 2), "c");
  EXPECT_EQ(matcher.submatch_count(), 2);
}

TEST(PatternMatcher, InvalidPatternGivesFalseAndNothing) {
  PatternMatcher matcher;
  matcher.execute("(x)", "x");
  // After an earlier good run, an unclosed group fails and clears every result. pattern() still
  // reports the failed text, and replace gives an empty string rather than the subject.
  EXPECT_FALSE(matcher.execute("(ab", "ab ab"));
  EXPECT_EQ(matcher.match_count(), 0);
  EXPECT_EQ(matcher.match_text(1), "");
  EXPECT_EQ(matcher.submatch_count(), 0);
  EXPECT_EQ(matcher.pattern(), "(ab");
  EXPECT_EQ(matcher.replace("x"), "");
}

TEST(PatternMatcher, NoMatchIsStillAMatchList) {
  PatternMatcher matcher;
  // A valid pattern without a match still succeeds, and replace returns the subject unchanged.
  EXPECT_TRUE(matcher.execute("zzz", "abc"));
  EXPECT_EQ(matcher.match_count(), 0);
  EXPECT_EQ(matcher.submatch_count(), 0);
  EXPECT_EQ(matcher.replace("x"), "abc");
}

TEST(PatternMatcher, IndexesOutOfRangeGiveEmptyTexts) {
  PatternMatcher matcher;
  matcher.execute("(a)(b)", "ab ab");
  ASSERT_EQ(matcher.match_count(), 2);
  // Match 0, match 3, group 0, group 3 and a negative match all lie outside a run of two matches
  // with two groups.
  for (const auto& [match, group] :
       std::vector<std::pair<int, int>>{{0, 1}, {3, 1}, {1, 0}, {1, 3}, {-1, 1}}) {
    int position = 99;
    EXPECT_EQ(matcher.submatch_text(match, group, &position), "") << match << "," << group;
    EXPECT_EQ(position, -1);
  }
  EXPECT_EQ(matcher.match_text(0), "");
  EXPECT_EQ(matcher.match_text(3), "");
}

TEST(PatternMatcher, NothingBeforeFirstRun) {
  const PatternMatcher matcher;
  EXPECT_EQ(matcher.match_count(), 0);
  EXPECT_EQ(matcher.submatch_count(), 0);
  EXPECT_EQ(matcher.match_text(1), "");
  EXPECT_EQ(matcher.pattern(), "");
  EXPECT_EQ(matcher.replace("x"), "");
}

TEST(PatternMatcher, PositionsAreExactByteOffsets) {
  PatternMatcher matcher;
  int position = 0;
  // 中Abab: the case-sensitive match starts at character 3, byte 5.
  matcher.execute("ab", kZhong + "Abab", true);
  EXPECT_EQ(matcher.match_text(1, &position), "ab");
  EXPECT_EQ(position, 5);
  // Without the case flag, the Ab at byte 3, right after the three-byte character, matches first.
  matcher.execute("ab", kZhong + "Abab");
  EXPECT_EQ(matcher.match_text(1, &position), "Ab");
  EXPECT_EQ(position, 3);
  EXPECT_EQ(matcher.match_text(2, &position), "ab");
  EXPECT_EQ(position, 5);

  // The same text twice: each match has its own offset, not that of the first occurrence.
  const std::string subject = kZhong + "ab" + kWen + kWen + "ab";
  matcher.execute(kWen + "(a)b", subject);
  ASSERT_EQ(matcher.match_count(), 1);
  EXPECT_EQ(matcher.submatch_text(1, 1, &position), "a");
  EXPECT_EQ(position, 11);
  matcher.execute("ab", subject);
  ASSERT_EQ(matcher.match_count(), 2);
  matcher.match_text(2, &position);
  EXPECT_EQ(position, 11);
}

// Long runs of characters beyond ASCII between matches, in clean UTF-8 and in text with invalid
// bytes: every position must still be exact.
TEST(PatternMatcher, PositionsStayExactOverLongMixedText) {
  // The second prefix opens the subject with invalid bytes and a space, shifting every offset.
  for (const std::string prefix : {"", "\x80\xFF\x81 "}) {
    std::string subject = prefix;
    for (int i = 0; i < 300; ++i) {
      // Before marker i come i % 23 filler characters, each either a or 中. The gaps therefore vary
      // between none and 22 characters.
      for (int k = 0; k < i % 23; ++k) subject += k % 3 == 0 ? "a" : kZhong;
      subject += "<x" + std::to_string(i) + ">";
    }
    PatternMatcher matcher;
    matcher.execute("<x(\\d+)>", subject);
    ASSERT_EQ(matcher.match_count(), 300);
    for (int i = 1; i <= 300; ++i) {
      int position = -1;
      int group_position = -1;
      const std::string text = matcher.match_text(i, &position);
      const std::string number = matcher.submatch_text(i, 1, &group_position);
      ASSERT_EQ(number, std::to_string(i - 1));
      // Cutting the subject at the reported position must give back the match text. The group
      // starts 2 bytes later, after <x.
      ASSERT_EQ(subject.substr(static_cast<size_t>(position), text.size()), text) << i;
      ASSERT_EQ(group_position, position + 2) << i;
    }
  }
}

TEST(PatternMatcher, MatchesCharactersNotBytes) {
  PatternMatcher matcher;
  // Each . takes a whole character: one three-byte character fits ^.$, and a four-byte plus a
  // three-byte character fit ^.{2}$.
  matcher.execute("^.$", kZhong);
  EXPECT_EQ(matcher.match_count(), 1);
  matcher.execute("^.{2}$", "🎬✓");
  EXPECT_EQ(matcher.match_count(), 1);
  // The last byte of 中 (AD) and the first of 文 (E6) are no character: the pattern is invalid.
  EXPECT_FALSE(matcher.execute("\xAD\xE6", kZhong + kWen));
  EXPECT_EQ(matcher.match_count(), 0);
  // A class of two multibyte characters matches them in either order.
  matcher.execute("[" + kZhong + kWen + "]+", "x" + kWen + kZhong + "y");
  EXPECT_EQ(matcher.match_text(1), kWen + kZhong);
  // Case is ignored beyond ASCII too.
  matcher.execute("ünï", "ÜNÏcödé");
  EXPECT_EQ(matcher.match_text(1), "ÜNÏ");
}

// A page with a stray invalid byte still gives every match around it; no match takes the byte.
TEST(PatternMatcher, InvalidUtf8NeverFailsARun) {
  PatternMatcher matcher;
  int position = 0;
  // The bytes inside the first angle brackets are no character, so .* cannot cross them and that
  // span fails. The only match is <b>ab, whose ab starts at byte 12.
  ASSERT_TRUE(matcher.execute("<(.*)>(ab)", "\x81 <\xFF\x81>ab <b>ab"));
  ASSERT_EQ(matcher.match_count(), 1);
  EXPECT_EQ(matcher.submatch_text(1, 1), "b");
  EXPECT_EQ(matcher.submatch_text(1, 2, &position), "ab");
  EXPECT_EQ(position, 12);
  // The three bytes between ab and cd form no valid character, so .+ gives one match on each side
  // of them.
  matcher.execute(".+",
                  "ab\xFF\xE4\xB8"
                  "cd");
  EXPECT_EQ(matches_of(matcher), (std::vector<std::string>{"ab", "cd"}));
  // x* matches empty before the invalid byte, then x, then empty at the end; the invalid byte
  // itself is stepped over.
  matcher.execute("x*",
                  "\xFF"
                  "x");
  EXPECT_EQ(matches_of(matcher), (std::vector<std::string>{"", "x", ""}));
}

TEST(PatternMatcher, EmptyMatchesAdvanceOneCharacter) {
  PatternMatcher matcher;
  // The empty matches fall before a, after xx at byte 3, and at the end, byte 6. Stepping one
  // whole character after the empty match at 3 avoids further empties at bytes 4 and 5 inside 中.
  matcher.execute("x*", "axx" + kZhong);
  EXPECT_EQ(matches_of(matcher), (std::vector<std::string>{"", "xx", "", ""}));
  // An empty pattern over an empty subject still gives one empty match.
  matcher.execute("", "");
  EXPECT_EQ(matcher.match_count(), 1);
}

TEST(PatternMatcher, NewRunReplacesResultsAndCopiesKeepTheirOwn) {
  PatternMatcher matcher;
  matcher.execute("(\\d+)", "1 22 333");
  // The copy keeps its three matches and its pattern after the original runs again.
  const PatternMatcher copy = matcher;
  matcher.execute("[a-z]", "q");
  EXPECT_EQ(matches_of(matcher), (std::vector<std::string>{"q"}));
  EXPECT_EQ(copy.match_count(), 3);
  EXPECT_EQ(copy.submatch_text(3, 1), "333");
  EXPECT_EQ(copy.pattern(), "(\\d+)");

  PatternMatcher assigned;
  // Assignment copies the results just as construction does.
  assigned = copy;
  EXPECT_EQ(assigned.match_text(2), "22");
}

// Another pattern over the last subject: alone, and while a copy shares the last run.
TEST(PatternMatcher, RunsAgainOverTheLastSubject) {
  PatternMatcher matcher;
  // Before any run, a* over the last subject gives one empty match, as it would over an empty
  // text.
  EXPECT_TRUE(matcher.execute_on_last_subject("a*"));
  EXPECT_EQ(matches_of(matcher), (std::vector<std::string>{""}));

  matcher.execute("(\\d+)", "폴더 12 ✓ 345");
  ASSERT_TRUE(matcher.execute_on_last_subject("\\p{Hangul}+"));
  EXPECT_EQ(matches_of(matcher), (std::vector<std::string>{"폴더"}));
  const PatternMatcher copy = matcher;
  // Each of 폴 and 더 takes 3 bytes, so 12 sits at 7-8, the space at 9 and ✓ at 10. The copy made
  // before this run still reports 폴더.
  ASSERT_TRUE(matcher.execute_on_last_subject("[0-9]+ (.)", true));
  int position = 0;
  EXPECT_EQ(matcher.submatch_text(1, 1, &position), "✓");
  EXPECT_EQ(position, 10);
  EXPECT_EQ(copy.match_text(1), "폴더");
  // An invalid pattern over the last subject fails and clears the matches.
  EXPECT_FALSE(matcher.execute_on_last_subject("(x"));
  EXPECT_EQ(matcher.match_count(), 0);
}

// A run in place reads the caller's text: views point into it, the runs over the last subject
// that follow use it too (a copy of the matcher included), and a copying run afterwards owns
// its subject again. Letting go of the text forgets that run only.
TEST(PatternMatcher, RunsInPlaceOverTheCallersText) {
  PatternMatcher matcher;
  const std::string page = "<a>1</a> " + kZhong + " <a>22</a>";
  // The run reads page without copying it, so page must outlive the results and views.
  ASSERT_TRUE(matcher.execute_in_place("<a>(\\d+)</a>", page));
  ASSERT_EQ(matcher.match_count(), 2);
  const std::string_view second = matcher.submatch_view(2, 1);
  EXPECT_EQ(second, "22");
  EXPECT_EQ(second.data(), page.data() + page.find("22"));
  // This run and the copy that follows still read page, where 中 starts at byte 9 after "<a>1</a>
  // ".
  ASSERT_TRUE(matcher.execute_on_last_subject(kZhong));
  const PatternMatcher copy = matcher;
  int position = 0;
  EXPECT_EQ(copy.match_text(1, &position), kZhong);
  EXPECT_EQ(position, 9);
  EXPECT_EQ(matcher.replace("z"), "<a>1</a> z <a>22</a>");

  // Releasing the borrowed text drops the in-place run. A later run over the last subject then
  // finds nothing.
  matcher.release_subject();
  EXPECT_EQ(matcher.match_count(), 0);
  EXPECT_EQ(matcher.submatch_view(1, 1), "");
  ASSERT_TRUE(matcher.execute_on_last_subject("a"));
  EXPECT_EQ(matcher.match_count(), 0);

  std::string owned = "x1 x2";
  // This run copies owned, so changing owned after release_subject leaves the subject x1 x2, and
  // the $ anchor picks x2.
  matcher.execute("x(\\d)", owned);
  matcher.release_subject();  // a copying run stays
  owned.assign("zzzzz");
  ASSERT_TRUE(matcher.execute_on_last_subject("x(\\d)$"));
  EXPECT_EQ(matcher.submatch_view(1, 1), "2");
}

TEST(PatternMatcher, ReplaceUsesGroupsAndKeepsTheRest) {
  PatternMatcher matcher;
  matcher.execute("<(\\w+)>", "a<b>c<d>" + kZhong);
  // $1 inserts group 1, and the text between matches is kept.
  EXPECT_EQ(matcher.replace("[$1]"), "a[b]c[d]" + kZhong);
  // With no argument, each match is removed.
  EXPECT_EQ(matcher.replace(), "ac" + kZhong);
  // $$ gives a literal $ and $& the whole match, while $2, a group the pattern lacks, stays
  // literal.
  EXPECT_EQ(matcher.replace("$$&=$&;$2"), "a$&=<b>;$2c$&=<d>;$2" + kZhong);
  // With global off, only the first match is replaced.
  matcher.execute("<(\\w+)>", "a<b>c<d>", false, true, false);
  EXPECT_EQ(matcher.replace("-"), "a-c<d>");
}

}  // namespace
}  // namespace quelmarv
