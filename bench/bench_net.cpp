// The request engine on loopback: web_access next to a bare libcurl request, the floor.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "net/web_access.h"

namespace {

// One cpp-httplib server on 127.0.0.1 for all the benchmarks, serving /1k and /1m.
class BenchServer {
 public:
  BenchServer() : small_(1024, 'k'), large_(1024 * 1024, 'm') {
    server_.Get("/1k", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(small_, "application/octet-stream");
    });
    server_.Get("/1m", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(large_, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
  }
  ~BenchServer() {
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
  }
  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::string small_;
  std::string large_;
  httplib::Server server_;
  int port_ = 0;
  std::jthread thread_;
};

BenchServer& bench_server() {
  static BenchServer server;
  return server;
}

size_t keep_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_CurlGet(benchmark::State& state) {
  const std::string url = bench_server().url("/1k");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   curl_easy_cleanup);
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl.get());
    if (body.size() != 1024) state.SkipWithError("short body");
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_CurlGet)->UseRealTime();

void BM_WebAccessGet(benchmark::State& state) {
  const std::string url = bench_server().url("/1k");
  for (auto _ : state) {
    const quelmarv::Bytes body = quelmarv::web_access(url);
    if (body.size() != 1024) state.SkipWithError("short body");
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_WebAccessGet)->UseRealTime();

void BM_WebAccessGet1MiB(benchmark::State& state) {
  const std::string url = bench_server().url("/1m");
  for (auto _ : state) {
    const quelmarv::Bytes body = quelmarv::web_access(url);
    if (body.size() != 1024 * 1024) state.SkipWithError("short body");
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_WebAccessGet1MiB)->UseRealTime();

}  // namespace
