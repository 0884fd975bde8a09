#include "text/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/text/encoding_reference.h"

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
      {"*WJjYWJj", "abc"},
      {"\xFF\xFF\xFF\xFF", ""},
      // The ignored characters go in three steps, each over what the one before left.
      {"YW\r \nJj", "abc"},                 // the space goes first, then the CR LF it split
      {"YW\r\u3000\nJj", "abc"},            // likewise for a full-width space
      {"YW\xE3 \x80\x80Jj", "abc"},         // a full-width space split by a space
      {"YW\r\r\n\nYWJj", "aabc"},           // CR LF found once: the CR LF it leaves stays
      {"YW\xE3\xE3\x80\x80\x80\x80", "a"},  // likewise a full-width space left behind
      {"Y\0=="s, "`"},                      // a zero byte reads as "A"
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

// Text made of pieces that matter to the decoders: alphabet characters, everything they ignore
// or stop at, hexadecimal escapes, and valid, cut and invalid UTF-8 sequences.
std::string random_text(std::mt19937& random, size_t max_pieces) {
  // clang-format off
  static const std::vector<std::string> kPieces = {
      "A", "Q", "z", "0", "+", "/", "YWJj", "QUJDRA", "=", "==", "*", " ", "\u3000", "\xE3",
      "\x80", "\xE3\x80", "\r", "\n", "\r\n", "\t", std::string(1, '\0'), "%", "%4", "%41",
      "%e4", "%B8", "%AD", "%00", "%G1", "%FF", "%C0", "%ED%A0", "%F4%90", "%F0%9F%8E", "a", "-",
      "\xC2", "\xC2\x9B", "\xDF\xBF", "\xE0\xA0\x80", "\xE0\x80", "\xED\x9F\xBF",
      "\xED\xA0\x80", "\xEF\xBF\xBD", "\xF0\x90\x80\x80", "\xF0\x8F", "\xF4\x8F\xBF\xBF",
      "\xF4\x90", "\xF5", "\xFF", "\xC0\xAF", "\xBF", "中文", "🎬", "\xE4\xB8", "\xF0\x9F\x8E",
  };
  // clang-format on

  std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<size_t> count(0, max_pieces);
  std::string text;
  for (size_t n = count(random); n > 0; --n) text += kPieces[piece(random)];
  return text;
}

// The quick decoders against the plain reference ones (tests/text/encoding_reference.h).
TEST(DecodersMatchTheirReference, OnRandomPieces) {
  std::mt19937 random(20240601);
  for (int i = 0; i < 40000; ++i) {
    const std::string text = random_text(random, i % 4 == 0 ? 200 : 12);
    ASSERT_EQ(hex(base64_decode(text)), hex(reference::base64_decode(text))) << hex(text);
    ASSERT_EQ(hex(percent_decode_utf8(text)), hex(reference::percent_decode_utf8(text)))
        << hex(text);
    ASSERT_EQ(hex(utf8_text(text)), hex(reference::utf8_text(text))) << hex(text);
  }
}

TEST(DecodersMatchTheirReference, OnEveryShortByteString) {
  // Every string of one and two bytes, and every three-byte one that starts a multi-byte
  // character or ends in one.
  std::vector<std::string> texts;
  for (int a = 0; a < 256; ++a) {
    texts.emplace_back(1, static_cast<char>(a));
    for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  const std::vector<int> kEdges = {0x00, 0x20, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE3, 0xEC, 0xED, 0xEE, 0xEF,
                                   0xF0, 0xF3, 0xF4, 0xF5, 0xFF, '\r', '\n', '=',  '%'};
  for (const int a : kEdges) {
    for (const int b : kEdges) {
      for (const int c : kEdges) {
        for (const int d : {-1, 0x80, 0xBF, 0x41}) {
          std::string text = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
          if (d >= 0) text.push_back(static_cast<char>(d));
          texts.push_back(text);
        }
      }
    }
  }
  for (const std::string& text : texts) {
    ASSERT_EQ(hex(utf8_text(text)), hex(reference::utf8_text(text))) << hex(text);
    ASSERT_EQ(hex(base64_decode(text)), hex(reference::base64_decode(text))) << hex(text);
    ASSERT_EQ(hex(percent_decode_utf8(text)), hex(reference::percent_decode_utf8(text)))
        << hex(text);
  }
}

TEST(DecodersMatchTheirReference, OnLongMostlyCleanText) {
  // Long runs for the quick loops (sixteen ASCII bytes, eight Base64 characters at a time),
  // broken now and then by something else.
  std::mt19937 random(7);
  constexpr std::string_view kClean =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uniform_int_distribution<size_t> clean(0, kClean.size() - 1);
  std::uniform_int_distribution<int> odds(0, 99);
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const int rarity = 1 + i % 30;
    while (text.size() < 3000) {
      if (odds(random) < rarity) {
        text += random_text(random, 2);
      } else {
        text += kClean[clean(random)];
      }
    }
    ASSERT_EQ(hex(base64_decode(text)), hex(reference::base64_decode(text))) << i;
    ASSERT_EQ(hex(percent_decode_utf8(text)), hex(reference::percent_decode_utf8(text))) << i;
    ASSERT_EQ(hex(utf8_text(text)), hex(reference::utf8_text(text))) << i;
  }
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
