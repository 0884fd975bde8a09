// Downloads to files, from the stand-in site on loopback into a temporary folder:
//   BM_DownloadToFile256MiB   a DownloadManager download and `curl -o` of the same 256 MiB file
//                             from the same server onto the same disk, best of five rounds
//                             each; counters ours_MiBps, curl_MiBps and
//                             ours_vs_curl (target >= 0.9)
//   BM_DownloadMemory1GiB     the resident memory a 1 GiB download over 4 connections adds at
//                             its peak (peak_rss_growth_MiB, target <= 16) and once it is done
//                             (rss_growth_MiB); connections: the most the download reported
//   BM_SegmentedThrottled     a 32 MiB file from a site that sends each connection 4 MiB/s, as
//                             share sites throttle free downloads, once each by: the manager as
//                             it comes (ours), the manager with one connection (one), and
//                             `aria2c -x4 -s4 -k1M` (aria2c; --no-conf, --file-allocation=none,
//                             --allow-overwrite=true); then by ours and aria2c again from a site
//                             that also refuses a session's third open download with 503
//                             (capped: 2 connections at most, no Retry-After). A cap of 2 does not
//                             touch one connection, so "one" is measured once.
//                               ours_s, one_s, aria2c_s, capped_ours_s, capped_aria2c_s: the times
//                               ours_vs_aria2c  aria2c_s / ours_s (target >= 1.0, aim 1.1:
//                                               ours takes at most aria2c's time, aim 0.9 of it)
//                               ours_vs_one     one_s / ours_s (target >= 3.5)
//                               capped_ours_of_one    capped_ours_s / one_s (target <= 0.65)
//                               capped_aria2c_of_one  capped_aria2c_s / one_s (aria2c: ~0.75)
//                               connections, capped_connections: the most ours reported
//                             With CI set in the environment (CI's quick pass) the file is 8 MiB
//                             at 16 MiB/s a connection, so that the pass stays short; its figures
//                             are not the ones to quote.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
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
// did not end done. `connections`, when given, gets the most connections it reported.
double download_with_manager(quelmarv::DownloadManager& manager, const std::string& address,
                             const std::string& folder, std::string* path,
                             int* connections = nullptr) {
  std::promise<quelmarv::DownloadProgress> ended;
  int most = 0;  // written on the engine thread, read after the end is known
  const Clock::time_point start = Clock::now();
  manager.start({.address = address, .folder = folder, .fallback_name = {}},
                [&](quelmarv::DownloadId, const quelmarv::DownloadProgress& progress) {
                  most = std::max(most, progress.connections);
                  if (progress.has_ended()) ended.set_value(progress);
                });
  const quelmarv::DownloadProgress end = ended.get_future().get();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *path = end.path;
  if (connections != nullptr) *connections = most;
  return end.state == quelmarv::DownloadState::kDone ? seconds : -1;
}

// A program run to its end; its time in seconds, or a negative number when it failed or could
// not start.
double run_timed(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// `curl -o PATH ADDRESS`.
double download_with_curl(const std::string& address, const std::string& path) {
  return run_timed({"curl", "-sSf", "--noproxy", "*", "-o", path, address});
}

// `aria2c -x4 -s4 -k1M` into FOLDER/NAME, without a configuration file or a proxy, and without
// allocating the file first (the least work for it).
double download_with_aria2c(const std::string& address, const std::string& folder,
                            const std::string& name) {
  return run_timed({"aria2c", "--no-conf", "-x4", "-s4", "-k1M", "--file-allocation=none",
                    "--allow-overwrite=true", "--auto-file-renaming=false",
                    "--all-proxy=", "--quiet=true", "-d", folder, "-o", name, address});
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
  quelmarv::DownloadManager manager(engine, {.connections = 4});
  for (auto _ : state) {
    // The peak from here on: writing 5 to clear_refs sets VmHWM back to VmRSS.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_bytes("VmRSS:");
    std::string path;
    int connections = 0;
    const double seconds =
        download_with_manager(manager, address, folder.path(), &path, &connections);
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
    state.counters["connections"] = connections;
  }
}
BENCHMARK(BM_DownloadMemory1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// CI's one quick pass sets CI; the figures to quote come from a run without it.
bool is_quick_pass() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0;
}

void BM_SegmentedThrottled(benchmark::State& state) {
  const bool quick = is_quick_pass();
  const std::uint64_t size = (quick ? 8 : 32) * kMiB;
  const std::uint64_t rate = (quick ? 16 : 4) * kMiB;
  quelmarv::standin::StandinSite open_site(
      {.open_downloads = true, .generated_file_size = size, .rate_per_connection = rate});
  quelmarv::standin::StandinSite capped_site({.open_downloads = true,
                                              .generated_file_size = size,
                                              .rate_per_connection = rate,
                                              .max_connections_per_session = 2});
  BenchFolder folder;
  // Each download on a manager and engine of its own, so that nothing one learned about a
  // server (or kept open to it) helps or hinders the next.
  const auto ours = [&](const quelmarv::standin::StandinSite& site, int connections,
                        int* connections_seen) {
    quelmarv::HttpEngine engine;
    quelmarv::DownloadManager::Options options;
    if (connections > 0) options.connections = connections;
    quelmarv::DownloadManager manager(engine, options);
    std::string path;
    const double seconds =
        download_with_manager(manager, site.download_link(quelmarv::standin::kGeneratedFileId),
                              folder.path(), &path, connections_seen);
    std::error_code error;
    const std::uintmax_t got = std::filesystem::file_size(path, error);
    std::filesystem::remove(path, error);
    return got == size ? seconds : -1;
  };
  const auto aria2c = [&](const quelmarv::standin::StandinSite& site) {
    const std::string path = folder.path() + "/aria2c.bin";
    const double seconds = download_with_aria2c(
        site.download_link(quelmarv::standin::kGeneratedFileId), folder.path(), "aria2c.bin");
    std::error_code error;
    const std::uintmax_t got = std::filesystem::file_size(path, error);
    std::filesystem::remove(path, error);
    return got == size ? seconds : -1;
  };
  for (auto _ : state) {
    int connections = 0;
    int capped_connections = 0;
    const double ours_s = ours(open_site, 0, &connections);
    const double one_s = ours(open_site, 1, nullptr);
    const double aria2c_s = aria2c(open_site);
    const double capped_ours_s = ours(capped_site, 0, &capped_connections);
    const double capped_aria2c_s = aria2c(capped_site);
    if (ours_s < 0 || one_s < 0 || capped_ours_s < 0) {
      state.SkipWithError("the manager's download failed");
      return;
    }
    if (aria2c_s < 0 || capped_aria2c_s < 0) {
      state.SkipWithError("aria2c failed (is the aria2 program installed?)");
      return;
    }
    state.SetIterationTime(ours_s);
    state.counters["ours_s"] = ours_s;
    state.counters["one_s"] = one_s;
    state.counters["aria2c_s"] = aria2c_s;
    state.counters["capped_ours_s"] = capped_ours_s;
    state.counters["capped_aria2c_s"] = capped_aria2c_s;
    state.counters["ours_vs_aria2c"] = aria2c_s / ours_s;
    state.counters["ours_vs_one"] = one_s / ours_s;
    state.counters["capped_ours_of_one"] = capped_ours_s / one_s;
    state.counters["capped_aria2c_of_one"] = capped_aria2c_s / one_s;
    state.counters["connections"] = connections;
    state.counters["capped_connections"] = capped_connections;
    state.counters["file_MiB"] = static_cast<double>(size / kMiB);
  }
}
BENCHMARK(BM_SegmentedThrottled)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
