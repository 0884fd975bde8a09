// Downloads to files, from the stand-in site on loopback into a temporary folder:
//   BM_DownloadToFile256MiB   a DownloadManager download and `curl -o` of the same 256 MiB file
//                             from the same server onto the same disk, best of five rounds
//                             each; counters ours_MiBps, curl_MiBps and
//                             ours_vs_curl (target >= 0.9)
//   BM_DownloadMemory1GiB     the resident memory a 1 GiB download adds at its peak
//                             (peak_rss_growth_MiB, target <= 16) and once it is done
//                             (rss_growth_MiB)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "download/download_manager.h"
#include "net/http_engine.h"
#include "site/download_texts.h"
#include "tools/standin-site/standin_site.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quelmarv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One download through a manager, waited for; its time in seconds, or a negative number when it
// did not end done.
double download_with_manager(quelmarv::DownloadManager& manager, const std::string& address,
                             const std::string& folder, std::string* path) {
  std::promise<quelmarv::DownloadProgress> ended;
  const Clock::time_point start = Clock::now();
  manager.start({.address = address, .folder = folder, .fallback_name = {}},
                [&](quelmarv::DownloadId, const quelmarv::DownloadProgress& progress) {
                  if (progress.has_ended()) ended.set_value(progress);
                });
  const quelmarv::DownloadProgress end = ended.get_future().get();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *path = end.path;
  return end.state == quelmarv::DownloadState::kDone ? seconds : -1;
}

// `curl -o PATH ADDRESS` as a child process; its time in seconds, or a negative number when it
// failed or could not start.
double download_with_curl(const std::string& address, const std::string& path) {
  std::vector<std::string> args = {"curl", "-sSf", "--noproxy", "*", "-o", path, address};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_DownloadToFile256MiB(benchmark::State& state) {
  constexpr std::uint64_t kSize = 256 * kMiB;
  constexpr int kRounds = 5;
  quelmarv::standin::StandinSite site({.open_downloads = true, .generated_file_size = kSize});
  const std::string address = site.download_link(quelmarv::standin::kGeneratedFileId);
  BenchFolder folder;
  quelmarv::HttpEngine engine;
  quelmarv::DownloadManager manager(engine);
  for (auto _ : state) {
    double ours = 1e9;
    double curl = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      // Each goes first in turn, so that neither always finds the disk's cache busier.
      for (int turn = 0; turn < 2; ++turn) {
        const bool is_ours = (round + turn) % 2 == 0;
        // The last round's file went to the disk's cache: written out now, it does not slow
        // down the one measured next.
        ::sync();
        std::string path = folder.path() + "/curl.bin";
        const double seconds = is_ours
                                   ? download_with_manager(manager, address, folder.path(), &path)
                                   : download_with_curl(address, path);
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        std::filesystem::remove(path, error);
        if (seconds < 0 || size != kSize) {
          state.SkipWithError(is_ours ? "the manager's download failed"
                                      : "curl failed (is the curl program installed?)");
          return;
        }
        (is_ours ? ours : curl) = std::min(is_ours ? ours : curl, seconds);
      }
    }
    state.SetIterationTime(ours);
    const double mib = static_cast<double>(kSize) / static_cast<double>(kMiB);
    state.counters["ours_MiBps"] = mib / ours;
    state.counters["curl_MiBps"] = mib / curl;
    state.counters["ours_vs_curl"] = curl / ours;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_DownloadToFile256MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
std::uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  std::uint64_t kib = 0;
  std::string unit;
  while (status >> name) {
    if (name == key && status >> kib >> unit) return kib * 1024;
    std::getline(status, unit);
  }
  return 0;
}

void BM_DownloadMemory1GiB(benchmark::State& state) {
  constexpr std::uint64_t kSize = 1024 * kMiB;
  quelmarv::standin::StandinSite site({.open_downloads = true, .generated_file_size = kSize});
  const std::string address = site.download_link(quelmarv::standin::kGeneratedFileId);
  BenchFolder folder;
  quelmarv::HttpEngine engine;
  quelmarv::DownloadManager manager(engine);
  for (auto _ : state) {
    // The peak from here on: writing 5 to clear_refs sets VmHWM back to VmRSS.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_bytes("VmRSS:");
    std::string path;
    const double seconds = download_with_manager(manager, address, folder.path(), &path);
    const std::uint64_t peak = status_bytes("VmHWM:");
    const std::uint64_t after = status_bytes("VmRSS:");
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::filesystem::remove(path, error);
    if (seconds < 0 || size != kSize) {
      state.SkipWithError("the manager's download failed");
      return;
    }
    state.SetIterationTime(seconds);
    const auto growth = [&](std::uint64_t bytes) {
      return (static_cast<double>(bytes) - static_cast<double>(before)) / static_cast<double>(kMiB);
    };
    state.counters["peak_rss_growth_MiB"] = growth(peak);
    state.counters["rss_growth_MiB"] = growth(after);
    state.counters["MiBps"] = static_cast<double>(kSize / kMiB) / seconds;
  }
}
BENCHMARK(BM_DownloadMemory1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
