#include <benchmark/benchmark.h>
#include <gd.h>
#include <pcre2.h>

#include <climits>
#include <memory>
#include <string>

#include "text/encoding.h"
#include "text/image_reencode.h"
#include "text/pattern_matcher.h"
#include "text/text_slicing.h"

namespace {

using namespace quelmarv;

constexpr size_t kMiB = 1024 * 1024;

std::string repeat_to(std::string_view piece, size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text.append(piece);
  text.resize(size);
  return text;
}

void BM_Base64Decode(benchmark::State& state) {
  // A local link as the site hands it out, wrapped in CR LF lines.
  const std::string text =
      repeat_to("aHR0cDovL2V4YW1wbGUuaW52YWxpZC9kb3dubG9hZD9pZD0xMjM0NTY3ODkw\r\n", kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(base64_decode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode);

void BM_PercentDecodeUtf8(benchmark::State& state) {
  const std::string text = repeat_to("<a href=\"/d/%E4%B8%AD%E6%96%87\">folder 100%</a>\n", kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(percent_decode_utf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PercentDecodeUtf8);

// A progressive JPEG captcha (40 x 16, as libjpeg writes it) followed by copies of its last
// scan's header, each with no data, up to about `size` bytes: decoding it would go over the
// picture once for every scan.
std::string jpeg_of_empty_scans(size_t size) {
  gdImagePtr picture = gdImageCreateTrueColor(40, 16);
  gdImageFilledRectangle(picture, 0, 0, 39, 15, gdTrueColor(255, 255, 255));
  gdImageLine(picture, 2, 2, 37, 13, gdTrueColor(20, 40, 200));
  gdImageInterlace(picture, 1);
  int length = 0;
  void* data = gdImageJpegPtr(picture, &length, -1);
  const std::string jpeg(static_cast<const char*>(data), static_cast<size_t>(length));
  gdFree(data);
  gdImageDestroy(picture);
  const size_t last_scan = jpeg.rfind("\xFF\xDA");
  const size_t header_size = 2 + (static_cast<unsigned char>(jpeg[last_scan + 2]) << 8 |
                                  static_cast<unsigned char>(jpeg[last_scan + 3]));
  std::string out = jpeg.substr(0, jpeg.size() - 2);  // up to its EOI
  out.reserve(size + header_size + 2);
  while (out.size() < size) out.append(jpeg, last_scan, header_size);
  return out + "\xFF\xD9";
}

// A captcha of about 4 MB of empty scans, refused before anything decodes it.
void BM_CaptchaRefusesEmptyScans(benchmark::State& state) {
  const std::string jpeg = jpeg_of_empty_scans(4 * kMiB);
  for (auto _ : state) {
    Bytes output;
    if (reencode_captcha(jpeg, &output)) state.SkipWithError("the captcha was not refused");
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_CaptchaRefusesEmptyScans)->Unit(benchmark::kMicrosecond);

// The same bytes walked to their end (no limit on scans): the header check is linear.
void BM_ImageBudgetWalksEveryScan(benchmark::State& state) {
  const std::string jpeg = jpeg_of_empty_scans(4 * kMiB);
  const ImageBudget no_scan_limit{4'000'000, INT_MAX};
  for (auto _ : state) {
    if (check_image_budget(jpeg, no_scan_limit) != ImageCheck::kOk) {
      state.SkipWithError("the walk did not reach the end");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * jpeg.size()));
}
BENCHMARK(BM_ImageBudgetWalksEveryScan)->Unit(benchmark::kMillisecond);

void BM_TextSearch(benchmark::State& state) {
  // Mixed ASCII and Chinese UTF-8 text without the marker, whose first byte is frequent: the
  // whole text is scanned, stopping at every "<".
  const std::string text = repeat_to("<td class=\"name\">中文文件</td><td>12 KB</td>\n", 4 * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(text_search(text, "<td class=\"size\">", 1, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextSearch);

void BM_Utf8ToGbk(benchmark::State& state) {
  const std::string text = repeat_to(
      "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9\xE4\xB8\x8B\xE8\xBD\xBD",
      4 * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(utf8_to_gbk(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToGbk);

// A listing page as the site writes it: one folder row per line, with a Chinese name and a size
// cell, `rows` rows in all.
std::string listing_page(int rows) {
  std::string page = "<html><body><table>\r\n";
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    page += "<tr><td class=\"td_line\"><a href=\"/s/f" + n + "?from=share\">";
    page += "文件夹 " + n + "</a> &nbsp;</td>\r\n";
    page += "\t<td align=\"center\" class=\"td_line\">" + n + " KB</td></tr>\r\n";
  }
  page += "</table></body></html>\r\n";
  return page;
}

constexpr int kListingRows = 20000;
constexpr std::string_view kListingPattern = "<a href=\"(.*?)\">(.*?)</a> &nbsp;";

void BM_MatcherListing(benchmark::State& state) {
  const std::string page = listing_page(kListingRows);
  PatternMatcher matcher;
  for (auto _ : state) {
    matcher.execute(kListingPattern, page);
    const int count = matcher.match_count();
    for (int i = 1; i <= count; ++i) {
      benchmark::DoNotOptimize(matcher.submatch_text(i, 1));
      benchmark::DoNotOptimize(matcher.submatch_text(i, 2));
    }
    if (count != kListingRows) state.SkipWithError("wrong match count");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_MatcherListing)->Unit(benchmark::kMillisecond);

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// The floor for BM_MatcherListing: the same pattern with the same options, compiled once, run
// by PCRE2 alone over the UTF-8 page, taking out each group's text.
void BM_Pcre2Listing(benchmark::State& state) {
  const std::string page = listing_page(kListingRows);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  const std::unique_ptr<pcre2_code, CodeFree> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kListingPattern.data()), kListingPattern.size(),
                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_CASELESS | PCRE2_MULTILINE, &error,
                    &error_offset, context.get()));
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  const std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(page.data());
  for (auto _ : state) {
    int count = 0;
    PCRE2_SIZE start = 0;
    while (pcre2_match(code.get(), subject, page.size(), start, 0, data.get(), nullptr) > 0) {
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
      for (size_t group = 1; group <= 2; ++group) {
        benchmark::DoNotOptimize(std::string(page.data() + ovector[2 * group],
                                             ovector[2 * group + 1] - ovector[2 * group]));
      }
      start = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
      ++count;
    }
    if (count != kListingRows) state.SkipWithError("wrong match count");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_Pcre2Listing)->Unit(benchmark::kMillisecond);

}  // namespace
