#include "text/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace quelmarv {
namespace {

using namespace std::string_literals;

// Bytes as hexadecimal pairs, so a failure shows which byte differs.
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

struct Case {
  std::string input;
  std::string expected;
};

// GBK bytes of a few characters used below.
const std::string kZhong = "\xD6\xD0";  // 中
const std::string kWen = "\xCE\xC4";    // 文

TEST(Utf8ToGbk, ConvertsAndMarksWhatCannotBeWritten) {
  const Case cases[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87", kZhong + kWen},
      {"abc", "abc"},
      {"", ""},
      {"a\xFF"
       "b",
       "a?b"},                      // not UTF-8
      {"\xF0\x9F\x98\x80!", "?!"},  // an emoji GBK lacks: one "?" for the character
      {"\xC3\xA9", "\xA8\xA6"},     // é is in GBK
      // Invisible characters GBK lacks are marked too: a byte-order mark, a zero-width space.
      {"\xEF\xBB\xBF"
       "ab\xE2\x80\x8B",
       "?ab?"},
      {"ab\0cd"s, "ab"},  // a text ends at its first zero byte
  };
  for (const Case& c : cases) EXPECT_EQ(hex(utf8_to_gbk(c.input)), hex(c.expected)) << c.input;
}

TEST(CodePageSteps, MultibyteToUtf16AddsTerminator) {
  EXPECT_EQ(hex(multibyte_to_utf16("\xE4\xB8\xAD\xE6\x96\x87")), "2D 4E 87 65 00 00");
  EXPECT_EQ(hex(multibyte_to_utf16(kZhong, kCodePageGbk)), "2D 4E 00 00");
  EXPECT_EQ(hex(multibyte_to_utf16(kZhong, kCodePageAnsi)), "2D 4E 00 00");
  EXPECT_EQ(multibyte_to_utf16(""), "");
}

TEST(CodePageSteps, Utf16ToMultibyteSizesForTargetCodePage) {
  const std::string utf16 = "\x2D\x4E\x87\x65\x00\x00\x41\x00"s;  // 中文, terminator, then "A"
  EXPECT_EQ(hex(utf16_to_multibyte(utf16)), hex(kZhong + kWen));  // GBK by default
  // UTF-8 takes three bytes where GBK takes two: the whole text must still come out.
  EXPECT_EQ(hex(utf16_to_multibyte(utf16, kCodePageUtf8)), "E4 B8 AD E6 96 87");
  EXPECT_EQ(utf16_to_multibyte("\xE9\x00\x00\x00"s, kCodePageBig5), "?");  // no é in BIG5
  EXPECT_EQ(utf16_to_multibyte(""), "");
}

TEST(Big5, ConvertsToSimplifiedGbk) {
  const Case cases[] = {
      {"\xB0\xEA\xBB\x79", "\xB9\xFA\xD3\xEF"},  // 國語 becomes 国语
      {"\xA4\xA4\xA4\xE5", kZhong + kWen},       // 中文 is already simplified
      {"abc", "abc"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(big5_to_gbk_simplified(c.input)), hex(c.expected));
}

TEST(Big5, EndsBeforeFirstCharacterGbkLacks) {
  // BIG5 A1 C2 is the macron (U+00AF), which GBK does not have.
  EXPECT_EQ(hex(big5_to_gbk("\xA4\xA4\xA1\xC2\xA4\xA4")), hex(kZhong));
  EXPECT_EQ(big5_to_gbk("\xA1\xC2"
                        "abc"),
            "");
  // Traditional characters stay traditional without the mapping step.
  EXPECT_EQ(hex(big5_to_gbk("\xB0\xEA")), "87 F8");
}

TEST(GbkToSimplified, MapsTraditionalCharactersOnly) {
  EXPECT_EQ(hex(gbk_to_simplified("\x87\xF8\xD5\x5A")), "B9 FA D3 EF");  // 國語
  EXPECT_EQ(gbk_to_simplified("a " + kZhong + "-1"), "a " + kZhong + "-1");
  EXPECT_EQ(gbk_to_simplified(""), "");
}

TEST(PercentDecodeUtf8, DecodesOnlyPercentWithTwoHexDigitsToUtf8) {
  const Case cases[] = {
      {"a%E4%B8%ADb",
       "a\xE4\xB8\xAD"
       "b"},
      {"%e4%b8%ad", "\xE4\xB8\xAD"},
      {"%ED%8F%B4%EB%8D%94%20%E2%9C%93", "폴더 ✓"},
      {"/d/%F0%9F%8E%AC%20clip", "/d/🎬 clip"},
      {"U%CC%88", "U\xCC\x88"},  // a combining mark stays as it came
      {"%41%42", "AB"},
      {"a+b", "a+b"},    // a plus sign stays
      {"100%", "100%"},  // a lone "%" at the end is kept, and the text with it
      {"A%2", "A%2"},
      {"%G1", "%G1"},
      {"50%off", "50%off"},
      {"%%41", "%A"},
      {"a%00b", "ab"},           // a zero byte would end the text: it decodes to nothing
      {"%E4%B8", "\uFFFD"},      // a cut UTF-8 sequence
      {kZhong, "\uFFFD\uFFFD"},  // GBK bytes are not UTF-8: one U+FFFD for each
      {"%G1%FF", "%G1\uFFFD"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(percent_decode_utf8(c.input)), hex(c.expected)) << c.input;
  }
}

TEST(Utf8Bytes, ComposeBaseLetterAndCombiningMark) {
  EXPECT_EQ(hex(utf8_bytes_to_gbk("e\xCC\x81")), "A8 A6");  // e + U+0301 is é
  EXPECT_EQ(hex(utf8_bytes_to_gbk("xe\xCC\x81y")), "78 A8 A6 79");
  // No precomposed character: the letter stays and the mark, which GBK lacks, is "?".
  EXPECT_EQ(utf8_bytes_to_gbk("x\xCC\x81"), "x?");
  EXPECT_EQ(hex(utf16_bytes_to_gbk("\x65\x00\x01\x03"s)), "A8 A6");
}

TEST(Utf8Bytes, KeepZeroBytesUntilTheTextIsRead) {
  EXPECT_EQ(hex(utf8_bytes_to_utf16("a\0b"s)), "61 00 00 00 62 00");  // no terminator
  EXPECT_EQ(utf8_bytes_to_gbk("a\0b"s), "a");
  EXPECT_EQ(utf16_bytes_to_gbk("\x41\x00\x42"s), "A");  // an odd last byte is no unit
  EXPECT_EQ(utf8_bytes_to_utf16(""), "");
}

TEST(Base64Decode, DecodesGroupsAndPadding) {
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"Q===", ""},
      {"YQ", "a\0\0"s},            // positions past the end count as "A"; nothing is trimmed
      {"YW Jj", "abc"},            // spaces go
      {"YW\u3000Jj", "abc"},       // and so does the full-width space
      {"YWJj\r\nYWJj", "abcabc"},  // CR LF pairs go
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(base64_decode(c.input)), hex(c.expected)) << c.input;
}

// Where the text is not clean Base64: a group that stops at a character outside the alphabet
// keeps only the bytes its valid characters give, wherever the group stands.
TEST(Base64Decode, StoppedGroupsKeepOnlyTheirDeterminedBytes) {
  const Case cases[] = {
      {"YWJj=", "abc"},      // a stray "=" after full groups costs no byte of theirs
      {"YWJj\n", "abc"},     // a lone LF stays and stops the last group at once
      {"YQ==YWI=", "aab"},   // padded pieces joined together
      {"YW*jYWJj", "aabc"},  // a bad character in an earlier group
      {"*WJjYWJj", "abc"},  {"\xFF\xFF\xFF\xFF", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(base64_decode(c.input)), hex(c.expected)) << c.input;
}

TEST(Utf8Text, KeepsValidTextAndReplacesInvalidSequences) {
  const Case cases[] = {
      {"폴더 ✓ Ünïcödé 🎬", "폴더 ✓ Ünïcödé 🎬"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE2\x9C", "\uFFFD"},                  // a character cut at the end
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // an overlong "/" is no "/"
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is no character
      {"ab\0cd"s, "ab"},                       // up to the first zero byte
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(utf8_text(c.input)), hex(c.expected)) << c.input;
}

TEST(Big5ToUtf8Simplified, ConvertsAndSimplifies) {
  const Case cases[] = {
      {"\xB0\xEA\xBB\x79", "国语"},  // 國語
      {"\xA4\xA4\xA4\xE5", "中文"},  // already simplified
      {"ab\0\xA4\xA4"s, "ab"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(big5_to_utf8_simplified(c.input)), hex(c.expected)) << c.input;
  }
}

TEST(GbkToUtf16, TerminatorUnlessAsked) {
  EXPECT_EQ(hex(gbk_to_utf16("A")), "41 00 00 00");
  EXPECT_EQ(hex(gbk_to_utf16("A", true)), "41 00");
  EXPECT_EQ(gbk_to_utf16(""), "");
  EXPECT_EQ(gbk_to_utf16("", true), "");
  EXPECT_EQ(hex(gbk_to_utf16(kZhong, true)), "2D 4E");
}

TEST(GbkToUtf8, ConvertsAndSurvivesInvalidBytes) {
  EXPECT_EQ(gbk_to_utf8(kZhong + "a"),
            "\xE4\xB8\xAD"
            "a");
  // A lead byte with no valid second byte, and one at the very end, become U+FFFD.
  EXPECT_EQ(hex(gbk_to_utf8("\x81"
                            " x\x81")),
            "EF BF BD 20 78 EF BF BD");
}

}  // namespace
}  // namespace quelmarv
