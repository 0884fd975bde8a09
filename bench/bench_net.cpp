// The network engine on loopback, against bare libcurl with a fresh handle per request (the
// cost every request paid before the engine kept connections):
//   BM_EngineSequential20 / BM_CurlFresh20              target <= 0.8
//   BM_EngineTlsSequential20 / BM_CurlTlsFresh20        target <= 0.3
//   BM_EngineGet1MiB                                    target >= 1 GB/s
// BM_EngineConcurrent64 keeps 64 requests in flight at once; BM_WebAccessGet is one blocking
// web_access call over the engine.
//   BM_Jar1111Pages20Cookies / BM_Jar1111PagesNoCookies   target <= 2
// A walk of 1,111 pages one after another, each page deep in the site; in the first every page
// sets 20 new cookies without a Path (the jar keeps the newest of them and sends them back).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_engine.h"
#include "net/web_access.h"
#include "tests/net/test_certificates.h"

namespace {

constexpr int kSequential = 20;
constexpr int kConcurrent = 64;
constexpr std::size_t kSmall = 1024;
constexpr std::size_t kLarge = 1024 * 1024;
constexpr int kWalkPages = 1111;
constexpr int kCookiesPerPage = 20;

// One cpp-httplib server (plain or TLS) on 127.0.0.1 serving /1k, /1m and a walk's pages, with a
// thread for every connection the benchmarks keep open at once.
template <typename Server>
class BenchServer {
 public:
  template <typename... Args>
  explicit BenchServer(const char* scheme, Args&&... args)
      : server_(std::forward<Args>(args)...), small_(kSmall, 'k'), large_(kLarge, 'm') {
    server_.new_task_queue = [] { return new httplib::ThreadPool(2 * kConcurrent + 8); };
    server_.set_tcp_nodelay(true);
    // cpp-httplib closes a kept-alive connection after 5 requests unless told otherwise.
    server_.set_keep_alive_max_count(1000000);
    server_.Get("/1k", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(small_, "application/octet-stream");
    });
    server_.Get("/1m", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(large_, "application/octet-stream");
    });
    // A walk's pages: /walk/N/page sets 20 cookies named after N, /plain/N/page none.
    server_.Get(
        R"(/(walk|plain)/(\d+)/page)", [this](const httplib::Request& req, httplib::Response& res) {
          if (req.matches[1] == "walk") {
            const std::string page = req.matches[2];
            for (int i = 0; i < kCookiesPerPage; ++i) {
              res.set_header("Set-Cookie", "p" + page + "c" + std::to_string(i) + "=" + page);
            }
          }
          res.set_content(small_, "text/html");
        });
    port_ = server_.bind_to_any_port("127.0.0.1");
    base_ = std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
  }
  ~BenchServer() {
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
  }
  std::string url(const char* path) const { return base_ + path; }

 private:
  Server server_;
  std::string small_;
  std::string large_;
  int port_ = 0;
  std::string base_;
  std::jthread thread_;
};

BenchServer<httplib::Server>& plain_server() {
  static BenchServer<httplib::Server> server("http");
  return server;
}

quelmarv::testing::TestCertificate& certificate() {
  static quelmarv::testing::TestCertificate made;  // for 127.0.0.1, made at run time
  return made;
}

BenchServer<httplib::SSLServer>& tls_server() {
  static BenchServer<httplib::SSLServer> server("https", certificate().cert.c_str(),
                                                certificate().key.c_str());
  return server;
}

size_t keep_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One GET with a fresh easy handle: a new connection (and TLS handshake) every time.
bool curl_fresh_get(const std::string& url, const std::string& ca_file) {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  if (!ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  return curl_easy_perform(curl.get()) == CURLE_OK && body.size() == kSmall;
}

bool engine_get(const std::string& url, const std::string& ca_file, std::size_t size) {
  quelmarv::HttpRequest request;
  request.url = url;
  request.ca_file = ca_file;
  const quelmarv::HttpResult result = quelmarv::http_engine().submit(request).result.get();
  benchmark::DoNotOptimize(result.body.data());
  return result.ok() && result.body.size() == size;
}

void BM_CurlFresh20(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = plain_server().url("/1k");
  for (auto _ : state) {
    for (int i = 0; i < kSequential; ++i) {
      if (!curl_fresh_get(url, {})) state.SkipWithError("request failed");
    }
  }
}
BENCHMARK(BM_CurlFresh20)->UseRealTime();

void BM_EngineSequential20(benchmark::State& state) {
  const std::string url = plain_server().url("/1k");
  engine_get(url, {}, kSmall);  // the engine thread and the first connection
  for (auto _ : state) {
    for (int i = 0; i < kSequential; ++i) {
      if (!engine_get(url, {}, kSmall)) state.SkipWithError("request failed");
    }
  }
}
BENCHMARK(BM_EngineSequential20)->UseRealTime();

void BM_CurlTlsFresh20(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!certificate().made()) state.SkipWithError("the openssl program is needed");
  const std::string url = tls_server().url("/1k");
  for (auto _ : state) {
    for (int i = 0; i < kSequential; ++i) {
      if (!curl_fresh_get(url, certificate().cert)) state.SkipWithError("request failed");
    }
  }
}
BENCHMARK(BM_CurlTlsFresh20)->UseRealTime();

void BM_EngineTlsSequential20(benchmark::State& state) {
  if (!certificate().made()) state.SkipWithError("the openssl program is needed");
  const std::string url = tls_server().url("/1k");
  engine_get(url, certificate().cert, kSmall);
  for (auto _ : state) {
    for (int i = 0; i < kSequential; ++i) {
      if (!engine_get(url, certificate().cert, kSmall)) state.SkipWithError("request failed");
    }
  }
}
BENCHMARK(BM_EngineTlsSequential20)->UseRealTime();

// 64 requests submitted at once, then all waited for.
bool engine_concurrent_round(const quelmarv::HttpRequest& request) {
  std::vector<std::future<quelmarv::HttpResult>> results;
  results.reserve(kConcurrent);
  for (int i = 0; i < kConcurrent; ++i) {
    results.push_back(quelmarv::http_engine().submit(request).result);
  }
  bool all = true;
  for (auto& result : results) all = result.get().body.size() == kSmall && all;
  return all;
}

void BM_EngineConcurrent64(benchmark::State& state) {
  quelmarv::HttpRequest request;
  request.url = plain_server().url("/1k");
  // The 64 connections are opened before timing: cpp-httplib listens with a backlog of five,
  // so a burst of new connections waits for SYN retries that say nothing about the engine.
  engine_concurrent_round(request);
  for (auto _ : state) {
    if (!engine_concurrent_round(request)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kConcurrent);
}
BENCHMARK(BM_EngineConcurrent64)->UseRealTime();

void BM_EngineGet1MiB(benchmark::State& state) {
  const std::string url = plain_server().url("/1m");
  engine_get(url, {}, kLarge);
  for (auto _ : state) {
    if (!engine_get(url, {}, kLarge)) state.SkipWithError("request failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLarge);
}
BENCHMARK(BM_EngineGet1MiB)->UseRealTime();

// One walk through the engine from an empty jar; false when a page did not come whole.
bool walk(const std::string& base) {
  quelmarv::clear_cookie_store();
  for (int page = 0; page < kWalkPages; ++page) {
    if (!engine_get(base + std::to_string(page) + "/page", {}, kSmall)) return false;
  }
  return true;
}

void BM_Jar1111Pages20Cookies(benchmark::State& state) {
  const std::string base = plain_server().url("/walk/");
  engine_get(plain_server().url("/1k"), {}, kSmall);
  for (auto _ : state) {
    if (!walk(base)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWalkPages);
  quelmarv::clear_cookie_store();
}
BENCHMARK(BM_Jar1111Pages20Cookies)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Jar1111PagesNoCookies(benchmark::State& state) {
  const std::string base = plain_server().url("/plain/");
  engine_get(plain_server().url("/1k"), {}, kSmall);
  for (auto _ : state) {
    if (!walk(base)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWalkPages);
}
BENCHMARK(BM_Jar1111PagesNoCookies)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WebAccessGet(benchmark::State& state) {
  const std::string url = plain_server().url("/1k");
  for (auto _ : state) {
    const quelmarv::Bytes body = quelmarv::web_access(url);
    if (body.size() != kSmall) state.SkipWithError("short body");
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_WebAccessGet)->UseRealTime();

}  // namespace
