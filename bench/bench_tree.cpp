#include <benchmark/benchmark.h>

#include <string>

#include "site/engine_page_fetcher.h"
#include "site/folder_tree.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

// The stand-in's 50-folder tree (3 levels) with every answer 20 ms late, as a distant site.
const standin::StandinSite& slow_site() {
  static const standin::StandinSite site(
      standin::StandinOptions{.delay_ms = 20, .test_trees = true});
  return site;
}

void walk_tree_50(benchmark::State& state, int jobs) {
  const std::string link = slow_site().share_link("tree");
  std::size_t folders = 0;
  for (auto _ : state) {
    EnginePageFetcher fetcher;
    const FolderTree tree = walk_folder_tree(fetcher, link, FolderTreeOptions{.jobs = jobs});
    folders = tree.folders.size();
    if (folders != 50 || !tree.failures.empty())
      state.SkipWithError("the tree was not walked whole");
  }
  state.counters["folders"] = static_cast<double>(folders);
}

// Four pages in flight, as the tree command fetches by default.
void BM_Tree50Folders20ms(benchmark::State& state) {
  walk_tree_50(state, 4);
}
BENCHMARK(BM_Tree50Folders20ms)->Unit(benchmark::kMillisecond)->UseRealTime();

// One page at a time, for comparison.
void BM_TreeSerial50Folders20ms(benchmark::State& state) {
  walk_tree_50(state, 1);
}
BENCHMARK(BM_TreeSerial50Folders20ms)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quelmarv
