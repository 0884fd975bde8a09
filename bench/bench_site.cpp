#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "site/listing_parser.h"
#include "site/share_browser.h"
#include "site/site_base.h"
#include "tools/standin-site/demo_tree.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

// A 20,000-row listing in the stand-in site's shapes: 1,000 folders, 4,000 "&nbsp" files and
// 15,000 files with their size cells, UTF-8 as the site sends it.
const std::string& big_listing() {
  static const std::string page = [] {
    // Static so the DemoFile objects that folder.files points at stay alive past this lambda.
    static std::vector<standin::DemoFile> files;
    standin::DemoFolder folder{.path = "/u/bench", .title = "bench"};
    // 1,000 folders plus 19,000 files gives 20,000 rows in all.
    for (int i = 0; i < 1000; ++i) {
      folder.folders.push_back({"/u/bench/d/" + std::to_string(i), "文件夹 " + std::to_string(i)});
    }
    files.reserve(19000);
    // The first 4,000 files take the &nbsp shape and the other 15,000 take the size-cell shape;
    // sizes cycle through 1 to 100 KiB, e.g. i = 250 gives 1024 * 51 = 52,224.
    for (int i = 0; i < 19000; ++i) {
      files.push_back(
          {.id = std::to_string(300000 + i),
           .name = "数据_" + std::to_string(i) + ".bin",
           .label = "数据_" + std::to_string(i) + ".bin",
           .size = 1024u * static_cast<unsigned>(1 + i % 100),
           .shape = i < 4000 ? standin::AnchorShape::kNbsp : standin::AnchorShape::kSizeCell});
    }
    for (const standin::DemoFile& f : files) folder.files.push_back(&f);
    return standin::listing_page(folder, site_base());
  }();
  return page;
}

void BM_ParseListing(benchmark::State& state) {
  const std::string& page = big_listing();
  PatternMatcher matcher;
  std::size_t rows = 0;
  for (auto _ : state) {
    const std::vector<ListingRow> parsed = parse_listing(matcher, page, site_base() + "/u/big");
    // Only the last iteration's count survives into the rows counter.
    rows = parsed.size();
    benchmark::DoNotOptimize(parsed.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseListing)->Unit(benchmark::kMillisecond);

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// The floor: the four listing patterns compiled once with JIT and run to the last match over
// the UTF-8 page, reading only the match positions.
void BM_Pcre2ListingAll(benchmark::State& state) {
  const std::string& page = big_listing();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(page.data());
  const PCRE2_SIZE length = page.size();
  const char* patterns[] = {
      "<a href=\"(.*?)\">(.*?)</a> &nbsp;",
      "<a href=\"(.*?)\" target=\"_blank\">(.*?)</a>&nbsp",
      "<a href=\"(.*?)\" target=\"_blank\">(.*?)</a>\t</td>\r\n\t<td align=\"center\" "
      "class=\"td_line\">(.*?)</td>",
      "class=\"td_line\">(.*?)</td>",
  };
  std::vector<std::unique_ptr<pcre2_code, CodeDeleter>> codes;
  for (const char* pattern : patterns) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    codes.emplace_back(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                      PCRE2_CASELESS | PCRE2_MULTILINE | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF,
                      &error, &offset, nullptr));
    pcre2_jit_compile(codes.back().get(), PCRE2_JIT_COMPLETE);
  }
  // Room for 8 offset pairs: the third pattern needs 4 (the whole match plus three groups), the
  // others fewer.
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(8, nullptr));
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const auto& code : codes) {
      // Each pattern scans the whole page from its start, so the matches counter sums all four
      // patterns.
      PCRE2_SIZE start = 0;
      while (start <= length &&
             pcre2_jit_match(code.get(), subject, length, start, 0, data.get(), nullptr) > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        // ovector[2] is the start of group 1; touching it keeps the match from being optimised
        // away without copying any text.
        benchmark::DoNotOptimize(ovector[2]);
        // An empty match would leave start where it was and loop forever, so it moves one past,
        // e.g. a match at [10,10) resumes at 11.
        start = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
        ++matches;
      }
    }
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big_listing().size()));
}
BENCHMARK(BM_Pcre2ListingAll)->Unit(benchmark::kMillisecond);

// The whole road for the stand-in site's 5,000-file folder: both fetches, the parse, the rows.
void BM_OpenShareLink5000(benchmark::State& state) {
  standin::StandinSite site;
  set_site_base(site.base());
  const std::string link = site.share_link(standin::kBigUser);
  ShareBrowser browser;
  std::size_t rows = 0;
  for (auto _ : state) {
    // Reset each iteration so an open whose callback gets no FolderListing shows 0 rather than the
    // previous count.
    rows = 0;
    browser.open_share_link([&link] { return link; },
                            [&rows](BrowseResult result) {
                              if (const auto* listing = std::get_if<FolderListing>(&result))
                                rows = listing->rows.size();
                            });
  }
  state.counters["rows"] = static_cast<double>(rows);
  // Checked after timing, so a wrong listing flags the run instead of silently reporting a fast
  // time.
  if (rows != 5000) state.SkipWithError("the folder did not list its 5,000 files");
}
BENCHMARK(BM_OpenShareLink5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelmarv
