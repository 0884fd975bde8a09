// Alone in its process: the peak resident size it reads belongs to this test only.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "net/http_engine.h"
#include "tests/net/local_servers.h"

namespace quelmarv {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The process's peak resident size so far, in bytes (VmHWM).
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

TEST(HttpEngineMemory, EndlessAnswerFailsAsTooLargeWithinItsLimit) {
  const std::string piece(1 << 16, 'e');
  testing::ScriptedServer server([&](int connection, const std::atomic<bool>& stopping) {
    if (!testing::ScriptedServer::send_all(connection,
                                           "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) {
      return;
    }
    while (!stopping && testing::ScriptedServer::send_all(connection, piece)) {
    }
  });
  HttpRequest warm_up;
  warm_up.url = testing::base_url(testing::unused_port()) + "/";
  http_engine().submit(warm_up).result.get();  // the engine and libcurl are set up

  const std::size_t before = peak_resident_bytes();
  HttpRequest request;
  request.url = server.url("/endless");
  const HttpResult result = http_engine().submit(request).result.get();
  const std::size_t growth = peak_resident_bytes() - before;
  EXPECT_EQ(result.error, ErrorKind::kTooLarge);
  EXPECT_TRUE(result.body.empty());
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory makes the peak meaningless";
  EXPECT_LE(growth, kPageSizeLimit + (std::size_t{8} << 20));
  std::printf("peak resident growth for an endless answer: %.1f MiB (limit %zu MiB + 8)\n",
              static_cast<double>(growth) / (1 << 20), kPageSizeLimit >> 20);
}

}  // namespace
}  // namespace quelmarv
