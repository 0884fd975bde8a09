/*
 * Checks shorten_path_part against a table of names and byte limits. Cuts fall between UTF-8
 * characters, and a short extension after the last dot stays whole while the stem in front of it
 * shrinks. A second test uses the default limit and checks that shortening an already shortened
 * name changes nothing.
 */
#include "text/path_part.h"

#include <gtest/gtest.h>

#include <string>

namespace quelmarv {
namespace {

// Concatenates piece the given number of times, so zero times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ShortenPathPart, CutsOnCharacterBoundariesAndKeepsShortExtensions) {
  const std::string zhong = "中";   // three bytes
  const std::string clapper = "🎬";  // four bytes
  // Each case pairs a name and a byte limit with the expected result; the name field only labels
  // failures.
  const struct {
    std::string_view name;
    std::string part;
    std::size_t max_bytes;
    std::string shortened;
  } cases[] = {
      {"within the limit", "报告.pdf", 255, "报告.pdf"},
      {"exactly at the limit", repeat("a", 251) + ".txt", 255, repeat("a", 251) + ".txt"},
      {"one byte over the limit", repeat("a", 252) + ".txt", 255, repeat("a", 251) + ".txt"},
      {"CJK name, cut between characters", repeat(zhong, 100) + ".mp4", 255,
       repeat(zhong, 83) + ".mp4"},  // 83 * 3 + 4 = 253: a 84th character would not fit
      {"CJK name, exactly at the limit", repeat(zhong, 85), 255, repeat(zhong, 85)},
      {"CJK name without extension", repeat(zhong, 86), 255, repeat(zhong, 85)},
      {"CJK name without extension, limit inside a character", repeat(zhong, 10), 29,
       repeat(zhong, 9)},
      {"four-byte characters", repeat(clapper, 70) + ".mkv", 255, repeat(clapper, 62) + ".mkv"},
      {"no extension", repeat("b", 300), 255, repeat("b", 255)},
      {"extension of 16 bytes is kept", repeat("c", 300) + "." + repeat("e", 15), 255,
       repeat("c", 239) + "." + repeat("e", 15)},
      {"extension of 17 bytes is not one", repeat("c", 300) + "." + repeat("e", 16), 255,
       repeat("c", 255)},
      {"long CJK extension is not one", "名" + repeat(zhong, 100) + "." + repeat(zhong, 6), 30,
       "名" + repeat(zhong, 9)},
      {"short CJK extension is kept", repeat("d", 40) + ".中文", 20, repeat("d", 13) + ".中文"},
      {"a leading dot makes no extension", "." + repeat("f", 300), 255, "." + repeat("f", 254)},
      {"a trailing dot makes no extension", repeat("g", 300) + ".", 255, repeat("g", 255)},
      {"only the last dot counts", repeat("h", 150) + ".tar" + repeat("h", 150) + ".gz", 255,
       repeat("h", 150) + ".tar" + repeat("h", 98) + ".gz"},
      {"no room for the stem beside the extension", "abcdef.txt", 4, "abcd"},
      {"extension as long as the limit", "abcdef.txt", 3, "abc"},
      {"one character of stem fits", zhong + zhong + ".txt", 7, zhong + ".txt"},
      {"no whole character of stem fits", zhong + zhong + ".txt", 6, zhong + zhong},
      {"limit of zero", "abc", 0, ""},
      {"empty name", "", 255, ""},
      {"bytes that are not UTF-8 are cut where they stand", repeat("\xFF", 10) + ".bin", 8,
       repeat("\xFF", 4) + ".bin"},
  };
  for (const auto& c : cases) {
    const std::string shortened = shorten_path_part(c.part, c.max_bytes);
    EXPECT_EQ(shortened, c.shortened) << c.name;
    // Every result must also fit its limit on its own, apart from the exact text expected.
    EXPECT_LE(shortened.size(), c.max_bytes) << c.name;
  }
}

TEST(ShortenPathPart, DefaultLimitIsWhatFileSystemsTake) {
  const std::string name = repeat("文件", 60) + ".zip";  // 364 bytes
  // With no limit given, the result is 253 bytes: 41 pairs, one more three-byte character and the
  // extension. A further character would make 256 bytes.
  const std::string shortened = shorten_path_part(name);
  EXPECT_EQ(shortened, repeat("文件", 41) + "文.zip");  // 41 * 6 + 3 + 4 = 253
  // A name already within the limit comes back unchanged.
  EXPECT_EQ(shorten_path_part(shortened), shortened);
}

}  // namespace
}  // namespace quelmarv
